BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/TestHelpers.ps1

    # Takes a named lock on a thread that ends without releasing it, or tries a lock from a thread
    # other than the test's own (a lock is re-entrant on the thread that holds it).
    Add-Type -TypeDefinition @'
using System.Threading;
public static class SetupLockProbe {
    public static void Abandon(string name) {
        var thread = new Thread(() => { var mutex = new Mutex(false, name); mutex.WaitOne(); });
        thread.Start(); thread.Join();
    }
    public static bool IsFree(string name) {
        bool free = false;
        var thread = new Thread(() => {
            using (var mutex = new Mutex(false, name)) {
                try { free = mutex.WaitOne(0); } catch (AbandonedMutexException) { free = true; }
                if (free) mutex.ReleaseMutex();
            }
        });
        thread.Start(); thread.Join();
        return free;
    }
}
'@

    $script:SavedEnvironment = $Config.environment
    $script:Config.environment = 'startup-' + [guid]::NewGuid().ToString('N').Substring(0, 8)
    $script:LockName = 'Local\BrivantaVidodezazazuzSetup-' + $Config.environment
    $script:SavedVariables = @{}
    foreach ($name in @('LOCALAPPDATA', 'PROCESSOR_ARCHITECTURE', 'PROCESSOR_ARCHITEW6432')) {
        $SavedVariables[$name] = [Environment]::GetEnvironmentVariable($name)
    }
    $script:SavedProtocol = [Net.ServicePointManager]::SecurityProtocol

    function Restore-TestState {
        foreach ($name in $SavedVariables.Keys) { [Environment]::SetEnvironmentVariable($name, $SavedVariables[$name]) }
        [Net.ServicePointManager]::SecurityProtocol = $SavedProtocol
    }

    function New-StandInLock {
        param([bool]$Free)
        $lock = [pscustomobject]@{ Free = $Free; Timeout = $null; Released = 0; Disposed = 0 }
        $lock | Add-Member -MemberType ScriptMethod -Name WaitOne -Value { param($timeout) $this.Timeout = $timeout; return $this.Free }
        $lock | Add-Member -MemberType ScriptMethod -Name ReleaseMutex -Value { $this.Released++ }
        $lock | Add-Member -MemberType ScriptMethod -Name Dispose -Value { $this.Disposed++ }
        return $lock
    }
}

AfterAll {
    Restore-TestState
    $script:Config.environment = $SavedEnvironment
}

Describe 'The operating-system gate rule' {
    It 'answers <Expected> for build <Build> on <Native> (WOW64: <Wow64>)' -TestCases @(
        @{ Build = 10239; Native = 'AMD64'; Wow64 = $null; Expected = $false }
        @{ Build = 10240; Native = 'AMD64'; Wow64 = $null; Expected = $true }
        @{ Build = 22631; Native = 'x86'; Wow64 = $null; Expected = $true }
        @{ Build = 22631; Native = 'x86'; Wow64 = 'AMD64'; Expected = $true }
        @{ Build = 22631; Native = 'ARM64'; Wow64 = $null; Expected = $false }
        @{ Build = 22631; Native = 'x86'; Wow64 = 'ARM64'; Expected = $false }
        @{ Build = 22631; Native = 'arm64'; Wow64 = $null; Expected = $false }
        @{ Build = 22631; Native = $null; Wow64 = $null; Expected = $true }
        @{ Build = 22631; Native = 'ARM64EC'; Wow64 = $null; Expected = $true }
    ) {
        Test-SupportedWindows -Build $Build -ProcessorArchitecture $Native -Wow64Architecture $Wow64 | Should -Be $Expected
    }
}

Describe 'Window mode start-up' {
    BeforeEach {
        $script:TestFolder = New-WorkRoot
        [Environment]::SetEnvironmentVariable('LOCALAPPDATA', $TestFolder)
        [Environment]::SetEnvironmentVariable('PROCESSOR_ARCHITECTURE', 'AMD64')
        [Environment]::SetEnvironmentVariable('PROCESSOR_ARCHITEW6432', $null)
        $script:ExpectedRoot = Get-WorkRootPath -LocalAppData $TestFolder
        $script:WorkRoot = ''
        Mock Import-WindowLibraries { }
        Mock Get-WindowsBuildNumber { 19045 }
        Mock Show-MessageBox { }
        Mock Show-SetupWindow { 0 }
    }
    AfterEach {
        Restore-TestState
        Remove-Item -LiteralPath $TestFolder -Recurse -Force
    }

    It 'turns the computer away before creating anything when <Case>' -TestCases @(
        @{ Case = 'the build is 10239'; Build = 10239; Variable = 'PROCESSOR_ARCHITECTURE'; Value = 'AMD64' }
        @{ Case = 'PowerShell runs natively on ARM64'; Build = 22631; Variable = 'PROCESSOR_ARCHITECTURE'; Value = 'ARM64' }
        @{ Case = 'a 32-bit PowerShell runs on ARM64'; Build = 22631; Variable = 'PROCESSOR_ARCHITEW6432'; Value = 'arm64' }
    ) {
        Mock Get-WindowsBuildNumber { $Build }
        Mock New-SetupLock { throw 'no lock expected' }
        Mock Set-SecureProtocol { }
        [Environment]::SetEnvironmentVariable($Variable, $Value)
        Invoke-WindowMode | Should -Be 1
        Should -Invoke Show-MessageBox -Times 1 -Exactly -ParameterFilter {
            $Text -ceq 'Deze installatie is voor Windows 10/11 op een x86- of x64-computer.' -and $Caption -ceq 'Brivanta Ruzuvezovozur' -and -not $Warning
        }
        Should -Invoke Import-WindowLibraries -Times 1 -Exactly
        Should -Invoke Set-SecureProtocol -Times 0 -Exactly
        Should -Invoke New-SetupLock -Times 0 -Exactly
        Should -Invoke Show-SetupWindow -Times 0 -Exactly
        @(Get-ChildItem -LiteralPath $TestFolder -Force) | Should -HaveCount 0
    }

    It 'creates the work root with its cache, allows TLS 1.2 alone and shows the window under the lock' {
        [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12 -bor [Net.SecurityProtocolType]::Tls13
        $script:Inside = $null
        Mock Show-SetupWindow {
            $script:Inside = [pscustomobject]@{
                Cache    = Test-Path -LiteralPath (Join-Path $ExpectedRoot 'cache') -PathType Container
                Protocol = [Net.ServicePointManager]::SecurityProtocol
                LockFree = [SetupLockProbe]::IsFree($LockName)
            }
            return 0
        }
        Invoke-WindowMode | Should -Be 0
        $WorkRoot | Should -BeExactly $ExpectedRoot
        $Inside.Cache | Should -BeTrue
        $Inside.Protocol | Should -Be ([Net.SecurityProtocolType]::Tls12)
        $Inside.LockFree | Should -BeFalse
        [SetupLockProbe]::IsFree($LockName) | Should -BeTrue
        Should -Invoke Show-MessageBox -Times 0 -Exactly
    }

    It 'accepts a work root and cache folder that exist already' {
        $null = New-Item -ItemType Directory -Path (Join-Path $ExpectedRoot 'cache') -Force
        Invoke-WindowMode | Should -Be 0
        Should -Invoke Show-SetupWindow -Times 1 -Exactly
    }

    It 'ends with an error before any lock when the local application data folder is unknown' {
        [Environment]::SetEnvironmentVariable('LOCALAPPDATA', $null)
        Mock New-SetupLock { throw 'no lock expected' }
        { Invoke-WindowMode } | Should -Throw
        Should -Invoke New-SetupLock -Times 0 -Exactly
    }

    It 'releases and disposes of the lock when <Case>' -TestCases @(
        @{ Case = 'the window closes'; Free = $true; Window = 'return 0'; Result = 0; Released = 1 }
        @{ Case = 'the window ends early with 1'; Free = $true; Window = 'return 1'; Result = 1; Released = 1 }
        @{ Case = 'the window fails'; Free = $true; Window = 'throw "kapot"'; Result = 'kapot'; Released = 1 }
        @{ Case = 'another setup holds it'; Free = $false; Window = 'return 0'; Result = 1; Released = 0 }
    ) {
        $lock = New-StandInLock -Free $Free
        Mock New-SetupLock { $lock } -ParameterFilter { $Name -ceq $LockName }
        Mock Show-SetupWindow ([scriptblock]::Create($Window))
        if ($Result -is [string]) { { Invoke-WindowMode } | Should -Throw $Result }
        else { Invoke-WindowMode | Should -Be $Result }
        $lock.Timeout | Should -Be 0
        $lock.Released | Should -Be $Released
        $lock.Disposed | Should -Be 1
        Should -Invoke Show-SetupWindow -Times ([int]$Free) -Exactly
        $busy = if ($Free) { 0 } else { 1 }
        Should -Invoke Show-MessageBox -Times $busy -Exactly -ParameterFilter {
            $Text -ceq 'Er staat al een printcomputerinstallatie open.' -and $Caption -ceq 'Brivanta' -and -not $Warning
        }
    }

    It 'names the marker in its message and in setup.log when <Case> keeps the window from opening' -TestCases @(
        @{ Case = 'a marker cut short'; Damage = { param($path) [IO.File]::WriteAllText($path, '{"boot":"6390') } }
        @{ Case = 'an empty marker'; Damage = { param($path) [IO.File]::WriteAllText($path, '') } }
        @{ Case = 'a marker that a power loss left zero-filled'; Damage = { param($path) [IO.File]::WriteAllBytes($path, (New-Object byte[] 64)) } }
        @{ Case = 'a marker that cannot be read'; Damage = { param($path) $null = New-Item -ItemType Directory -Path $path } }
    ) {
        $null = New-Item -ItemType Directory -Path (Join-Path $ExpectedRoot 'cache') -Force
        & $Damage (Join-Path $ExpectedRoot 'restart-required.json')
        Mock Get-BootMarker { '639080325300000000' }
        # The window's own opening test, as Show-SetupWindow makes it before the window is shown.
        Mock Show-SetupWindow { $null = Test-SetupNeedsReboot; 0 }

        $failure = { Invoke-WindowMode } | Should -Throw -PassThru

        $reason = (Get-PlatformFailure -Failure $failure).Message
        $marker = Join-Path $ExpectedRoot 'restart-required.json'
        $reason | Should -BeExactly ('Het herstartbestand is beschadigd: ' + $marker + '. Herstart Windows, verwijder dit bestand en start de installatie opnieuw.')
        $lines = @(Get-Content -LiteralPath (Join-Path $ExpectedRoot 'setup.log'))
        $lines | Should -HaveCount 1
        $lines[0].Substring(20) | Should -BeExactly ('Het installatievenster kon niet worden geopend: ' + $reason)
        [SetupLockProbe]::IsFree($LockName) | Should -BeTrue
    }

    It 'takes over a lock whose owner ended without releasing it' {
        [SetupLockProbe]::Abandon($LockName)
        Invoke-WindowMode | Should -Be 0
        Should -Invoke Show-SetupWindow -Times 1 -Exactly
        Should -Invoke Show-MessageBox -Times 0 -Exactly
        [SetupLockProbe]::IsFree($LockName) | Should -BeTrue
    }
}

Describe 'Separate setup processes' {
    BeforeAll {
        $script:Executable = (Get-Process -Id $PID).Path
        $script:Leading = @()
        if ([IO.Path]::GetFileNameWithoutExtension($Executable) -eq 'dotnet') { $script:Leading = @(Join-Path $PSHOME 'pwsh.dll') }

        function Get-SetupArguments {
            param([switch]$Hold, [switch]$Worker)
            $arguments = $Leading + @('-NoLogo', '-NoProfile', '-NonInteractive', '-File', (Join-Path $PSScriptRoot 'SetupProcess.ps1'),
                '-Records', $Records, '-Environment', $Config.environment)
            if ($Hold) { $arguments += '-Hold' }
            if ($Worker) { $arguments += '-Worker' }
            return $arguments
        }

        function Invoke-SetupProcess {
            param([switch]$Worker)
            $arguments = Get-SetupArguments -Worker:$Worker
            $null = & $Executable @arguments 2>&1
            return $LASTEXITCODE
        }

        function Get-WindowRecords {
            return @(Get-ChildItem -LiteralPath $Records -Filter 'window-*' | ForEach-Object { [int]$_.Name.Substring(7) })
        }

        function Get-MessageRecords {
            $path = Join-Path $Records 'messages.txt'
            if (-not (Test-Path -LiteralPath $path)) { return @() }
            return @(Get-Content -LiteralPath $path)
        }

        # One window run holds the lock for the whole group; the tests below run in this order.
        $script:TestFolder = New-WorkRoot
        $script:Records = Join-Path $TestFolder 'records'
        $null = New-Item -ItemType Directory -Path $Records
        [Environment]::SetEnvironmentVariable('LOCALAPPDATA', (Join-Path $TestFolder 'local'))
        [Environment]::SetEnvironmentVariable('PROCESSOR_ARCHITECTURE', 'AMD64')
        $arguments = Get-SetupArguments -Hold
        $script:Holder = Start-Process -FilePath $Executable -ArgumentList $arguments -WorkingDirectory $TestFolder -PassThru `
            -RedirectStandardOutput (Join-Path $TestFolder 'holder.out') -RedirectStandardError (Join-Path $TestFolder 'holder.err')
        $deadline = [DateTime]::UtcNow.AddSeconds(120)
        while (@(Get-WindowRecords).Count -eq 0 -and -not $Holder.HasExited -and [DateTime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 100 }
    }
    AfterAll {
        if (-not $Holder.HasExited) { Stop-Process -Id $Holder.Id -Force }
        Restore-TestState
        Remove-Item -LiteralPath $TestFolder -Recurse -Force
    }

    It 'turns a second window run away while the first holds the lock' {
        Get-WindowRecords | Should -Be @($Holder.Id)
        Invoke-SetupProcess | Should -Be 1
        Get-MessageRecords | Should -Be @('Brivanta|Er staat al een printcomputerinstallatie open.')
        Get-WindowRecords | Should -Be @($Holder.Id)
        $Holder.HasExited | Should -BeFalse
    }

    It 'runs worker mode beside it without window, box, work root or lock' {
        Remove-Item -LiteralPath (Join-Path $TestFolder 'local') -Recurse -Force
        # A worker that tried the lock would be turned away with exit code 1 and a box.
        Invoke-SetupProcess -Worker | Should -Be 0
        Test-Path -LiteralPath (Join-Path $Records 'worker') | Should -BeTrue
        Get-WindowRecords | Should -Be @($Holder.Id)
        Get-MessageRecords | Should -HaveCount 1
        Test-Path -LiteralPath (Join-Path $TestFolder 'local') | Should -BeFalse
    }

    It 'lets the next window run in once the holder has been killed' {
        Stop-Process -Id $Holder.Id -Force
        $Holder.WaitForExit(30000) | Should -BeTrue
        Invoke-SetupProcess | Should -Be 0
        @(Get-WindowRecords) | Should -HaveCount 2
        Get-MessageRecords | Should -HaveCount 1
        $cache = Join-Path (Get-WorkRootPath -LocalAppData (Join-Path $TestFolder 'local')) 'cache'
        Test-Path -LiteralPath $cache -PathType Container | Should -BeTrue
    }
}
