BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/WindowsModel.ps1
    . $PSScriptRoot/OpenFiles.ps1
    . $PSScriptRoot/TestHelpers.ps1

    function Get-ProgressFileText {
        $path = Join-Path $WorkRoot 'progress.json'
        if (-not (Test-Path -LiteralPath $path)) { return $null }
        return [Text.Encoding]::UTF8.GetString([IO.File]::ReadAllBytes($path))
    }

    $script:Bom = [string][char]0xFEFF
    $script:SavedWindir = $env:WINDIR
}

AfterAll {
    $env:WINDIR = $SavedWindir
    Remove-Item Env:WINDOWS_MODEL -ErrorAction SilentlyContinue
}

Describe 'Judging an installer exit code' {
    It 'answers <Outcome> for exit code <Code>' -TestCases @(
        @{ Code = 0; Outcome = 'success' }
        @{ Code = 3010; Outcome = 'restart' }
        @{ Code = 1641; Outcome = 'restart' }
    ) {
        Get-InstallerOutcome -Code $Code | Should -BeExactly $Outcome
    }

    It 'refuses exit code <Code> with its own message' -TestCases @(
        @{ Code = 1618; Message = 'Windows voert al een andere installatie uit. Rond die eerst af en probeer opnieuw.' }
        @{ Code = 1; Message = 'De installatie is gestopt met Windows-code 1. Bekijk setup.log en het installatielogboek.' }
        @{ Code = 1603; Message = 'De installatie is gestopt met Windows-code 1603. Bekijk setup.log en het installatielogboek.' }
        @{ Code = -2147024891; Message = 'De installatie is gestopt met Windows-code -2147024891. Bekijk setup.log en het installatielogboek.' }
    ) {
        $failure = { Get-InstallerOutcome -Code $Code } | Should -Throw -PassThru
        $failure.Exception.Message | Should -BeExactly $Message
    }
}

Describe 'The installer command lines' {
    It 'starts <Id> as <FilePath> with exactly its argument string' -TestCases @(
        @{ Id = 'net48'; FilePath = 'C:\w\cache\NDP48-x86-x64-AllOS-ENU.exe'; Arguments = '/q /norestart' }
        @{ Id = 'NET48'; FilePath = 'C:\w\cache\NDP48-x86-x64-AllOS-ENU.exe'; Arguments = '/q /norestart' }
        @{ Id = 'edge'; FilePath = [IO.Path]::Combine('C:\Windows', 'System32', 'msiexec.exe')
            Arguments = '/i "C:\w\cache\NDP48-x86-x64-AllOS-ENU.exe" /qn /norestart /L*v "C:\w\edge-install.log"' }
        @{ Id = 'anydesk'; FilePath = 'C:\w\cache\NDP48-x86-x64-AllOS-ENU.exe'
            Arguments = '--install "C:\Program Files (x86)\AnyDesk-Orvella" --start-with-win --create-shortcuts --create-desktop-icon --silent' }
    ) {
        $command = @{
            Id            = $Id
            PackagePath   = 'C:\w\cache\NDP48-x86-x64-AllOS-ENU.exe'
            WindowsFolder = 'C:\Windows'
            LogPath       = 'C:\w\edge-install.log'
            AnyDeskFolder = 'C:\Program Files (x86)\AnyDesk-Orvella'
        }
        $installer = Get-InstallerCommand @command
        $installer.FilePath | Should -BeExactly $FilePath
        $installer.ArgumentList | Should -BeExactly $Arguments
    }
}

Describe 'Installing system packages in the worker' {
    BeforeEach {
        # Blanks in both folders: every path on an installer's command line must arrive whole.
        $script:WorkRoot = Join-Path $TestDrive ('work root ' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path (Join-Path $WorkRoot 'cache')
        Initialize-WindowsModel -Path (Join-Path $TestDrive ('model ' + [guid]::NewGuid().ToString('N')))
        $script:Architecture = 'x64'
        # The name the window gave this worker run.
        $script:RunId = 'run-1'
        Mock Get-Net48Installed { Test-ModelMarker 'net48' }
        Mock Get-EdgePath { Get-StandInEdgePath }
        Mock Get-AnyDeskInstalled { Test-ModelMarker 'anydesk' }
        Mock Get-AnyDeskFolder { Get-StandInAnyDeskFolder }
        Mock Get-FileSignature { Get-ModelSignature -Path $Path }
        Mock Start-InstallerProcess { Invoke-StandInInstaller -FilePath $FilePath -ArgumentList $ArgumentList }
    }

    It 'installs each id in order with its own command line, logging a start and a code line for each' {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'
        Set-StandInInstaller -Id 'edge' -Creates 'edge'
        Set-StandInInstaller -Id 'anydesk' -Creates 'anydesk'

        $result = Invoke-SystemPackages -Ids 'net48', 'edge', 'anydesk'

        $result.ok | Should -BeTrue
        $result.restart | Should -BeFalse
        $result.completed | Should -BeExactly @('net48', 'edge', 'anydesk')
        $result.PSObject.Properties.Name | Should -BeExactly @('ok', 'restart', 'completed')
        $cache = Join-Path $WorkRoot 'cache'
        # Windows Installer's log gets a new name for each run.
        @(Get-ModelCalls) -replace 'edge-install-[0-9a-f]{32}\.log', 'edge-install-<new>.log' | Should -BeExactly @(
            'NDP48-x86-x64-AllOS-ENU.exe|/q|/norestart'
            ('msiexec.exe|/i|' + (Join-Path $cache 'MicrosoftEdgeEnterpriseX64.msi') + '|/qn|/norestart|/L*v|' + (Join-Path $WorkRoot 'edge-install-<new>.log'))
            ('AnyDesk_Orvella.exe|--install|' + (Get-StandInAnyDeskFolder) + '|--start-with-win|--create-shortcuts|--create-desktop-icon|--silent')
        )
        Get-LogTexts | Should -BeExactly @(
            'Systeeminstallatie starten: net48', 'net48: Windows-code 0'
            'Systeeminstallatie starten: edge', 'edge: Windows-code 0'
            'Systeeminstallatie starten: anydesk', 'anydesk: Windows-code 0'
        )
        Get-ProgressFileText | Should -BeExactly ($Bom + '{"run":"run-1","text":"Installeren: anydesk"}' + "`r`n")
    }

    It 'writes progress.json before the installer starts' {
        Set-StandInInstaller -Id 'net48' -Creates 'net48' -Extra 'cp "$WORKROOT/progress.json" "$WINDOWS_MODEL/seen.json"'

        $null = Invoke-SystemPackages -Ids 'net48'

        Get-Content -Raw -LiteralPath (Get-ModelPath 'seen.json') | ConvertFrom-Json |
            ForEach-Object text | Should -BeExactly 'Installeren: net48'
    }

    It 'logs a progress text that another program keeps from being written, and goes on installing' {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'
        Set-StandInInstaller -Id 'edge' -Creates 'edge'
        Mock Wait-FileRetry { }
        # A scanner that never lets go of progress.json.
        Mock Move-ReplacingFile -ParameterFilter { $Destination -like '*progress.json' } {
            throw (New-Object IO.IOException('The process cannot access the file because it is being used by another process.', -2147024864))
        }
        Set-Content -LiteralPath (Join-Path $WorkRoot 'progress.json') -Value '{"run":"run-1","text":"Installeren: begin"}'

        $result = Invoke-SystemPackages -Ids 'net48', 'edge'

        $result.completed | Should -BeExactly @('net48', 'edge')
        $unwritten = 'De voortgang kon niet worden geschreven: Het bestand kan niet worden vervangen: ' + (Join-Path $WorkRoot 'progress.json') + '. Een ander programma houdt het vast of het is alleen-lezen.'
        Get-LogTexts | Should -BeExactly @(
            $unwritten, 'Systeeminstallatie starten: net48', 'net48: Windows-code 0'
            $unwritten, 'Systeeminstallatie starten: edge', 'edge: Windows-code 0'
        )
    }

    It 'gives Windows Installer a log name that did not exist, so a second name put at edge-install.log during the run is not written through' {
        Set-StandInInstaller -Id 'edge' -Creates 'edge' -Extra 'printf "msi log" > "$6"'
        $shared = Join-Path $TestDrive ('shared ' + [guid]::NewGuid().ToString('N'))
        [IO.File]::WriteAllText($shared, 'eigen inhoud')
        $script:SharedFile = $shared
        # The user recreates a second name between the worker's removal and the installer's start.
        Mock Start-InstallerProcess {
            $null = New-Item -ItemType HardLink -Path (Join-Path $WorkRoot 'edge-install.log') -Target $SharedFile
            $script:LogExisted = Test-Path -LiteralPath (($ArgumentList -split '"')[3])
            Invoke-StandInInstaller -FilePath $FilePath -ArgumentList $ArgumentList
        }

        $null = Invoke-SystemPackages -Ids 'edge'

        $LogExisted | Should -BeFalse
        [IO.File]::ReadAllText($shared) | Should -BeExactly 'eigen inhoud'
        [IO.File]::ReadAllText((Join-Path $WorkRoot 'edge-install.log')) | Should -BeExactly 'msi log'
        @(Get-ChildItem -LiteralPath $WorkRoot -Filter 'edge-install*' -Name) | Should -BeExactly @('edge-install.log')
    }

    It 'writes no second name of a hard-linked <Name>: the work root gets a file of its own' -TestCases @(
        @{ Name = 'progress.json'; Expected = ('{"run":"run-1","text":"Installeren: edge"}' + "`r`n") }
        @{ Name = 'edge-install.log'; Expected = 'msi log' }
    ) {
        # The Windows Installer stand-in writes its log in place, as msiexec does.
        Set-StandInInstaller -Id 'edge' -Creates 'edge' -Extra 'printf "msi log" > "$6"'
        $shared = Join-Path $TestDrive ('shared ' + [guid]::NewGuid().ToString('N'))
        [IO.File]::WriteAllText($shared, 'eigen inhoud')
        $null = New-Item -ItemType HardLink -Path (Join-Path $WorkRoot $Name) -Target $shared

        $null = Invoke-SystemPackages -Ids 'edge'

        [IO.File]::ReadAllText($shared) | Should -BeExactly 'eigen inhoud'
        [IO.File]::ReadAllText((Join-Path $WorkRoot $Name)) | Should -BeExactly $Expected
    }

    It 'keeps each id as it was given and runs an id given twice twice' {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'

        $result = Invoke-SystemPackages -Ids 'NET48', 'net48'

        $result.completed | Should -BeExactly @('NET48', 'net48')
        @(Get-ModelCalls).Count | Should -Be 2
        Get-LogTexts | Should -BeExactly @(
            'Systeeminstallatie starten: NET48', 'NET48: Windows-code 0'
            'Systeeminstallatie starten: net48', 'net48: Windows-code 0'
        )
    }

    It 'stops right after an installer that asks for a restart (code <Code>), leaving Edge untouched' -TestCases @(
        @{ Code = 3010 }
        @{ Code = 1641 }
    ) {
        # .NET is not detectable yet: the restart comes before recognition.
        Set-StandInInstaller -Id 'net48' -Code $Code
        Set-StandInInstaller -Id 'edge' -Creates 'edge'

        $result = Invoke-SystemPackages -Ids 'net48', 'edge'

        $result.ok | Should -BeTrue
        $result.restart | Should -BeTrue
        $result.completed | Should -BeExactly @('net48')
        Get-ModelCalls | Should -BeExactly @('NDP48-x86-x64-AllOS-ENU.exe|/q|/norestart')
        Get-LogTexts | Should -BeExactly @('Systeeminstallatie starten: net48', "net48: Windows-code $Code")
        Get-ProgressFileText | Should -BeExactly ($Bom + '{"run":"run-1","text":"Installeren: net48"}' + "`r`n")
        Should -Invoke Get-Net48Installed -Times 0 -Exactly
    }

    It 'fails on exit code <Code> without a code line and without going on' -TestCases @(
        @{ Code = 1618; Message = 'Windows voert al een andere installatie uit. Rond die eerst af en probeer opnieuw.' }
        @{ Code = 1; Message = 'De installatie is gestopt met Windows-code 1. Bekijk setup.log en het installatielogboek.' }
        @{ Code = -2147024891; Message = 'De installatie is gestopt met Windows-code -2147024891. Bekijk setup.log en het installatielogboek.' }
    ) {
        Set-StandInInstaller -Id 'net48' -Code $Code -Creates 'net48'
        Set-StandInInstaller -Id 'edge' -Creates 'edge'

        $failure = { Invoke-SystemPackages -Ids 'net48', 'edge' } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly $Message
        Get-LogTexts | Should -BeExactly @('Systeeminstallatie starten: net48')
        @(Get-ModelCalls).Count | Should -Be 1
    }

    It 'fails when <Id> is not recognised after its installer ended with 0, with the code line logged' -TestCases @(
        @{ Id = 'net48'; Message = '.NET 4.8 wordt na de installatie nog niet herkend.' }
        @{ Id = 'edge'; Message = 'Edge wordt na de installatie nog niet herkend.' }
        @{ Id = 'anydesk'; Message = 'De Orvella-installatie van AnyDesk is nog niet bevestigd.' }
    ) {
        Set-StandInInstaller -Id $Id

        $failure = { Invoke-SystemPackages -Ids $Id } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly $Message
        Get-LogTexts | Should -BeExactly @("Systeeminstallatie starten: $Id", "${Id}: Windows-code 0")
    }

    It 'runs nothing when the first id is unknown' {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'

        $failure = { Invoke-SystemPackages -Ids 'office', 'net48' } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly 'Onbekend installatieonderdeel.'
        Get-ModelCalls | Should -BeNullOrEmpty
        Get-ProgressFileText | Should -BeNullOrEmpty
        Get-LogTexts | Should -BeNullOrEmpty
    }

    It 'installs the ids before an unknown one, then fails' {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'

        $failure = { Invoke-SystemPackages -Ids 'net48', 'edge ' } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly 'Onbekend installatieonderdeel.'
        Get-ModelCalls | Should -BeExactly @('NDP48-x86-x64-AllOS-ENU.exe|/q|/norestart')
        Test-ModelMarker 'net48' | Should -BeTrue
    }

    It 'refuses Edge before its installer starts when <Case>, after .NET was installed' -TestCases @(
        @{ Case = 'the cached file changed after download'; Message = 'Installatiebestand gewijzigd of onvolledig: edge'
            Spoil = { Add-Content -LiteralPath (Join-Path $WorkRoot 'cache/MicrosoftEdgeEnterpriseX64.msi') -Value 'x' } }
        @{ Case = 'the cached file is gone'; Message = 'Installatiebestand gewijzigd of onvolledig: edge'
            Spoil = { Remove-Item -LiteralPath (Join-Path $WorkRoot 'cache/MicrosoftEdgeEnterpriseX64.msi') } }
        @{ Case = 'the package record is invalid'; Message = 'Het installatiepakket heeft ongeldige gegevens.'
            Spoil = { $Config.packages.edge.x64.bytes = 999 } }
        @{ Case = 'another publisher signed it'; Message = 'Onverwachte uitgever voor edge. Er is niets gestart.'
            Spoil = { Mock Get-FileSignature { New-SignatureAnswer -Subject 'CN=Contoso, O=Contoso Ltd' } -ParameterFilter { $Path -like '*.msi' } } }
    ) {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'
        Set-StandInInstaller -Id 'edge' -Creates 'edge'
        . $Spoil

        $failure = { Invoke-SystemPackages -Ids 'net48', 'edge' } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly $Message
        Get-ModelCalls | Should -BeExactly @('NDP48-x86-x64-AllOS-ENU.exe|/q|/norestart')
        Get-ProgressFileText | Should -BeExactly ($Bom + '{"run":"run-1","text":"Installeren: net48"}' + "`r`n")
        Test-ModelMarker 'edge' | Should -BeFalse
    }

    It 'holds each checked file open for reading only until its installer has ended' {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'
        Set-StandInInstaller -Id 'edge' -Creates 'edge'
        $cache = Join-Path $WorkRoot 'cache'
        $script:CacheFiles = @((Join-Path $cache 'NDP48-x86-x64-AllOS-ENU.exe'), (Join-Path $cache 'MicrosoftEdgeEnterpriseX64.msi'))
        $script:HeldWhileRunning = New-Object System.Collections.Generic.List[string]
        Mock Start-InstallerProcess {
            $script:HeldWhileRunning.Add((($script:CacheFiles | ForEach-Object { @(Get-OpenFileModes -Path $_) -join '+' }) -join '|'))
            Invoke-StandInInstaller -FilePath $FilePath -ArgumentList $ArgumentList
        }

        $null = Invoke-SystemPackages -Ids 'net48', 'edge'

        # While .NET's installer runs only its file is held, while Edge's runs only Edge's.
        $HeldWhileRunning | Should -BeExactly @('read|', '|read')
        $CacheFiles | ForEach-Object { Get-OpenFileModes -Path $_ } | Should -BeNullOrEmpty
    }

    It 'lets go of the file when <Case>' -TestCases @(
        @{ Case = 'its digest is wrong'; Message = 'Installatiebestand gewijzigd of onvolledig: net48'
            Spoil = { $Config.packages.net48.sha256 = 'f' * 64 } }
        @{ Case = 'its signature is refused'; Message = 'Onverwachte uitgever voor net48. Er is niets gestart.'
            Spoil = { Mock Get-FileSignature { New-SignatureAnswer -Subject 'O=Contoso Ltd' } } }
        @{ Case = 'the installer cannot be started'; Message = 'start refused'
            Spoil = { Mock Start-InstallerProcess { throw 'start refused' } } }
        @{ Case = 'the installer fails'; Message = 'De installatie is gestopt met Windows-code 1603. Bekijk setup.log en het installatielogboek.'
            Spoil = { Set-StandInInstaller -Id 'net48' -Code 1603 } }
    ) {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'
        . $Spoil

        { Invoke-SystemPackages -Ids 'net48' } | Should -Throw -ExpectedMessage $Message

        Get-OpenFileModes -Path (Join-Path $WorkRoot 'cache/NDP48-x86-x64-AllOS-ENU.exe') | Should -BeNullOrEmpty
    }

    It 'judges the bytes read through the held stream, not the file the path names afterwards' {
        Set-StandInInstaller -Id 'net48' -Creates 'net48'
        $script:Swapped = [IO.File]::ReadAllBytes((Join-Path $WorkRoot 'cache/NDP48-x86-x64-AllOS-ENU.exe'))
        $Swapped[-1] = 0x21
        Mock Open-PackageFile { New-Object System.IO.MemoryStream(, $Swapped) }

        { Invoke-SystemPackages -Ids 'net48' } | Should -Throw -ExpectedMessage 'Installatiebestand gewijzigd of onvolledig: net48'

        Get-ModelCalls | Should -BeNullOrEmpty
    }

    It 'uses the x86 Edge package on 32-bit Windows' {
        $script:Architecture = 'x86'
        Set-StandInInstaller -Id 'edge' -Creates 'edge'

        $result = Invoke-SystemPackages -Ids 'edge'

        $result.completed | Should -BeExactly @('edge')
        @(Get-ModelCalls)[0] | Should -BeLike ('msiexec.exe|/i|' + (Join-Path $WorkRoot 'cache/MicrosoftEdgeEnterpriseX86.msi') + '|*')
    }

    It 'returns a success record with an empty completed list for no ids' {
        $result = Invoke-SystemPackages -Ids @()

        Get-JsonText -Record $result | Should -BeExactly '{"ok":true,"restart":false,"completed":[]}'
    }
}

Describe 'Starting a program in a folder whose name holds pattern characters' {
    BeforeAll {
        $script:RealUserStart = ${function:Start-UserProcess}
        $script:RealWorkerStart = ${function:Start-ElevatedWorker}
        $script:RealFileStart = ${function:Start-FileProcess}
    }
    # Outside the test drive, whose own clean-up reads its paths as patterns.
    BeforeEach {
        $script:Outside = Join-Path ([IO.Path]::GetTempPath()) ('pattern-' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path $Outside
        # Windows PowerShell 5.1's Start-Process takes the working folder, and without one the current
        # location, as a wildcard pattern that must name exactly one folder.
        Mock Start-Process {
            $folder = $WorkingDirectory
            if ([string]::IsNullOrEmpty($folder)) { $folder = (Get-Location).ProviderPath }
            $found = @(Resolve-Path -Path $folder -ErrorAction Stop)
            if ($found.Count -ne 1) { throw "Windows PowerShell 5.1 would not find the working folder $folder" }
            $start = @{ FilePath = $FilePath; Wait = $Wait; PassThru = $PassThru }
            if ($ArgumentList) { $start.ArgumentList = $ArgumentList }
            if ($WorkingDirectory) { $start.WorkingDirectory = $WorkingDirectory }
            & (Get-Command -Name Start-Process -CommandType Cmdlet) @start
        }
        # Linux knows no verbs: the elevation prompt, confirmed, is a plain start.
        Mock Start-FileProcess -ParameterFilter { $Verb -eq 'RunAs' } {
            & $RealFileStart -FilePath $FilePath -ArgumentList $ArgumentList -Wait:$Wait
        }
    }
    AfterEach {
        Remove-Item -LiteralPath $Outside -Recurse -Force
    }

    It 'starts <File> by its literal path through <Start> from a folder named <Folder>, in that folder, from a current location named <Here>' -TestCases @(
        @{ Start = 'the installer start'; Folder = '[ab'; File = 'setup.exe'; Here = 'plain' }
        @{ Start = 'the installer start'; Folder = 'x][y'; File = 'setup.exe'; Here = 'plain' }
        @{ Start = 'the installer start'; Folder = 'p[1]q'; File = 'setup.exe'; Here = 'plain' }
        @{ Start = 'the installer start'; Folder = 'a`[b'; File = 'setup.exe'; Here = 'plain' }
        @{ Start = 'the installer start'; Folder = 'plain'; File = 'setup.exe'; Here = 'temp [1]' }
        @{ Start = 'the user start'; Folder = '[ab'; File = 'setup.exe'; Here = 'plain' }
        @{ Start = 'the user start'; Folder = 'x][y'; File = 'setup.exe'; Here = 'plain' }
        @{ Start = 'the user start'; Folder = 'plain'; File = 'AnyDesk [ab.exe'; Here = 'plain' }
        @{ Start = 'the user start'; Folder = 'p[1]q'; File = 'AnyDesk[1].exe'; Here = 'plain' }
        @{ Start = 'the worker start'; Folder = 'plain'; File = 'powershell.exe'; Here = 'temp [1]' }
        @{ Start = 'the worker start'; Folder = 'plain'; File = 'powershell.exe'; Here = 'a`[b' }
        @{ Start = 'the worker start'; Folder = 'x][y'; File = 'powershell.exe'; Here = 'plain' }
    ) {
        $folder = Join-Path $Outside ('installers ' + $Folder)
        $null = New-Item -ItemType Directory -Path $folder
        $program = Join-Path $folder $File
        Save-StandInFile -Path $program -Text ("#!/bin/sh`nprintf '%s|' ""`$@"" > ""`$0.ran""`npwd > ""`$0.folder""`nexit 7`n")
        # The launcher's temporary folder, where the window runs.
        $here = Join-Path $Outside $Here
        $null = [IO.Directory]::CreateDirectory($here)
        Push-Location -LiteralPath $here
        try {
            if ($Start -eq 'the installer start') {
                & $StandInInstallerStart -FilePath $program -ArgumentList '/q /norestart' | Should -Be 7
                Get-Content -Raw -LiteralPath ($program + '.ran') | Should -BeExactly '/q|/norestart|'
            }
            else {
                if ($Start -eq 'the user start') { $process = & $RealUserStart -FilePath $program }
                else {
                    $process = & $RealWorkerStart -FilePath $program -ArgumentList '-Worker -Parts "edge"'
                    Should -Invoke Start-FileProcess -Times 1 -Exactly -ParameterFilter { $Verb -eq 'RunAs' }
                }
                $process.WaitForExit()
                $process.ExitCode | Should -Be 7
                Test-Path -LiteralPath ($program + '.ran') | Should -BeTrue
            }
        }
        finally {
            Pop-Location
        }
        (Get-Content -Raw -LiteralPath ($program + '.folder')).TrimEnd() | Should -BeExactly $folder
    }
}

Describe 'Writing a path as a pattern that matches it alone' {
    It 'escapes <Text> as <Literal>' -TestCases @(
        @{ Text = 'plain'; Literal = 'plain' }
        @{ Text = 'a`[b'; Literal = 'a```[b' }
        @{ Text = 'p[1]q'; Literal = 'p`[1`]q' }
        @{ Text = 'C:\Temp\*?'; Literal = 'C:\Temp\`*`?' }
        @{ Text = ''; Literal = '' }
    ) {
        ConvertTo-WildcardLiteral -Text $Text | Should -BeExactly $Literal
    }
}
