# The road of a first setup on a computer that lacks everything, end to end: the real HTTPS test
# server, the real setup window code on the Windows Forms stand-in, a real elevated worker process,
# stand-in installers that change a small simulated Windows (WindowsModel.ps1, registry seams), and a restart between.
BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/../winforms/WinFormsStandIn.ps1
    . $PSScriptRoot/WindowsModel.ps1
    . $PSScriptRoot/TestHelpers.ps1
    Import-Module (Join-Path $PSScriptRoot '../server/TestServer.psm1') -Force

    # The model's folders stand in for the process environment's; the later test files get theirs back.
    $script:SavedEnvironment = @{}
    foreach ($name in @('WINDOWS_MODEL', 'ProgramFiles(x86)', 'ProgramFiles', 'LOCALAPPDATA', 'WINDIR')) {
        $script:SavedEnvironment[$name] = [Environment]::GetEnvironmentVariable($name)
    }
    $script:SavedProtocol = [Net.ServicePointManager]::SecurityProtocol
    $script:Model = Join-Path $TestDrive 'model'
    Initialize-WindowsModel -Path $script:Model -Seams registry
    . Set-ModelRegistrySeams

    # Window-side access to Windows, on the model.
    function Import-WindowLibraries { }
    function Get-WindowsBuildNumber { return 19045 }
    function Get-WorkRootPath {
        param([string]$LocalAppData)
        return (Join-Path $LocalAppData 'BrivantaVidodezazazuzSetup/live')
    }
    function Get-DesktopFolder { return (Get-ModelPath 'desktop') }
    function Start-ElevatedWorker {
        # Elevation is granted: the worker command line runs as built, with the stand-in worker in place
        # of the script file, so the script's own worker code runs in a second process.
        param([string]$FilePath, [string]$ArgumentList)
        Add-ModelCall -Text ('elevated ' + (Split-Path -Leaf $FilePath) + ' ' + $ArgumentList)
        return (Start-StandInWorker -ArgumentList $ArgumentList -ScriptPath $EntryPath)
    }
    function Start-UserProcess {
        param([string]$FilePath)
        Add-ModelCall -Text ('user ' + (Split-Path -Leaf $FilePath))
        if ((Split-Path -Leaf $FilePath) -like 'AnyDesk*') { return $null }
        return (Start-Process -FilePath '/bin/sh' -ArgumentList ('"' + $FilePath + '"') -WorkingDirectory (Split-Path -Parent $FilePath) -PassThru)
    }
    function New-ComObject {
        # WScript.Shell, as far as shortcuts go: a shortcut is saved as JSON under its own name.
        param([string]$ProgId)
        $shell = [pscustomobject]@{ ProgId = $ProgId }
        $shell | Add-Member -MemberType ScriptMethod -Name CreateShortcut -Value {
            param($File)
            $link = [pscustomobject]@{ File = $File; TargetPath = ''; Arguments = ''; Description = '' }
            $link | Add-Member -MemberType ScriptMethod -Name Save -Value {
                Set-Content -LiteralPath $this.File -Value ($this | Select-Object TargetPath, Arguments, Description | ConvertTo-Json)
            }
            return $link
        }
        return $shell
    }
    function Remove-ComObject { param($ComObject) }

    # Stand-in installers: shell scripts, padded above the catalog's smallest size.
    function New-StandIn {
        param([string[]]$Lines)
        return [Text.Encoding]::UTF8.GetBytes((@('#!/bin/sh') + $Lines + @('exit 0', ('#' + ('-' * 1000)))) -join "`n")
    }
    $anyDesk = New-StandIn @(
        '# --install "<folder>" --start-with-win ...'
        'mkdir -p "$2" && cp "$0" "$2/AnyDesk.exe"'
        'echo "AnyDeskOrvella|\"$2/AnyDesk.exe\" --service" >> "$WINDOWS_MODEL/services.txt"'
    )
    $net48 = New-StandIn @(
        'echo 528040 > "$WINDOWS_MODEL/release"'
        'echo 3010 > "$WINDOWS_MODEL/windows-code"'
    )
    $edge = [Text.Encoding]::UTF8.GetBytes('edge package for Windows Installer ' + ('.' * 2000))
    $printApp = New-StandIn @(
        'app="$LOCALAPPDATA/BrivantaPrintLive"'
        'mkdir -p "$app/versions/1.2.3" && cp "$0" "$app/versions/1.2.3/Brivanta.exe"'
        'printf "%s\r\n" "$app/versions/1.2.3/Brivanta.exe" > "$app/active.txt"'
    )
    $msiexec = @(
        '#!/bin/sh'
        '# /i "<msi>" /qn /norestart /L*v "<log>"'
        'mkdir -p "$WINDOWS_MODEL/pf86/Microsoft/Edge/Application" && echo edge > "$WINDOWS_MODEL/pf86/Microsoft/Edge/Application/msedge.exe"'
        'echo "verbose log" > "$6"'
    ) -join "`n"
    Set-Content -LiteralPath (Get-ModelPath 'windows/System32/msiexec.exe') -Value $msiexec

    $script:Server = Start-TestServer
    function Get-Digest { param([byte[]]$Bytes) ([Security.Cryptography.SHA256]::Create().ComputeHash($Bytes) | ForEach-Object { $_.ToString('x2') }) -join '' }
    function Set-ServedPackage {
        param($Record, [string]$Url, [string]$ServedName, [byte[]]$Bytes)
        $null = New-TestServerFile -Server $script:Server -Name $ServedName -Bytes $Bytes
        $Record.url = $Url
        $Record.sha256 = Get-Digest $Bytes
        $Record.bytes = $Bytes.Length
    }

    # The catalog points at the test server; the worker takes the same catalog from the model.
    $origin = $script:Server.Origin
    $vendor = 'https://' + $script:Server.VendorHost + '/app/tavrik_print/'
    $script:Config.origin = $origin
    $anyDeskName = 'AnyDesk-Orvella-' + (Get-Digest $anyDesk).Substring(0, 16) + '.exe'
    Set-ServedPackage -Record $script:Config.packages.anydesk -Url ($origin + '/app/tavrik_print/' + $anyDeskName) -ServedName $anyDeskName -Bytes $anyDesk
    Set-ServedPackage -Record $script:Config.packages.net48 -Url ($vendor + 'NDP48-x86-x64-AllOS-ENU.exe') -ServedName 'NDP48-x86-x64-AllOS-ENU.exe' -Bytes $net48
    $edgeRecord = $script:Config.packages.edge.PSObject.Properties[$script:Architecture].Value
    Set-ServedPackage -Record $edgeRecord -Url ($vendor + $edgeRecord.file) -ServedName $edgeRecord.file -Bytes $edge
    $appName = 'Brivanta-Afdrukapp-Live-1.2.3.exe'
    $null = New-TestServerFile -Server $script:Server -Name $appName -Bytes $printApp
    $feed = [ordered]@{ schema = 1; origin = $origin; file = $appName; sha256 = (Get-Digest $printApp); bytes = $printApp.Length }
    $null = New-TestServerFile -Server $script:Server -Name 'updates.json' -Bytes ([Text.Encoding]::UTF8.GetBytes(([pscustomobject]$feed | ConvertTo-Json)))
    Save-ModelCatalog

    # Another program's pending RunOnce entry, which the setup must leave alone.
    Write-ModelRunOnce -Values ([ordered]@{ OtherProgram = 'C:\Other\update.exe /quiet' })

    $script:Launcher = Join-Path $TestDrive 'Downloads/Brivanta-Ruzuvezovozur-Setup.exe'
    $null = New-Item -ItemType Directory -Path (Split-Path -Parent $script:Launcher) -Force
    [IO.File]::WriteAllBytes($script:Launcher, [byte[]](77, 90, 1, 2, 3))
    $script:LauncherPath = $script:Launcher
    $script:WorkRootExpected = Join-Path $env:LOCALAPPDATA 'BrivantaVidodezazazuzSetup/live'

    # Opens the window through window mode, presses the start button the given number of times and
    # closes the window; answers the exit code and what the window showed at each moment.
    function Invoke-RoadRun {
        param([int]$Presses)
        $script:Snapshots = New-Object System.Collections.Generic.List[object]
        [WinFormsStandIn.Recorder]::Reset()
        [WinFormsStandIn.Recorder]::WhileDialogShown = {
            param($form)
            $script:Snapshots.Add((Read-SetupWindow -Form $form))
            $button = (Read-SetupWindow -Form $form).StartButton
            for ($press = 0; $press -lt $Presses; $press++) {
                $button.PerformClick()
                $script:Snapshots.Add((Read-SetupWindow -Form $form))
            }
            $form.Close()
        }
        $code = Invoke-WindowMode
        return $code
    }

    function Get-Requests {
        param([string]$Like)
        return @(Get-TestServerRequests -Server $script:Server | Where-Object { $_.Path -like $Like })
    }
}

AfterAll {
    if (Get-Variable -Name Server -Scope Script -ErrorAction SilentlyContinue) { Stop-TestServer -Server $script:Server }
    [WinFormsStandIn.Recorder]::Reset()
    foreach ($name in $script:SavedEnvironment.Keys) {
        [Environment]::SetEnvironmentVariable($name, $script:SavedEnvironment[$name])
    }
    [Net.ServicePointManager]::SecurityProtocol = $script:SavedProtocol
}

Describe 'The road of a first setup' {
    It 'opens with both choices ticked and three components to install' {
        $script:FirstCode = Invoke-RoadRun -Presses 2
        $script:FirstCode | Should -Be 0
        $opened = $script:Snapshots[0]
        $opened.SupportChecked | Should -BeTrue
        $opened.ShortcutChecked | Should -BeTrue
        $opened.StartText | Should -BeExactly 'Computer inrichten'
        $opened.Status | Should -BeExactly 'Kies Computer inrichten om te beginnen.'
        $opened.State | Should -BeExactly ".NET 4.8: wordt geinstalleerd`r`nMicrosoft Edge: wordt geinstalleerd`r`nAnyDesk Orvella: wordt geinstalleerd indien aangevinkt"
        [WinFormsStandIn.Recorder]::MessageBoxes.Count | Should -Be 0
    }

    It 'first press: receives AnyDesk from the app server, installs it elevated and starts it' {
        $afterSupport = $script:Snapshots[1]
        $afterSupport.Status | Should -BeExactly 'AnyDesk is geopend. Maak eerst verbinding voor ondersteuning. Kies daarna Verdergaan met installatie om .NET, Edge en de afdrukapp te installeren.'
        $afterSupport.StartText | Should -BeExactly 'Verdergaan met installatie'
        $afterSupport.StartEnabled | Should -BeTrue
        $afterSupport.State | Should -Match 'AnyDesk Orvella: aanwezig'
        (Get-Requests -Like '/app/tavrik_print/AnyDesk-Orvella-*').Count | Should -Be 1
        $calls = Get-ModelCalls
        $calls | Where-Object { $_ -like 'elevated powershell.exe *-Parts "anydesk" -RunId *' } | Should -Not -BeNullOrEmpty
        $calls | Where-Object { $_ -like 'installer AnyDesk_Orvella.exe --install *' } | Should -Not -BeNullOrEmpty
        $calls | Should -Contain 'user AnyDesk.exe'
    }

    It 'second press: .NET asks for a restart, Edge waits, the resume is registered and the button is disabled' {
        $afterRestart = $script:Snapshots[2]
        $afterRestart.Status | Should -BeExactly 'Windows moet eerst herstarten. Herstart de computer zelf; na aanmelden verschijnt deze installatie opnieuw. Je keuzes blijven bewaard. Kies dan Verdergaan.'
        $afterRestart.StartEnabled | Should -BeFalse
        $afterRestart.SupportEnabled | Should -BeTrue
        $afterRestart.StartText | Should -BeExactly 'Verdergaan met installatie'
        Test-Path -LiteralPath (Get-ModelPath 'pf86/Microsoft/Edge/Application/msedge.exe') | Should -BeFalse
        @(Get-ModelCalls | Where-Object { $_ -like 'installer msiexec.exe*' }).Count | Should -Be 0
        # Both system packages and the print app were downloaded before the first installer ran.
        (Get-Requests -Like '*/MicrosoftEdgeEnterprise*.msi').Count | Should -Be 1
        (Get-Requests -Like '*/Brivanta-Afdrukapp-Live-1.2.3.exe').Count | Should -Be 1

        $copy = Join-Path $script:WorkRootExpected 'Brivanta-Ruzuvezovozur-Setup.exe'
        [IO.File]::ReadAllBytes($copy) | Should -Be ([IO.File]::ReadAllBytes($script:Launcher))
        $runOnce = Read-ModelRunOnce
        $runOnce['BrivantaVidodezazazuzSetup-live'] | Should -BeExactly ('"' + [IO.Path]::GetFullPath($copy) + '" --resume')
        $runOnce['OtherProgram'] | Should -BeExactly 'C:\Other\update.exe /quiet'
        $saved = Get-Content -Raw -LiteralPath (Join-Path $script:WorkRootExpected 'preferences.json') | ConvertFrom-Json
        $saved.SupportReady | Should -BeTrue
    }

    It 'after a restart and logon the resumed run installs only Edge, from the cache, then the print app and the shortcut' {
        # Windows restarts, and at logon consumes the RunOnce value and starts the launcher copy.
        Set-ModelBootTime -Time ([DateTime]::UtcNow)
        $runOnce = Read-ModelRunOnce
        $command = $runOnce['BrivantaVidodezazazuzSetup-live']
        $runOnce.Remove('BrivantaVidodezazazuzSetup-live')
        Write-ModelRunOnce -Values $runOnce
        $script:LauncherPath = $command.Substring(1, $command.LastIndexOf('"') - 1)
        $script:Resume = [switch]$true
        $edgeDownloads = (Get-Requests -Like '*/MicrosoftEdgeEnterprise*.msi').Count

        Invoke-RoadRun -Presses 1 | Should -Be 0

        $opened = $script:Snapshots[0]
        $opened.Status | Should -BeExactly 'Herstart voltooid. Kies Verdergaan om de installatie af te ronden.'
        $opened.StartText | Should -BeExactly 'Verdergaan met installatie'
        $opened.StartEnabled | Should -BeTrue
        $opened.State | Should -BeExactly ".NET 4.8: aanwezig`r`nMicrosoft Edge: wordt geinstalleerd`r`nAnyDesk Orvella: aanwezig"

        $done = $script:Snapshots[1]
        $done.Status | Should -BeExactly 'Klaar. De printcomputer is ingericht. Open Brivanta Printen op het bureaublad om de printer te koppelen of te controleren.'
        $done.State | Should -BeExactly ".NET 4.8: aanwezig`r`nMicrosoft Edge: aanwezig`r`nAnyDesk Orvella: aanwezig"
        $done.StartEnabled | Should -BeTrue
        [WinFormsStandIn.Recorder]::MessageBoxes.Count | Should -Be 0

        (Get-Requests -Like '*/MicrosoftEdgeEnterprise*.msi').Count | Should -Be $edgeDownloads
        (Get-Requests -Like '/app/tavrik_print/updates.json').Count | Should -Be 2
        $elevations = @(Get-ModelCalls | Where-Object { $_ -like 'elevated *' })
        $elevations[-1] | Should -BeLike '*-Parts "edge" -RunId *'
        @(Get-ModelCalls | Where-Object { $_ -like 'installer NDP48*' }).Count | Should -Be 1
        Get-ModelCalls | Should -Contain 'user Brivanta-Afdrukapp-Live-1.2.3.exe'

        $shortcut = Get-Content -Raw -LiteralPath (Get-ModelPath 'desktop/Brivanta Printen Live.lnk') | ConvertFrom-Json
        $shortcut.TargetPath | Should -BeExactly (Get-ModelPath 'pf86/Microsoft/Edge/Application/msedge.exe')
        $shortcut.Arguments | Should -BeExactly ('--app="' + $script:Server.Origin + '/app/tavrik_print/"')
        $shortcut.Description | Should -BeExactly ('Brivanta printpagina ' + [char]0x00B7 + ' Live')
    }

    It 'leaves the work root and the registry as a completed setup does' {
        $names = @(Get-ChildItem -LiteralPath $script:WorkRootExpected -Force | ForEach-Object Name | Sort-Object)
        $names -join ',' | Should -BeExactly (@('Brivanta-Ruzuvezovozur-Setup.exe', 'cache', 'edge-install.log', 'progress.json',
                'result.json', 'setup.log', 'updates.json') -join ',')
        @(Get-ChildItem -LiteralPath (Join-Path $script:WorkRootExpected 'cache') -Force).Count | Should -Be 0
        $log = Get-Content -LiteralPath (Join-Path $script:WorkRootExpected 'setup.log')
        $log | Where-Object { $_ -like '* net48: Windows-code 3010' } | Should -Not -BeNullOrEmpty
        $log | Where-Object { $_ -like '* edge: Windows-code 0' } | Should -Not -BeNullOrEmpty
        $log[-1] | Should -BeLike '* Klaar. De printcomputer is ingericht.*'
        $runOnce = Read-ModelRunOnce
        @($runOnce.Keys) -join ',' | Should -BeExactly 'OtherProgram'
    }
}
