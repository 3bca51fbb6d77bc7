BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1

    # Every step a stage can take is replaced by an entry in one journal, so that tests can read
    # both what happened and in which order.
    function New-StageWorld {
        param(
            [bool]$Net48 = $false,
            [bool]$Edge = $false,
            [bool]$AnyDesk = $false,
            [bool]$RebootPending = $false
        )
        $script:World = [pscustomobject]@{
            Net48         = $Net48
            Edge          = $Edge
            AnyDesk       = $AnyDesk
            RebootPending = $RebootPending
            Journal       = New-Object System.Collections.Generic.List[string]
            Saved         = New-Object System.Collections.Generic.List[string]
            Restart       = @{}
            FailAt        = ''
            BrivantaOk    = $true
        }
    }

    function Add-Journal {
        param([string]$Entry)
        $script:World.Journal.Add($Entry)
        if ($script:World.FailAt -eq $Entry) { throw "failed at $Entry" }
    }

    function New-Preferences {
        param([bool]$IncludeAnyDesk = $true, [bool]$CreateShortcut = $true, [bool]$SupportReady = $false)
        return [pscustomobject]@{ schema = 1; IncludeAnyDesk = $IncludeAnyDesk; CreateShortcut = $CreateShortcut; SupportReady = $SupportReady }
    }

    function New-FakeWindow {
        param($Preferences, [bool]$Support = $true, [bool]$Shortcut = $true)
        $control = { param($Checked) [pscustomobject]@{ Enabled = $true; Checked = $Checked; Text = '' } }
        return [pscustomobject]@{
            Start       = [pscustomobject]@{ Enabled = $true; Text = 'Computer inrichten' }
            Support     = & $control $Support
            Shortcut    = & $control $Shortcut
            Status      = [pscustomobject]@{ Text = '' }
            Preferences = $Preferences
        }
    }
}

Describe 'Get-SetupPlan' {
    It 'lists what is missing in the order anydesk, net48, edge' -TestCases @(
        @{ Net48 = $false; Edge = $false; AnyDesk = $false; Include = $true; Plan = 'anydesk,net48,edge' }
        @{ Net48 = $false; Edge = $false; AnyDesk = $false; Include = $false; Plan = 'net48,edge' }
        @{ Net48 = $true; Edge = $false; AnyDesk = $true; Include = $true; Plan = 'edge' }
        @{ Net48 = $false; Edge = $true; AnyDesk = $true; Include = $true; Plan = 'net48' }
        @{ Net48 = $true; Edge = $true; AnyDesk = $true; Include = $true; Plan = '' }
    ) {
        $state = [pscustomobject]@{ Net48 = $Net48; Edge = $Edge; AnyDesk = $AnyDesk }
        $result = Get-SetupPlan -State $state -IncludeAnyDesk $Include
        , $result | Should -BeOfType [string[]]
        ($result -join ',') | Should -BeExactly $Plan
    }
}

Describe 'Invoke-SetupStage' {
    BeforeEach {
        New-StageWorld
        $script:WorkRoot = Join-Path $TestDrive 'root'
        $null = New-Item -ItemType Directory -Path (Join-Path $script:WorkRoot 'cache') -Force

        Mock Test-SetupNeedsReboot { Add-Journal 'reboot-test'; return $script:World.RebootPending }
        Mock Save-SetupPreferences {
            Add-Journal 'save'
            $script:World.Saved.Add(('{0}/{1}/{2}' -f $Preferences.IncludeAnyDesk, $Preferences.CreateShortcut, $Preferences.SupportReady))
        }
        Mock Get-ComputerState {
            Add-Journal 'state'
            return [pscustomobject]@{ Net48 = $script:World.Net48; Edge = $script:World.Edge; AnyDesk = $script:World.AnyDesk }
        }
        Mock Set-SetupStatus { Add-Journal "status:$Text" }
        Mock Receive-Package {
            Add-Journal "receive:$($Package.id)"
            return (Join-Path $script:WorkRoot ('cache\' + $Package.file))
        }
        Mock Get-BrivantaPackage {
            Add-Journal 'feed'
            return [pscustomobject]@{ id = 'brivanta'; file = 'Brivanta-Afdrukapp-Live-1.2.3.exe'; url = 'x'; sha256 = ('a' * 64); bytes = 5000 }
        }
        Mock Invoke-ElevatedPackages {
            Add-Journal ('elevated:' + ($Ids -join ','))
            $restart = $false
            foreach ($id in $Ids) {
                if ($script:World.Restart.ContainsKey($id)) { $restart = $true; break }
                switch ($id) { 'net48' { $script:World.Net48 = $true } 'edge' { $script:World.Edge = $true } 'anydesk' { $script:World.AnyDesk = $true } }
            }
            return [pscustomobject]@{ ok = $true; restart = $restart; completed = @($Ids) }
        }
        Mock Set-ResumeInstallation { Add-Journal 'resume-registered' }
        Mock Remove-ResumeInstallation { Add-Journal 'resume-removed' }
        Mock Open-SetupAnyDesk { Add-Journal 'open-anydesk' }
        Mock Install-BrivantaPackage {
            Add-Journal "install-app:$Path"
            if (-not $script:World.BrivantaOk) { throw 'De Brivanta-installatie is nog niet afgerond. Start opnieuw en kies Installeren / bijwerken in het printerkeuzevenster.' }
        }
        Mock New-PrintShortcut { Add-Journal 'shortcut' }
    }

    It 'runs the support stage first on a computer that lacks everything' {
        $prefs = New-Preferences
        Invoke-SetupStage -Preferences $prefs | Should -BeExactly 'support'
        $script:World.Journal -join '|' | Should -BeExactly (
            'reboot-test|save|state|save|status:Eerst AnyDesk downloaden en controleren...|receive:anydesk|elevated:anydesk|open-anydesk|save')
        $script:World.Saved -join ' ' | Should -BeExactly 'True/True/False True/True/False True/True/True'
        $prefs.SupportReady | Should -BeTrue
    }

    It 'only starts AnyDesk when it is installed but support was not yet ready' {
        $script:World.AnyDesk = $true
        Invoke-SetupStage -Preferences (New-Preferences) | Should -BeExactly 'support'
        Should -Invoke Receive-Package -Times 0
        Should -Invoke Invoke-ElevatedPackages -Times 0
        Should -Invoke Open-SetupAnyDesk -Times 1
    }

    It 'runs the support stage again when support was ready but AnyDesk is gone' {
        $prefs = New-Preferences -SupportReady $true
        Invoke-SetupStage -Preferences $prefs | Should -BeExactly 'support'
        $script:World.Saved[1] | Should -BeExactly 'True/True/False'
        Should -Invoke Invoke-ElevatedPackages -Times 1 -ParameterFilter { ($Ids -join ',') -eq 'anydesk' }
    }

    It 'returns restart from the support stage without starting AnyDesk or marking support ready' {
        $script:World.Restart['anydesk'] = $true
        $prefs = New-Preferences
        Invoke-SetupStage -Preferences $prefs | Should -BeExactly 'restart'
        $script:World.Journal[-1] | Should -BeExactly 'resume-registered'
        Should -Invoke Open-SetupAnyDesk -Times 0
        $prefs.SupportReady | Should -BeFalse
    }

    It 'goes straight to the install stage without AnyDesk when the choice is unticked' {
        $prefs = New-Preferences -IncludeAnyDesk $false
        Invoke-SetupStage -Preferences $prefs | Should -BeExactly 'complete'
        $script:World.Journal | Should -Not -Contain 'receive:anydesk'
        $script:World.Journal | Should -Not -Contain 'open-anydesk'
        Should -Invoke Invoke-ElevatedPackages -Times 1 -ParameterFilter { ($Ids -join ',') -eq 'net48,edge' }
        $prefs.SupportReady | Should -BeFalse
    }

    It 'downloads and verifies everything before the first installer runs, then completes in order' {
        $script:World.AnyDesk = $true
        Invoke-SetupStage -Preferences (New-Preferences -SupportReady $true) | Should -BeExactly 'complete'
        $app = Join-Path $script:WorkRoot 'cache\Brivanta-Afdrukapp-Live-1.2.3.exe'
        $script:World.Journal -join '|' | Should -BeExactly (@(
                'reboot-test', 'save', 'state',
                'status:Downloaden en controleren: net48', 'receive:net48',
                'status:Downloaden en controleren: edge', 'receive:edge',
                'status:Brivanta-afdrukapp downloaden en controleren...', 'feed', 'receive:brivanta',
                'elevated:net48,edge', "install-app:$app", 'shortcut', 'resume-removed') -join '|')
    }

    It 'asks for no elevation when .NET and Edge are present but still installs the print app' {
        $script:World.Net48 = $true; $script:World.Edge = $true; $script:World.AnyDesk = $true
        Invoke-SetupStage -Preferences (New-Preferences -SupportReady $true) | Should -BeExactly 'complete'
        Should -Invoke Invoke-ElevatedPackages -Times 0
        Should -Invoke Get-BrivantaPackage -Times 1
        Should -Invoke Install-BrivantaPackage -Times 1
    }

    It 'stops at a .NET restart with Edge untouched and registers the resume' {
        $script:World.AnyDesk = $true
        $script:World.Restart['net48'] = $true
        Invoke-SetupStage -Preferences (New-Preferences -SupportReady $true) | Should -BeExactly 'restart'
        $script:World.Edge | Should -BeFalse
        Should -Invoke Set-ResumeInstallation -Times 1
        Should -Invoke Install-BrivantaPackage -Times 0
        Should -Invoke Remove-ResumeInstallation -Times 0
    }

    It 'makes no shortcut when the choice is unticked' {
        $script:World.AnyDesk = $true
        Invoke-SetupStage -Preferences (New-Preferences -SupportReady $true -CreateShortcut $false) | Should -BeExactly 'complete'
        Should -Invoke New-PrintShortcut -Times 0
    }

    It 'refuses before saving anything while a restart is pending' {
        $script:World.RebootPending = $true
        { Invoke-SetupStage -Preferences (New-Preferences) } | Should -Throw -ExpectedMessage 'Herstart Windows eerst voordat je verdergaat.'
        $script:World.Journal -join '|' | Should -BeExactly 'reboot-test'
    }

    It 'clears the saved choices and plain cache files on completion but keeps folders and hidden files' {
        $script:World.AnyDesk = $true
        $cache = Join-Path $script:WorkRoot 'cache'
        Set-Content -LiteralPath (Join-Path $script:WorkRoot 'preferences.json') -Value '{}'
        Set-Content -LiteralPath (Join-Path $script:WorkRoot 'setup.log') -Value 'log'
        Set-Content -LiteralPath (Join-Path $cache 'a.exe') -Value 'a'
        Set-Content -LiteralPath (Join-Path $cache 'b.msi') -Value 'b'
        $null = New-Item -ItemType Directory -Path (Join-Path $cache 'keep')
        Set-Content -LiteralPath (Join-Path $cache 'keep/inner.exe') -Value 'c'
        # Dot files are hidden to the listing on this platform, as marked-hidden files are on Windows.
        Set-Content -LiteralPath (Join-Path $cache '.hidden.exe') -Value 'd'

        Invoke-SetupStage -Preferences (New-Preferences -SupportReady $true) | Should -BeExactly 'complete'

        Test-Path -LiteralPath (Join-Path $script:WorkRoot 'preferences.json') | Should -BeFalse
        Test-Path -LiteralPath (Join-Path $script:WorkRoot 'setup.log') | Should -BeTrue
        @(Get-ChildItem -LiteralPath $cache -Force | ForEach-Object Name | Sort-Object) -join ',' | Should -BeExactly '.hidden.exe,keep'
        Test-Path -LiteralPath (Join-Path $cache 'keep/inner.exe') | Should -BeTrue
    }

    It 'removes a link in the cache as a link and deletes nothing it points to, when <Case>' -TestCases @(
        @{ Case = 'a file in the cache links to a shared copy'; Link = 'cache/net.exe'; Target = 'shared/net.exe' }
        @{ Case = 'a folder in the cache links to a shared folder'; Link = 'cache/kopie'; Target = 'shared' }
        @{ Case = 'the cache itself links to a shared folder'; Link = 'cache'; Target = 'shared' }
    ) {
        $script:World.AnyDesk = $true
        $script:WorkRoot = Join-Path $TestDrive ('root-' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path $script:WorkRoot
        if ($Link -ne 'cache') { $null = New-Item -ItemType Directory -Path (Join-Path $script:WorkRoot 'cache') }
        $shared = Join-Path $TestDrive 'shared'
        $null = New-Item -ItemType Directory -Path $shared -Force
        Set-Content -LiteralPath (Join-Path $shared 'net.exe') -Value 'gedeelde kopie'
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $script:WorkRoot $Link) -Target (Join-Path $TestDrive $Target)

        Invoke-SetupStage -Preferences (New-Preferences -SupportReady $true) | Should -BeExactly 'complete'

        Get-Content -Raw -LiteralPath (Join-Path $shared 'net.exe') | Should -BeExactly ("gedeelde kopie" + [Environment]::NewLine)
        $cache = Join-Path $script:WorkRoot 'cache'
        (Get-Item -LiteralPath $cache).LinkType | Should -BeNullOrEmpty
        @(Get-ChildItem -LiteralPath $cache -Force) | Should -HaveCount 0
    }

    It 'completes without complaint when preferences.json is already gone' {
        $script:World.AnyDesk = $true
        Invoke-SetupStage -Preferences (New-Preferences -SupportReady $true) | Should -BeExactly 'complete'
    }

    It 'runs the install stage again after completion in the same window' {
        $script:World.AnyDesk = $true
        $prefs = New-Preferences -SupportReady $true
        Invoke-SetupStage -Preferences $prefs | Should -BeExactly 'complete'
        Invoke-SetupStage -Preferences $prefs | Should -BeExactly 'complete'
        Should -Invoke Save-SetupPreferences -Times 2
        Should -Invoke Install-BrivantaPackage -Times 2
        Should -Invoke Invoke-ElevatedPackages -Times 1
    }

    It 'stops at <Step> with nothing installed after it' -TestCases @(
        @{ Step = 'receive:anydesk'; Prefs = @{}; AnyDesk = $false; NotAfter = 'elevated:anydesk' }
        @{ Step = 'elevated:anydesk'; Prefs = @{}; AnyDesk = $false; NotAfter = 'open-anydesk' }
        @{ Step = 'receive:edge'; Prefs = @{ SupportReady = $true }; AnyDesk = $true; NotAfter = 'elevated:net48,edge' }
        @{ Step = 'feed'; Prefs = @{ SupportReady = $true }; AnyDesk = $true; NotAfter = 'elevated:net48,edge' }
        @{ Step = 'receive:brivanta'; Prefs = @{ SupportReady = $true }; AnyDesk = $true; NotAfter = 'elevated:net48,edge' }
        @{ Step = 'elevated:net48,edge'; Prefs = @{ SupportReady = $true }; AnyDesk = $true; NotAfter = 'install-app:*' }
        @{ Step = 'shortcut'; Prefs = @{ SupportReady = $true }; AnyDesk = $true; NotAfter = 'resume-removed' }
    ) {
        $script:World.AnyDesk = $AnyDesk
        $script:World.FailAt = $Step
        $prefs = New-Preferences @Prefs
        { Invoke-SetupStage -Preferences $prefs } | Should -Throw -ExpectedMessage "failed at $Step"
        $script:World.Journal | Where-Object { $_ -like $NotAfter } | Should -BeNullOrEmpty
        $script:World.Journal[-1] | Should -BeExactly $Step
    }

    It 'leaves SupportReady saved as false when the support stage fails' {
        $script:World.FailAt = 'receive:anydesk'
        { Invoke-SetupStage -Preferences (New-Preferences -SupportReady $true) } | Should -Throw
        $script:World.Saved[-1] | Should -BeExactly 'True/True/False'
    }

    It 'fails when the print app installer was closed without installing, and the next press skips the system packages' {
        $script:World.AnyDesk = $true
        $script:World.BrivantaOk = $false
        $prefs = New-Preferences -SupportReady $true
        { Invoke-SetupStage -Preferences $prefs } | Should -Throw -ExpectedMessage 'De Brivanta-installatie is nog niet afgerond.*'
        Should -Invoke Remove-ResumeInstallation -Times 0
        $script:World.BrivantaOk = $true
        $script:World.Journal.Clear()
        Invoke-SetupStage -Preferences $prefs | Should -BeExactly 'complete'
        $script:World.Journal | Should -Not -Contain 'elevated:net48,edge'
        @($script:World.Journal | Where-Object { $_ -like 'install-app:*' }).Count | Should -Be 1
    }
}

Describe 'Invoke-StartAction' {
    BeforeEach {
        $script:WorkRoot = $TestDrive
        $script:Busy = $false
        $script:Seen = New-Object System.Collections.Generic.List[string]
        Mock Update-SetupState { $script:Seen.Add('state-refresh') }
        Mock Set-SetupStatus { $script:Seen.Add("status:$Text") }
        Mock Show-MessageBox { $script:Seen.Add("box:$Caption|$Text|$Warning") }
        Mock Test-SetupNeedsReboot { return $script:PendingAfter }
        $script:PendingAfter = $false
    }

    It 'copies the ticks into the record, shows the <Outcome> text and re-enables the controls' -TestCases @(
        @{ Outcome = 'support'; Button = 'Verdergaan met installatie'; Pending = $false }
        @{ Outcome = 'restart'; Button = 'Computer inrichten'; Pending = $true }
        @{ Outcome = 'complete'; Button = 'Computer inrichten'; Pending = $false }
    ) {
        $script:PendingAfter = $Pending
        $window = New-FakeWindow -Preferences (New-Preferences) -Support $false -Shortcut $true
        Mock Invoke-SetupStage {
            # While the stage runs, everything is locked.
            $script:Seen.Add(('busy={0} start={1} support={2} shortcut={3} include={4}' -f $script:Busy, $window.Start.Enabled, $window.Support.Enabled, $window.Shortcut.Enabled, $Preferences.IncludeAnyDesk))
            return $Outcome
        }
        Invoke-StartAction -Window $window
        $script:Seen[0] | Should -BeExactly 'busy=True start=False support=False shortcut=False include=False'
        $script:Seen[1] | Should -BeExactly 'state-refresh'
        $script:Seen[2] | Should -BeExactly ('status:' + (Get-OutcomeStatusText -Outcome $Outcome))
        $window.Start.Text | Should -BeExactly $Button
        $window.Start.Enabled | Should -Be (-not $Pending)
        $window.Support.Enabled | Should -BeTrue
        $window.Shortcut.Enabled | Should -BeTrue
        $script:Busy | Should -BeFalse
        $window.Preferences.CreateShortcut | Should -BeTrue
    }

    It 'reports a failure in the status line and a warning box, without refreshing the state or the button' {
        $window = New-FakeWindow -Preferences (New-Preferences)
        Mock Invoke-SetupStage { throw 'Het downloadbestand is te groot.' }
        Invoke-StartAction -Window $window
        $script:Seen -join '|' | Should -BeExactly 'status:Installatie niet afgerond: Het downloadbestand is te groot.|box:Brivanta installatie|Het downloadbestand is te groot.|True'
        $window.Start.Text | Should -BeExactly 'Computer inrichten'
        $window.Start.Enabled | Should -BeTrue
        $script:Busy | Should -BeFalse
    }

    It 'shows the platform''s own text, not PowerShell''s wrapper, when a .NET call of the stage fails' {
        $window = New-FakeWindow -Preferences (New-Preferences)
        $script:Missing = Join-Path $TestDrive 'gone/preferences.json.tmp'
        $expected = try { [IO.File]::WriteAllText($Missing, 'x') } catch { $_.Exception.InnerException.Message }
        Mock Invoke-SetupStage { [IO.File]::WriteAllText($Missing, 'x') }

        Invoke-StartAction -Window $window

        $expected | Should -Not -BeNullOrEmpty
        $script:Seen -join '|' | Should -BeExactly ('status:Installatie niet afgerond: ' + $expected + '|box:Brivanta installatie|' + $expected + '|True')
    }

    It 'still shows the warning box when the failure cannot be logged' {
        $window = New-FakeWindow -Preferences (New-Preferences)
        Mock Invoke-SetupStage { throw 'boom' }
        Mock Set-SetupStatus { throw 'disk full' }
        Invoke-StartAction -Window $window
        Should -Invoke Show-MessageBox -Times 1 -ParameterFilter { $Text -eq 'boom' }
        $script:Busy | Should -BeFalse
    }

    It 'keeps the start button usable when the pending-restart marker is damaged' {
        $window = New-FakeWindow -Preferences (New-Preferences)
        Mock Invoke-SetupStage { return 'complete' }
        Mock Test-SetupNeedsReboot { throw 'damaged marker' }
        { Invoke-StartAction -Window $window } | Should -Not -Throw
        $window.Start.Enabled | Should -BeTrue
    }
}

Describe 'Open-SetupAnyDesk' {
    It 'refuses when the branded AnyDesk is not found' {
        Mock Get-AnyDeskPath { }
        Mock Start-UserProcess { }
        { Open-SetupAnyDesk } | Should -Throw -ExpectedMessage 'De Orvella-installatie van AnyDesk is nog niet bevestigd.'
        Should -Invoke Start-UserProcess -Times 0
    }

    It 'checks the signature before starting the found executable' {
        Mock Get-AnyDeskPath { return 'C:\AnyDesk-Orvella\AnyDesk.exe' }
        Mock Assert-VendorSignature { throw 'Onverwachte uitgever voor anydesk. Er is niets gestart.' }
        Mock Start-UserProcess { }
        { Open-SetupAnyDesk } | Should -Throw -ExpectedMessage 'Onverwachte uitgever voor anydesk. Er is niets gestart.'
        Should -Invoke Start-UserProcess -Times 0
    }

    It 'starts the verified executable without waiting' {
        Mock Get-AnyDeskPath { return 'C:\AnyDesk-Orvella\AnyDesk.exe' }
        Mock Assert-VendorSignature { }
        Mock Start-UserProcess { }
        Open-SetupAnyDesk
        Should -Invoke Assert-VendorSignature -Times 1 -ParameterFilter { $Id -eq 'anydesk' }
        Should -Invoke Start-UserProcess -Times 1 -ParameterFilter { $FilePath -eq 'C:\AnyDesk-Orvella\AnyDesk.exe' }
    }
}

Describe 'Install-BrivantaPackage' {
    BeforeAll {
        . $PSScriptRoot/OpenFiles.ps1
    }

    BeforeEach {
        $script:WorkRoot = $TestDrive
        $script:Pumps = 0
        Mock Set-SetupStatus { }
        Mock Invoke-WindowMessages { $script:Pumps++ }
        $script:Installer = Join-Path $TestDrive ('Brivanta-Afdrukapp-Live-1.0.1 ' + [guid]::NewGuid().ToString('N') + '.exe')
        [IO.File]::WriteAllText($Installer, ('print app installer ' + ('.' * 1000)))
        $script:AppPackage = [pscustomobject]@{
            id     = 'brivanta'
            sha256 = (Get-FileHash -LiteralPath $Installer -Algorithm SHA256).Hash.ToLowerInvariant()
            bytes  = (Get-Item -LiteralPath $Installer).Length
        }
    }

    It 'waits for the installer while pumping window messages, then confirms the installation' {
        Mock Start-UserProcess { Start-Process -FilePath '/bin/sh' -ArgumentList '-c', '"sleep 1"' -WorkingDirectory $TestDrive -PassThru }
        Mock Test-BrivantaInstalled { return $true }
        Install-BrivantaPackage -Path $Installer -Package $AppPackage
        # A one-second installer spans many 50 ms pump intervals.
        $script:Pumps | Should -BeGreaterThan 2
        Should -Invoke Set-SetupStatus -Times 1 -ParameterFilter { $Text -eq 'Kies in het Brivanta-installatievenster het printertype en Installeren / bijwerken. Sluit dat venster na afloop.' }
        Should -Invoke Start-UserProcess -Times 1 -Exactly -ParameterFilter { $FilePath -ceq $Installer }
        Should -Invoke Test-BrivantaInstalled -Times 1
    }

    It 'holds the checked installer open for reading only until it has ended, <Case>' -TestCases @(
        @{ Case = 'when it installed'; Installed = $true; Message = $null }
        @{ Case = 'when it did not install'; Installed = $false
            Message = 'De Brivanta-installatie is nog niet afgerond. Start opnieuw en kies Installeren / bijwerken in het printerkeuzevenster.' }
    ) {
        $script:InstallerModes = $null
        Mock Start-UserProcess {
            $script:InstallerModes = @(Get-OpenFileModes -Path $Installer)
            Start-Process -FilePath '/bin/sh' -ArgumentList '-c', 'true' -WorkingDirectory $TestDrive -PassThru
        }
        Mock Test-BrivantaInstalled { return $Installed }

        $failure = $null
        try { Install-BrivantaPackage -Path $Installer -Package $AppPackage } catch { $failure = $_.Exception.Message }

        $failure | Should -BeExactly $Message
        $InstallerModes | Should -BeExactly @('read')
        Get-OpenFileModes -Path $Installer | Should -BeNullOrEmpty
    }

    It 'starts nothing and lets go when the installer <Case>' -TestCases @(
        @{ Case = 'changed since its download'; Spoil = { [IO.File]::AppendAllText($Installer, 'x') } }
        @{ Case = 'is gone'; Spoil = { Remove-Item -LiteralPath $Installer } }
    ) {
        Mock Start-UserProcess { }
        Mock Test-BrivantaInstalled { return $true }
        . $Spoil

        { Install-BrivantaPackage -Path $Installer -Package $AppPackage } |
            Should -Throw -ExpectedMessage 'Installatiebestand gewijzigd of onvolledig: brivanta'

        Should -Invoke Start-UserProcess -Times 0 -Exactly
        Get-OpenFileModes -Path $Installer | Should -BeNullOrEmpty
    }
}

Describe 'New-PrintShortcut' {
    BeforeAll {
        # A shell stand-in whose shortcuts remember what was saved, keyed by file.
        $script:Shortcuts = @{}
        function New-FakeShell {
            $shell = [pscustomobject]@{ Released = $false }
            $shell | Add-Member -MemberType ScriptMethod -Name CreateShortcut -Value {
                param($File)
                if (-not $script:Shortcuts.ContainsKey($File)) {
                    $script:Shortcuts[$File] = [pscustomobject]@{ TargetPath = ''; Arguments = ''; Description = ''; WorkingDirectory = ''; IconLocation = ''; Saved = 0 }
                }
                $stored = $script:Shortcuts[$File]
                $link = $stored.PSObject.Copy()
                $link | Add-Member -MemberType NoteProperty -Name File -Value $File
                $link | Add-Member -MemberType ScriptMethod -Name Save -Value {
                    $this.Saved++
                    $script:Shortcuts[$this.File] = $this
                }
                return $link
            }
            return $shell
        }
    }
    BeforeEach {
        $script:Shortcuts = @{}
        $script:Released = 0
        Mock Get-DesktopFolder { return $TestDrive }
        Mock New-ComObject { New-FakeShell }
        Mock Remove-ComObject { $script:Released++ }
    }

    It 'points the shortcut at Edge in app mode on the print page' {
        Mock Get-EdgePath { return 'C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe' }
        New-PrintShortcut
        $file = Join-Path $TestDrive 'Brivanta Printen Live.lnk'
        $link = $script:Shortcuts[$file]
        $link.TargetPath | Should -BeExactly 'C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe'
        $link.Arguments | Should -BeExactly '--app="https://print.brivanta.example/app/tavrik_print/"'
        $link.Description | Should -BeExactly ('Brivanta printpagina ' + [char]0x00B7 + ' Live')
        $link.Saved | Should -Be 1
        $script:Released | Should -Be 2
    }

    It 'overwrites target, arguments and description of an existing shortcut and keeps its other settings' {
        Mock Get-EdgePath { return 'C:\Edge\msedge.exe' }
        $file = Join-Path $TestDrive 'Brivanta Printen Live.lnk'
        $script:Shortcuts[$file] = [pscustomobject]@{ TargetPath = 'old'; Arguments = 'old'; Description = 'old'; WorkingDirectory = 'C:\Work'; IconLocation = 'icon.ico,0'; Saved = 0 }
        New-PrintShortcut
        $link = $script:Shortcuts[$file]
        $link.TargetPath | Should -BeExactly 'C:\Edge\msedge.exe'
        $link.WorkingDirectory | Should -BeExactly 'C:\Work'
        $link.IconLocation | Should -BeExactly 'icon.ico,0'
    }

    It 'fails without Edge and creates no COM object' {
        Mock Get-EdgePath { }
        { New-PrintShortcut } | Should -Throw -ExpectedMessage 'Edge ontbreekt voor de snelkoppeling.'
        Should -Invoke New-ComObject -Times 0
    }

    It 'releases the shell object when saving fails' {
        Mock Get-EdgePath { return 'C:\Edge\msedge.exe' }
        Mock New-ComObject {
            $shell = [pscustomobject]@{}
            $shell | Add-Member -MemberType ScriptMethod -Name CreateShortcut -Value { throw 'access denied' }
            return $shell
        }
        { New-PrintShortcut } | Should -Throw -ExpectedMessage '*access denied*'
        $script:Released | Should -Be 1
    }
}

Describe 'A press with a damaged pending-restart marker' {
    BeforeEach {
        $script:WorkRoot = $TestDrive
        $script:Busy = $false
        Set-Content -LiteralPath (Join-Path $TestDrive 'restart-required.json') -Value '{"boot":'
        Mock Save-SetupPreferences { }
        Mock Get-ComputerState { }
        Mock Update-SetupState { }
        Mock Show-MessageBox { }
    }

    It 'fails before saving anything, keeps the marker and leaves the start button usable' {
        $window = New-FakeWindow -Preferences (New-Preferences)
        Invoke-StartAction -Window $window
        Should -Invoke Save-SetupPreferences -Times 0
        Should -Invoke Get-ComputerState -Times 0
        Should -Invoke Show-MessageBox -Times 1 -ParameterFilter { $Caption -eq 'Brivanta installatie' -and $Warning }
        Get-Content -Raw -LiteralPath (Join-Path $TestDrive 'setup.log') | Should -Match 'Installatie niet afgerond: '
        Test-Path -LiteralPath (Join-Path $TestDrive 'restart-required.json') | Should -BeTrue
        $window.Start.Enabled | Should -BeTrue
        $script:Busy | Should -BeFalse
    }
}
