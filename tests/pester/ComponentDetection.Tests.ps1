BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1

    $script:RootNames = @('ProgramFiles(x86)', 'ProgramFiles', 'LOCALAPPDATA')
    $script:SavedRoots = @{}
    foreach ($name in $RootNames) { $SavedRoots[$name] = [Environment]::GetEnvironmentVariable($name) }

    function Set-TestRoots {
        # Points the three roots at folders below the test folder; $null leaves a variable unset.
        param([hashtable]$Roots)
        foreach ($name in $RootNames) {
            $value = $null
            if ($Roots.ContainsKey($name) -and $null -ne $Roots[$name]) { $value = Join-Path $TestFolder $Roots[$name] }
            if ($Roots.ContainsKey($name) -and '' -eq $Roots[$name]) { $value = '' }
            [Environment]::SetEnvironmentVariable($name, $value)
        }
    }

    function Restore-TestRoots {
        foreach ($name in $RootNames) { [Environment]::SetEnvironmentVariable($name, $SavedRoots[$name]) }
    }

    function New-TestFile {
        param([string]$Path, [byte[]]$Bytes = [byte[]](1, 2, 3))
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $Path) -Force
        [IO.File]::WriteAllBytes($Path, $Bytes)
    }

    function Get-TestRecord {
        # A package record describing exactly these bytes.
        param([byte[]]$Bytes)
        $sha = [Security.Cryptography.SHA256]::Create()
        try { $digest = ([BitConverter]::ToString($sha.ComputeHash($Bytes)) -replace '-', '').ToLowerInvariant() }
        finally { $sha.Dispose() }
        return [pscustomobject]@{ id = 'test'; file = 'x.exe'; url = 'https://print.brivanta.example/app/tavrik_print/x.exe'; sha256 = $digest; bytes = $Bytes.Length }
    }
}

AfterAll { Restore-TestRoots }

Describe 'The .NET Framework 4.8 check' {
    It 'answers <Expected> for Release <View64> in the 64-bit view and <View32> in the 32-bit view' -TestCases @(
        @{ View64 = 528039; View32 = 528039; Expected = $false }
        @{ View64 = $null; View32 = 528040; Expected = $true }
        @{ View64 = 528039; View32 = 528040; Expected = $true }
        @{ View64 = 533320; View32 = 0; Expected = $true }
        @{ View64 = 0; View32 = $null; Expected = $false }
        @{ View64 = $null; View32 = $null; Expected = $false }
        @{ View64 = '528049'; View32 = $null; Expected = $true }
    ) {
        Mock Get-NetFrameworkRelease { $View64 } -ParameterFilter { $View -eq 'Registry64' }
        Mock Get-NetFrameworkRelease { $View32 } -ParameterFilter { $View -eq 'Registry32' }
        Get-Net48Installed | Should -Be $Expected
    }

    It 'stops at the 64-bit view once it answers' {
        Mock Get-NetFrameworkRelease { 528040 }
        Get-Net48Installed | Should -BeTrue
        Should -Invoke Get-NetFrameworkRelease -Times 1 -Exactly -ParameterFilter { $View -eq 'Registry64' }
        Should -Invoke Get-NetFrameworkRelease -Times 0 -Exactly -ParameterFilter { $View -eq 'Registry32' }
    }

    It 'raises an error for a Release value that is no 32-bit integer: <Value>' -TestCases @(
        @{ Value = 'vier punt acht' }
        @{ Value = [long]5000000000 }
    ) {
        Mock Get-NetFrameworkRelease { $Value }
        { Get-Net48Installed } | Should -Throw
    }
}

Describe 'Finding Edge and the AnyDesk folder' {
    BeforeEach {
        $script:TestFolder = Join-Path ([IO.Path]::GetTempPath()) ('detect-' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path $TestFolder
    }
    AfterEach {
        Restore-TestRoots
        Remove-Item -LiteralPath $TestFolder -Recurse -Force
    }

    It 'answers the Edge under <Expected> when files lie under <Files> and folders under <Folders>' -TestCases @(
        @{ Files = @('pf86', 'local'); Folders = @(); Expected = 'pf86'; Roots = @{ 'ProgramFiles(x86)' = 'pf86'; ProgramFiles = 'pf'; LOCALAPPDATA = 'local' } }
        @{ Files = @('pf', 'local'); Folders = @(); Expected = 'pf'; Roots = @{ 'ProgramFiles(x86)' = 'pf86'; ProgramFiles = 'pf'; LOCALAPPDATA = 'local' } }
        @{ Files = @('local'); Folders = @('pf86'); Expected = 'local'; Roots = @{ 'ProgramFiles(x86)' = 'pf86'; ProgramFiles = 'pf'; LOCALAPPDATA = 'local' } }
        @{ Files = @('pf', 'local'); Folders = @(); Expected = 'pf'; Roots = @{ 'ProgramFiles(x86)' = $null; ProgramFiles = 'pf'; LOCALAPPDATA = 'local' } }
        @{ Files = @('local'); Folders = @(); Expected = 'local'; Roots = @{ 'ProgramFiles(x86)' = ''; ProgramFiles = 'pf'; LOCALAPPDATA = 'local' } }
        @{ Files = @(); Folders = @('pf86', 'pf', 'local'); Expected = $null; Roots = @{ 'ProgramFiles(x86)' = 'pf86'; ProgramFiles = 'pf'; LOCALAPPDATA = 'local' } }
    ) {
        Set-TestRoots -Roots $Roots
        $relative = 'Microsoft\Edge\Application\msedge.exe'
        foreach ($root in $Files) { New-TestFile -Path (Join-Path (Join-Path $TestFolder $root) $relative) }
        foreach ($root in $Folders) { $null = New-Item -ItemType Directory -Path (Join-Path (Join-Path $TestFolder $root) $relative) -Force }
        $found = Get-EdgePath
        if ($null -eq $Expected) { $found | Should -BeNullOrEmpty }
        else { $found | Should -BeExactly (Join-Path (Join-Path $TestFolder $Expected) $relative) }
    }

    It 'places the AnyDesk folder under <Expected> with ProgramFiles(x86) set to "<X86>"' -TestCases @(
        @{ X86 = 'pf86'; Expected = 'pf86' }
        @{ X86 = $null; Expected = 'pf' }
        @{ X86 = ''; Expected = 'pf' }
    ) {
        Set-TestRoots -Roots @{ 'ProgramFiles(x86)' = $X86; ProgramFiles = 'pf' }
        Get-AnyDeskFolder | Should -BeExactly (Join-Path (Join-Path $TestFolder $Expected) 'AnyDesk-Orvella')
    }
}

Describe 'Finding the branded AnyDesk' {
    BeforeAll {
        $script:SavedConfig = $Config
        $script:Build = [Text.Encoding]::ASCII.GetBytes('the branded AnyDesk build')
        $script:Other = [Text.Encoding]::ASCII.GetBytes('another AnyDesk version!!')
        $script:Config = $Config | ConvertTo-Json -Depth 8 | ConvertFrom-Json
        $record = Get-TestRecord -Bytes $Build
        $script:Config.packages.anydesk.sha256 = $record.sha256
        $script:Config.packages.anydesk.bytes = $record.bytes
    }
    AfterAll { $script:Config = $SavedConfig }
    BeforeEach {
        $script:TestFolder = Join-Path ([IO.Path]::GetTempPath()) ('anydesk-' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path $TestFolder
        Set-TestRoots -Roots @{ 'ProgramFiles(x86)' = 'pf86'; ProgramFiles = 'pf' }
        $script:AnyDeskFolder = Join-Path (Join-Path $TestFolder 'pf86') 'AnyDesk-Orvella'
    }
    AfterEach {
        Restore-TestRoots
        Remove-Item -LiteralPath $TestFolder -Recurse -Force
    }

    It 'answers <Answer> for the build with a service <Name> whose command line is <Command>' -TestCases @(
        @{ Name = 'AnyDesk'; Command = '"{0}/AnyDesk.exe" --service'; Answer = 'the path' }
        @{ Name = 'anydesk_orvella'; Command = '"{0}/AnyDesk.exe" --service'; Answer = 'the path' }
        @{ Name = 'AnyDesk'; Command = 'UPPER'; Answer = 'the path' }
        @{ Name = 'AnyDesk'; Command = '"{0}-old/AnyDesk.exe" --service'; Answer = 'the path' }
        @{ Name = 'AnyDesk'; Command = 'C:\PROGRA~2\ANYDES~1\AnyDesk.exe --service'; Answer = 'nothing' }
        @{ Name = 'AnyDesk'; Command = ''; Answer = 'nothing' }
        @{ Name = 'AnyDesk'; Command = $null; Answer = 'nothing' }
        @{ Name = $null; Command = $null; Answer = 'nothing' }
    ) {
        $exe = Join-Path $AnyDeskFolder 'AnyDesk.exe'
        New-TestFile -Path $exe -Bytes $Build
        $pathName = if ('UPPER' -eq $Command) { ('"{0}/AnyDesk.exe"' -f $AnyDeskFolder).ToUpperInvariant() }
        elseif ($null -ne $Command) { $Command -f $AnyDeskFolder }
        else { $null }
        $services = if ($null -eq $Name) { @() } else { @([pscustomobject]@{ Name = $Name; PathName = $pathName }) }
        Mock Get-AnyDeskServices { $services }
        $found = Get-AnyDeskPath
        if ($Answer -eq 'the path') {
            $found | Should -BeExactly $exe
            Get-AnyDeskInstalled | Should -BeTrue
        }
        else {
            $found | Should -BeNullOrEmpty
            Get-AnyDeskInstalled | Should -BeFalse
        }
    }

    It 'does not find the build when it is <Case>' -TestCases @(
        @{ Case = 'in a subfolder'; Name = 'sub/AnyDesk.exe'; Bytes = 'Build'; Hidden = $false }
        @{ Case = 'marked hidden'; Name = '.AnyDesk.exe'; Bytes = 'Build'; Hidden = $true }
        @{ Case = 'another version'; Name = 'AnyDesk.exe'; Bytes = 'Other'; Hidden = $false }
        @{ Case = 'not an executable'; Name = 'AnyDesk.exe.bak'; Bytes = 'Build'; Hidden = $false }
    ) {
        $path = Join-Path $AnyDeskFolder $Name
        New-TestFile -Path $path -Bytes (Get-Variable -Name $Bytes -ValueOnly)
        if ($Hidden) { [IO.File]::SetAttributes($path, [IO.FileAttributes]::Hidden) }
        Mock Get-AnyDeskServices { @([pscustomobject]@{ Name = 'AnyDesk'; PathName = '"' + $AnyDeskFolder + '/AnyDesk.exe"' }) }
        Get-AnyDeskPath | Should -BeNullOrEmpty
    }

    It 'passes over a foreign executable to the build behind it' {
        New-TestFile -Path (Join-Path $AnyDeskFolder 'a-old.exe') -Bytes $Other
        New-TestFile -Path (Join-Path $AnyDeskFolder 'b-current.EXE') -Bytes $Build
        Mock Get-AnyDeskServices { @([pscustomobject]@{ Name = 'AnyDesk'; PathName = $AnyDeskFolder + '/b-current.EXE' }) }
        Get-AnyDeskPath | Should -BeExactly (Join-Path $AnyDeskFolder 'b-current.EXE')
        Should -Invoke Get-AnyDeskServices -Times 1 -Exactly
    }

    It 'asks for no service when the folder is missing or holds no matching file' -TestCases @(
        @{ Create = $false }, @{ Create = $true }
    ) {
        if ($Create) { New-TestFile -Path (Join-Path $AnyDeskFolder 'AnyDesk.exe') -Bytes $Other }
        Mock Get-AnyDeskServices { throw 'asked' }
        Get-AnyDeskPath | Should -BeNullOrEmpty
        Should -Invoke Get-AnyDeskServices -Times 0 -Exactly
    }

    It 'lets a failing service query reach the caller' {
        New-TestFile -Path (Join-Path $AnyDeskFolder 'AnyDesk.exe') -Bytes $Build
        Mock Get-AnyDeskServices { throw 'Toegang geweigerd' }
        { Get-AnyDeskPath } | Should -Throw 'Toegang geweigerd'
    }
}

Describe 'The computer state' {
    It 'is Net48 <Net48>, Edge <Edge>, AnyDesk <AnyDesk> in that order' -TestCases @(
        @{ Net48 = $true; EdgePath = 'C:\Edge\msedge.exe'; Edge = $true; AnyDesk = $false }
        @{ Net48 = $false; EdgePath = $null; Edge = $false; AnyDesk = $true }
    ) {
        Mock Get-Net48Installed { $Net48 }
        Mock Get-EdgePath { $EdgePath }
        Mock Get-AnyDeskInstalled { $AnyDesk }
        $state = Get-ComputerState
        @($state.PSObject.Properties.Name) | Should -Be @('Net48', 'Edge', 'AnyDesk')
        $state.Net48 | Should -BeExactly $Net48
        $state.Edge | Should -BeExactly $Edge
        $state.AnyDesk | Should -BeExactly $AnyDesk
    }

    It 'returns no record when a question fails' {
        Mock Get-Net48Installed { $true }
        Mock Get-EdgePath { throw 'Register onleesbaar' }
        Mock Get-AnyDeskInstalled { $true }
        { $null = Get-ComputerState } | Should -Throw 'Register onleesbaar'
        Should -Invoke Get-AnyDeskInstalled -Times 0 -Exactly
    }
}

Describe 'The print app check' {
    BeforeEach {
        $script:TestFolder = Join-Path ([IO.Path]::GetTempPath()) ('print-' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path $TestFolder
        Set-TestRoots -Roots @{ LOCALAPPDATA = 'local' }
        $script:AppFolder = Join-Path (Join-Path $TestFolder 'local') 'BrivantaPrintLive'
        $script:Marker = Join-Path $AppFolder 'active.txt'
        $script:Installer = [Text.Encoding]::ASCII.GetBytes('print app 1.2.3')
        $script:Record = Get-TestRecord -Bytes $Installer
        $script:AppPath = Join-Path $AppFolder 'versions/1.2.3/Brivanta-Afdrukapp.exe'
        New-TestFile -Path $AppPath -Bytes $Installer
    }
    AfterEach {
        Restore-TestRoots
        Remove-Item -LiteralPath $TestFolder -Recurse -Force
    }

    It 'reads a marker in <Encoding>' -TestCases @(
        @{ Encoding = 'UTF-8 without byte order mark'; Name = 'utf-8'; Bom = $false }
        @{ Encoding = 'UTF-8 with byte order mark'; Name = 'utf-8'; Bom = $true }
        @{ Encoding = 'UTF-16 LE'; Name = 'utf-16'; Bom = $true }
        @{ Encoding = 'UTF-16 BE'; Name = 'utf-16BE'; Bom = $true }
        @{ Encoding = 'UTF-32 LE'; Name = 'utf-32'; Bom = $true }
    ) {
        $encoding = [Text.Encoding]::GetEncoding($Name)
        $bytes = $encoding.GetBytes($AppPath + "`r`n")
        if ($Bom) { $bytes = $encoding.GetPreamble() + $bytes }
        [IO.File]::WriteAllBytes($Marker, $bytes)
        Test-BrivantaInstalled -Package $Record | Should -BeTrue
    }

    It 'reads a marker without byte order mark in the ANSI code page' {
        $AppPath = Join-Path $AppFolder 'versions/café/Brivanta-Afdrukapp.exe'
        New-TestFile -Path $AppPath -Bytes $Installer
        $ansi = [Text.Encoding]::GetEncoding(1252)
        Mock Get-AnsiEncoding { $ansi }
        [IO.File]::WriteAllBytes($Marker, $ansi.GetBytes($AppPath))
        Test-BrivantaInstalled -Package $Record | Should -BeTrue
    }

    It 'answers <Expected> for a marker naming <Case>' -TestCases @(
        @{ Case = 'the installed file behind blanks and line breaks'; Text = "  {0}`n`n"; Expected = $true }
        @{ Case = 'a path through "." and ".." that stays inside'; Text = '{1}/versions/9.9/../1.2.3/./Brivanta-Afdrukapp.exe'; Expected = $true }
        @{ Case = 'a file outside, reached through ".."'; Text = '{1}/versions/../outside/Brivanta-Afdrukapp.exe'; Expected = $false }
        @{ Case = 'a file in a sibling folder that begins with versions'; Text = '{1}/versions-old/Brivanta-Afdrukapp.exe'; Expected = $false }
        @{ Case = 'another version of the print app'; Text = '{1}/versions/1.0.0/Brivanta-Afdrukapp.exe'; Expected = $false }
        @{ Case = 'a file that does not exist'; Text = '{1}/versions/2.0.0/Brivanta-Afdrukapp.exe'; Expected = $false }
        @{ Case = 'a folder below versions'; Text = '{1}/versions/1.2.3'; Expected = $false }
    ) {
        foreach ($other in @('outside', 'versions-old')) { New-TestFile -Path (Join-Path $AppFolder "$other/Brivanta-Afdrukapp.exe") -Bytes $Installer }
        New-TestFile -Path (Join-Path $AppFolder 'versions/1.0.0/Brivanta-Afdrukapp.exe') -Bytes ([Text.Encoding]::ASCII.GetBytes('print app 1.0.0'))
        [IO.File]::WriteAllText($Marker, ($Text -f $AppPath, $AppFolder))
        Test-BrivantaInstalled -Package $Record | Should -Be $Expected
    }

    It 'tests the file only when the path lies in the versions folder: <Case>' -TestCases @(
        @{ Case = 'letter case differs'; Upper = $true; Tail = 'versions/1.2.3/Brivanta-Afdrukapp.exe'; Tested = 1 }
        @{ Case = 'outside'; Upper = $false; Tail = 'versions/../Brivanta-Afdrukapp.exe'; Tested = 0 }
        @{ Case = 'the versions folder itself'; Upper = $false; Tail = 'versions'; Tested = 0 }
    ) {
        Mock Test-PackageFile { $true }
        $text = Join-Path $AppFolder $Tail
        if ($Upper) { $text = $text.ToUpperInvariant() }
        [IO.File]::WriteAllText($Marker, $text)
        Test-BrivantaInstalled -Package $Record | Should -Be ($Tested -eq 1)
        Should -Invoke Test-PackageFile -Times $Tested -Exactly
    }

    It 'resolves a relative marker path against the current directory of the process' {
        $saved = [Environment]::CurrentDirectory
        try {
            [Environment]::CurrentDirectory = $AppFolder
            [IO.File]::WriteAllText($Marker, 'versions/1.2.3/Brivanta-Afdrukapp.exe')
            Test-BrivantaInstalled -Package $Record | Should -BeTrue
        }
        finally { [Environment]::CurrentDirectory = $saved }
    }

    It 'refuses a marker whose path holds <Case>, alike on every PowerShell edition' -TestCases @(
        @{ Case = 'a vertical bar'; Name = 'a|b.exe' }
        @{ Case = 'a double quote'; Name = 'a"b.exe' }
        @{ Case = 'an asterisk'; Name = 'a*.exe' }
        @{ Case = 'a question mark'; Name = 'a?.exe' }
        @{ Case = 'angle brackets'; Name = '<a>.exe' }
        @{ Case = 'a colon after the drive'; Name = 'a:b.exe' }
        @{ Case = 'a tab'; Name = "a`tb.exe" }
        @{ Case = 'a colon that a combining mark follows'; Name = "a:$([char]0x301)b.exe" }
        @{ Case = 'more than 259 characters in all'; Name = ('x' * 260) + '.exe' }
    ) {
        Mock Test-PackageFile { $true }
        [IO.File]::WriteAllText($Marker, (Join-Path $AppFolder ('versions/1.2.3/' + $Name)))

        { Test-BrivantaInstalled -Package $Record } |
            Should -Throw -ExpectedMessage ('Het bestand active.txt van de Brivanta-afdrukapp bevat geen geldig pad: ' + $Marker)
        Should -Invoke Test-PackageFile -Times 0 -Exactly
    }

    It 'lets a Windows path with its drive colon through to the full-path rule: <Text>' -TestCases @(
        @{ Text = 'C:\Users\anna\AppData\Local\BrivantaPrintLive\versions\1.2.3\a.exe'; Refused = $false }
        @{ Text = '\\server\share\versions\a.exe'; Refused = $false }
        @{ Text = 'C:\a:b.exe'; Refused = $true }
        @{ Text = ':a.exe'; Refused = $true }
        @{ Text = 'C'; Refused = $false }
        @{ Text = '\\?\C:\Users\anna\AppData\Local\BrivantaPrintLive\versions\1.2.3\a.exe'; Refused = $false }
        @{ Text = '\\?\UNC\server\share\versions\a.exe'; Refused = $false }
        @{ Text = '\\.\C:\Users\anna\AppData\Local\BrivantaPrintLive\versions\1.2.3\a.exe'; Refused = $false }
        @{ Text = '\\.\UNC\server\share\versions\a.exe'; Refused = $false }
    ) {
        Test-PathTextRefused -Text (Get-MarkerPathText -Text $Text) | Should -Be $Refused
    }

    It 'reads a device path as the path behind its prefix, as .NET Framework 4.8 does: <Text>' -TestCases @(
        @{ Text = '\\?\C:\Users\anna\a.exe'; Path = 'C:\Users\anna\a.exe' }
        @{ Text = '\\?\d:\a.exe'; Path = 'd:\a.exe' }
        @{ Text = '\\.\C:\Users\anna\a.exe'; Path = 'C:\Users\anna\a.exe' }
        @{ Text = '//./C:/Users/anna/a.exe'; Path = 'C:/Users/anna/a.exe' }
        @{ Text = '\\?\UNC\server\share\a.exe'; Path = '\\server\share\a.exe' }
        @{ Text = '\\.\unc\server\share\a.exe'; Path = '\\server\share\a.exe' }
        @{ Text = '\\.\pipe\a'; Path = '\\.\pipe\a' }
        @{ Text = '\\?\C:a.exe'; Path = '\\?\C:a.exe' }
        @{ Text = 'C:\\?\a.exe'; Path = 'C:\\?\a.exe' }
    ) {
        Get-MarkerPathText -Text $Text | Should -BeExactly $Path
    }

    It 'answers false without a marker' {
        Test-BrivantaInstalled -Package $Record | Should -BeFalse
    }

    It 'raises an error for <Case>' -TestCases @(
        @{ Case = 'an empty marker'; Text = '' }
        @{ Case = 'a marker of white space only'; Text = " `r`n`t " }
        @{ Case = 'a marker that is a folder'; Text = $null }
    ) {
        if ($null -eq $Text) { $null = New-Item -ItemType Directory -Path $Marker }
        else { [IO.File]::WriteAllText($Marker, $Text) }
        { Test-BrivantaInstalled -Package $Record } | Should -Throw
    }
}
