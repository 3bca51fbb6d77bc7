BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/WindowsModel.ps1
    . $PSScriptRoot/../winforms/WinFormsStandIn.ps1
    . $PSScriptRoot/TestHelpers.ps1

    $script:StatusText = 'Windows-onderdelen installeren. Bevestig de beheerdersvraag van Windows.'
    $script:Bom = [string][char]0xFEFF
    $script:SavedWindir = $env:WINDIR

    function Get-WorkFileText {
        param([string]$Name, [string]$Folder = $WorkRoot)
        $path = Join-Path $Folder $Name
        if (-not (Test-Path -LiteralPath $path)) { return $null }
        return [Text.Encoding]::UTF8.GetString([IO.File]::ReadAllBytes($path))
    }

    function Invoke-StandInWorkerDirectly {
        # A worker started by hand, outside the window: answers its exit code.
        param([string]$Arguments, [string]$WorkingDirectory)
        $pwsh = Get-PwshCommand
        $leading = ($pwsh.Prefix | ForEach-Object { '"' + $_ + '" ' }) -join ''
        $start = @{
            FilePath               = $pwsh.FilePath
            ArgumentList           = $leading + '-NoProfile -File "' + (Join-Path $PSScriptRoot 'WorkerStandIn.ps1') + '" ' + $Arguments
            WorkingDirectory       = $WorkingDirectory
            Wait                   = $true
            PassThru               = $true
            RedirectStandardOutput = (Get-ModelPath 'worker-out.txt')
            RedirectStandardError  = (Get-ModelPath 'worker-err.txt')
        }
        return (Start-Process @start).ExitCode
    }
}

AfterAll {
    $env:WINDIR = $SavedWindir
    Remove-Item Env:WINDOWS_MODEL -ErrorAction SilentlyContinue
}

Describe 'Installing through the elevated worker' {
    BeforeEach {
        $script:WorkRoot = Join-Path $TestDrive ('work root ' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path (Join-Path $WorkRoot 'cache')
        Initialize-WindowsModel -Path (Join-Path $TestDrive ('model ' + [guid]::NewGuid().ToString('N')))
        $script:Architecture = if ([Environment]::Is64BitOperatingSystem) { 'x64' } else { 'x86' }
        Set-StandInInstaller -Id 'net48' -Creates 'net48'
        Set-StandInInstaller -Id 'edge' -Creates 'edge'

        [WinFormsStandIn.Recorder]::Reset()
        $script:StatusLabel = New-Object System.Windows.Forms.Label
        # What the label showed each time the window handled its messages.
        $script:Shown = New-Object System.Collections.Generic.List[string]
        $label = $StatusLabel
        $shown = $Shown
        [WinFormsStandIn.Recorder]::DuringDoEvents = { $shown.Add($label.Text) }.GetNewClosure()

        Mock Start-ElevatedWorker { Start-StandInWorker -ArgumentList $ArgumentList -ScriptPath $EntryPath }
        Mock New-WorkerRunId { 'run-1' }
    }

    AfterEach {
        [WinFormsStandIn.Recorder]::Reset()
        $script:StatusLabel = $null
    }

    It 'starts the worker elevated with its command line and returns the record it wrote' {
        # Edge's installer takes a moment, so the window has a slice to show its progress text.
        Set-StandInInstaller -Id 'edge' -Creates 'edge' -Extra 'sleep 1'

        $result = Invoke-ElevatedPackages -Ids 'net48', 'edge'

        $result.ok | Should -BeTrue
        $result.restart | Should -BeFalse
        $result.completed | Should -BeExactly @('net48', 'edge')
        Get-WorkFileText 'result.json' | Should -BeExactly ($Bom + '{"run":"run-1","ok":true,"restart":false,"completed":["net48","edge"]}' + "`r`n")
        $expected = '-NoProfile -ExecutionPolicy Bypass -File "' + $EntryPath + '" -Worker -WorkRoot "' + $WorkRoot + '" -Parts "net48,edge" -RunId "run-1"'
        Should -Invoke Start-ElevatedWorker -Times 1 -Exactly -ParameterFilter {
            $FilePath -ceq (Join-Path $PSHOME 'powershell.exe') -and $ArgumentList -ceq $expected
        }
        $Shown | Should -Contain 'Installeren: edge'
        $StatusLabel.Text | Should -BeExactly 'Installeren: edge'
        # Progress texts are only shown; the worker's own lines sit between the window's.
        Get-LogTexts | Should -BeExactly @(
            $StatusText
            'Systeeminstallatie starten: net48', 'net48: Windows-code 0'
            'Systeeminstallatie starten: edge', 'edge: Windows-code 0'
        )
    }

    It 'returns the restart record with the one id completed' {
        Set-StandInInstaller -Id 'net48' -Code 3010

        $result = Invoke-ElevatedPackages -Ids 'net48', 'edge'

        $result.restart | Should -BeTrue
        $result.completed | Should -BeExactly @('net48')
        Get-WorkFileText 'result.json' | Should -BeExactly ($Bom + '{"run":"run-1","ok":true,"restart":true,"completed":["net48"]}' + "`r`n")
        Get-ModelCalls | Should -HaveCount 1
    }

    It 'fails with the worker''s message word for word when <Case>' -TestCases @(
        @{ Case = 'the signature has another publisher'; Ids = @('edge'); Installed = 0
            Message = 'Onverwachte uitgever voor edge. Er is niets gestart.'
            Prepare = { Set-Content -LiteralPath (Get-ModelPath 'signer.txt') -Value 'CN=Contoso, O=Contoso Ltd' -NoNewline } }
        @{ Case = 'the worker lacks administrator rights'; Ids = @('net48'); Installed = 0
            Message = 'Beheerdersrechten ontbreken.'
            Prepare = { Set-Content -LiteralPath (Get-ModelPath 'not-admin') -Value '' } }
        @{ Case = 'no id is passed'; Ids = @(); Installed = 0
            Message = 'Onbekend installatieonderdeel.'; Prepare = {} }
        @{ Case = 'a blank follows the comma'; Ids = @('net48', ' edge'); Installed = 1
            Message = 'Onbekend installatieonderdeel.'; Prepare = {} }
    ) {
        . $Prepare

        $failure = { Invoke-ElevatedPackages -Ids $Ids } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly $Message
        $record = [pscustomobject][ordered]@{ run = 'run-1'; ok = $false; restart = $false; message = $Message }
        Get-WorkFileText 'result.json' | Should -BeExactly ($Bom + (Get-JsonText -Record $record) + "`r`n")
        Get-ModelCalls | Should -HaveCount $Installed
    }

    It 'fails as unconfirmed when the worker ends without result.json, whatever an earlier call left' {
        Set-Content -LiteralPath (Join-Path $WorkRoot 'result.json') -Value '{"ok":true,"restart":false,"completed":["net48"]}'
        Set-Content -LiteralPath (Join-Path $WorkRoot 'progress.json') -Value '{"text":"Installeren: oud"}'
        # As if the user closed the worker's console window while .NET was installing.
        Set-StandInInstaller -Id 'net48' -Extra 'sleep 1; kill -9 $PPID'

        $failure = { Invoke-ElevatedPackages -Ids 'net48' } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly 'De systeeminstallatie is niet bevestigd. Bekijk setup.log en probeer opnieuw.'
        Join-Path $WorkRoot 'result.json' | Should -Not -Exist
        $Shown | Should -Not -Contain 'Installeren: oud'
        $StatusLabel.Text | Should -BeExactly 'Installeren: net48'
    }

    It 'starts no worker while an earlier result.json cannot be removed' {
        $stale = Join-Path $WorkRoot 'result.json'
        Set-Content -LiteralPath $stale -Value '{"ok":true,"restart":false,"completed":["net48"]}'
        & chattr +i $stale
        $LASTEXITCODE | Should -Be 0
        try {
            # Were it started, this worker would end without a record of its own.
            Mock Start-ElevatedWorker {
                $ended = [pscustomobject]@{}
                $ended | Add-Member -MemberType ScriptMethod -Name WaitForExit -Value { param($milliseconds) $true }
                return $ended
            }

            $failure = { Invoke-ElevatedPackages -Ids 'net48' } | Should -Throw -PassThru

            $failure.Exception.Message | Should -BeExactly ('Het resultaat van een eerdere installatie kan niet worden verwijderd: ' + $stale + '. Er is niets gestart.')
            Should -Invoke Start-ElevatedWorker -Times 0 -Exactly
        }
        finally {
            & chattr -i $stale
        }
    }

    It 'shows only its own run''s progress, passing over a progress.json caught half-written' {
        $steps = @(
            ': > "$WORKROOT/progress.json"; sleep 0.5'
            'printf ''\357\273\277{"run":"run-1","text":"Install'' > "$WORKROOT/progress.json"; sleep 0.5'
            # The worker of a window that was closed meanwhile.
            'printf ''\357\273\277{"run":"run-0","text":"Installeren: anydesk"}\r\n'' > "$WORKROOT/progress.json"; sleep 0.5'
            'printf ''\357\273\277{"text":"Installeren: edge"}\r\n'' > "$WORKROOT/progress.json"; sleep 0.5'
            'printf ''\357\273\277{"run":"run-1","text":"Installeren: bijna klaar"}\r\n'' > "$WORKROOT/progress.json"; sleep 0.6'
        )
        Set-StandInInstaller -Id 'net48' -Creates 'net48' -Extra ($steps -join "`n")

        $result = Invoke-ElevatedPackages -Ids 'net48'

        $result.completed | Should -BeExactly @('net48')
        $Shown | Where-Object { $_ -notin @($StatusText, 'Installeren: net48', 'Installeren: bijna klaar') } | Should -BeNullOrEmpty
        $StatusLabel.Text | Should -BeExactly 'Installeren: bijna klaar'
    }

    It 'lets a second worker of the same work root start no installer while the first still runs' {
        # The first worker belongs to a window that was closed while .NET was installing.
        Set-StandInInstaller -Id 'net48' -Creates 'net48' -Extra 'while [ ! -e "$WINDOWS_MODEL/release" ]; do sleep 0.1; done'
        $arguments = Get-WorkerArguments -ScriptPath $EntryPath -WorkRoot $WorkRoot -Ids 'net48' -RunId 'run-0'
        $first = Start-StandInWorker -ArgumentList $arguments -ScriptPath $EntryPath
        try {
            $clock = [Diagnostics.Stopwatch]::StartNew()
            while (@(Get-ModelCalls).Count -eq 0 -and -not $first.HasExited -and $clock.Elapsed.TotalSeconds -lt 120) {
                Start-Sleep -Milliseconds 100
            }
            @(Get-ModelCalls).Count | Should -Be 1

            $failure = { Invoke-ElevatedPackages -Ids 'edge' } | Should -Throw -PassThru

            $failure.Exception.Message | Should -BeExactly 'Er loopt nog een eerdere systeeminstallatie voor deze installatiemap. Er is niets gestart; wacht tot die klaar is en probeer opnieuw.'
            @(Get-ModelCalls).Count | Should -Be 1
        }
        finally {
            Set-Content -LiteralPath (Get-ModelPath 'release') -Value ''
            $first.WaitForExit()
        }
        # Once the first has ended, the next worker installs.
        (Invoke-ElevatedPackages -Ids 'edge').completed | Should -BeExactly @('edge')
    }

    It 'hands a refused elevation on unchanged, with nothing installed and neither file left' {
        Set-Content -LiteralPath (Join-Path $WorkRoot 'result.json') -Value '{"ok":true,"restart":false,"completed":[]}'
        Set-Content -LiteralPath (Join-Path $WorkRoot 'progress.json') -Value '{"text":"Installeren: oud"}'
        $refusal = 'This command cannot be run due to the error: The operation was canceled by the user.'
        Mock Start-ElevatedWorker { throw (New-Object InvalidOperationException($refusal)) }

        $failure = { Invoke-ElevatedPackages -Ids 'net48' } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly $refusal
        Join-Path $WorkRoot 'result.json' | Should -Not -Exist
        Join-Path $WorkRoot 'progress.json' | Should -Not -Exist
        Get-ModelCalls | Should -BeNullOrEmpty
        $StatusLabel.Text | Should -BeExactly $StatusText
    }

    It 'fails as unconfirmed when result.json holds <Case>' -TestCases @(
        @{ Case = 'ok as the text "false"'; Text = '{"run":"run-1","ok":"false","restart":false,"completed":["net48"]}' }
        @{ Case = 'ok as the number 1'; Text = '{"run":"run-1","ok":1,"restart":false,"completed":["net48"]}' }
        @{ Case = 'no ok'; Text = '{"run":"run-1","restart":false,"completed":["net48"]}' }
        @{ Case = 'restart as the text "true"'; Text = '{"run":"run-1","ok":true,"restart":"true","completed":["net48"]}' }
        @{ Case = 'no restart'; Text = '{"run":"run-1","ok":true,"completed":["net48"]}' }
        @{ Case = 'completed as text'; Text = '{"run":"run-1","ok":true,"restart":false,"completed":"net48"}' }
        @{ Case = 'no completed list on success'; Text = '{"run":"run-1","ok":true,"restart":false}' }
        @{ Case = 'a list of other things than ids'; Text = '{"run":"run-1","ok":true,"restart":false,"completed":[{"id":"net48"}]}' }
        @{ Case = 'a failure without a message'; Text = '{"run":"run-1","ok":false,"restart":false}' }
        @{ Case = 'a failure whose message is no text'; Text = '{"run":"run-1","ok":false,"restart":false,"message":["Beheerdersrechten ontbreken."]}' }
        @{ Case = 'a list holding a good record'; Text = '[{"run":"run-1","ok":true,"restart":false,"completed":["net48"]}]' }
        @{ Case = 'the record of another run'; Text = '{"run":"run-0","ok":true,"restart":false,"completed":["anydesk"]}' }
        @{ Case = 'a record without its run'; Text = '{"ok":true,"restart":false,"completed":["net48"]}' }
        @{ Case = 'a run that is no text'; Text = '{"run":["run-1"],"ok":true,"restart":false,"completed":["net48"]}' }
        @{ Case = 'the zeros a power loss can leave'; Text = [string]::new([char]0, 64) }
        @{ Case = 'a good record followed by zeros'; Text = '{"run":"run-1","ok":true,"restart":false,"completed":["net48"]}' + [string]::new([char]0, 8) }
    ) {
        # Windows PowerShell's reader refuses a NUL with a text of its own.
        Mock ConvertFrom-Json -ParameterFilter { $InputObject.IndexOf([char]0) -ge 0 } { throw 'Invalid JSON primitive: .' }
        # A worker that has already ended, leaving this record (or another run's worker wrote it after).
        $script:ResultText = $Text
        Mock Start-ElevatedWorker {
            [IO.File]::WriteAllText((Join-Path $WorkRoot 'result.json'), $ResultText)
            $ended = [pscustomobject]@{}
            $ended | Add-Member -MemberType ScriptMethod -Name WaitForExit -Value { param($milliseconds) $true }
            return $ended
        }

        $failure = { Invoke-ElevatedPackages -Ids 'net48' } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly 'De systeeminstallatie is niet bevestigd. Bekijk setup.log en probeer opnieuw.'
    }

    It 'hands on a result.json that does not parse as the platform words it' {
        # The worker died while it wrote its record.
        Set-StandInInstaller -Id 'net48' -Creates 'net48' -Extra 'printf ''{"ok":tru'' > "$WORKROOT/result.json"; kill -9 $PPID'

        $failure = { Invoke-ElevatedPackages -Ids 'net48' } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeLike '*JSON*'
    }
}

Describe 'Reading the worker''s progress' {
    BeforeEach {
        $script:ProgressPath = Join-Path $TestDrive ('progress ' + [guid]::NewGuid().ToString('N') + '.json')
    }

    It 'answers the text of <Case>' -TestCases @(
        @{ Case = 'a whole record'; Text = $Bom + '{"run":"run-1","text":"Installeren: edge"}' + "`r`n"; Expected = 'Installeren: edge' }
        @{ Case = 'a record without byte order mark'; Text = '{"run":"run-1","text":"Installeren: één"}'; Expected = 'Installeren: één' }
    ) {
        [IO.File]::WriteAllText($ProgressPath, $Text, (New-Object System.Text.UTF8Encoding($false)))

        Get-ProgressText -Path $ProgressPath -RunId 'run-1' | Should -BeExactly $Expected
    }

    It 'answers nothing, without an error, for <Case>' -TestCases @(
        @{ Case = 'a missing file'; Text = $null }
        @{ Case = 'an emptied file'; Text = '' }
        @{ Case = 'a half-written file'; Text = $Bom + '{"text":"Install' }
        @{ Case = 'a record without text'; Text = '{"run":"run-1","ok":true}' }
        @{ Case = 'a text that is no string'; Text = '{"run":"run-1","text":["a"]}' }
        @{ Case = 'another run''s record'; Text = '{"run":"run-0","text":"Installeren: anydesk"}' }
        @{ Case = 'a record without its run'; Text = '{"text":"Installeren: anydesk"}' }
        @{ Case = 'a run that differs only in case'; Text = '{"run":"RUN-1","text":"Installeren: anydesk"}' }
    ) {
        if ($null -ne $Text) { [IO.File]::WriteAllText($ProgressPath, $Text, (New-Object System.Text.UTF8Encoding($false))) }

        $answer = Get-ProgressText -Path $ProgressPath -RunId 'run-1'

        $null -eq $answer | Should -BeTrue
    }

    It 'lets the worker write and replace the file while it reads' {
        [IO.File]::WriteAllText($ProgressPath, '{"run":"run-1","text":"Installeren: net48"}')
        $script:Opened = New-Object System.Collections.Generic.List[object]
        Mock New-Object -ParameterFilter { $TypeName -eq 'System.IO.FileStream' } {
            $script:Opened.Add($ArgumentList)
            [IO.FileStream]::new($ArgumentList[0], $ArgumentList[1], $ArgumentList[2], $ArgumentList[3])
        }

        Get-ProgressText -Path $ProgressPath -RunId 'run-1' | Should -BeExactly 'Installeren: net48'

        $Opened | Should -HaveCount 1
        $Opened[0][2] | Should -Be ([IO.FileAccess]::Read)
        $Opened[0][3] | Should -Be ([IO.FileShare]::ReadWrite -bor [IO.FileShare]::Delete)
    }
}

Describe 'A worker started by hand' {
    BeforeEach {
        Initialize-WindowsModel -Path (Join-Path $TestDrive ('model ' + [guid]::NewGuid().ToString('N')))
        $script:Here = Join-Path $TestDrive ('start ' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path $Here
    }

    It 'ends with exit code 1 and writes no result.json when <Case>' -TestCases @(
        @{ Case = 'no work root is given'; Arguments = '-Worker -Parts "net48"' }
        @{ Case = 'the work root does not exist'; Arguments = '-Worker -WorkRoot "missing" -Parts "net48"' }
    ) {
        Invoke-StandInWorkerDirectly -Arguments $Arguments -WorkingDirectory $Here | Should -Be 1

        Get-ChildItem -LiteralPath $Here -Recurse | Should -BeNullOrEmpty
    }

    It 'writes nothing through a link at <Link>: removes the link and says so in its record' -TestCases @(
        @{ Link = 'result.json' }
        @{ Link = 'setup.log' }
        @{ Link = 'progress.json' }
        @{ Link = 'edge-install.log' }
    ) {
        $script:WorkRoot = Join-Path $Here 'work'
        $null = New-Item -ItemType Directory -Path (Join-Path $WorkRoot 'cache')
        Set-StandInInstaller -Id 'net48' -Creates 'net48'
        # A file only an administrator may change, which the user's link points at.
        $victim = Join-Path $Here 'victim.txt'
        Set-Content -LiteralPath $victim -Value 'eigen inhoud' -NoNewline
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $WorkRoot $Link) -Target $victim

        Invoke-StandInWorkerDirectly -Arguments '-Worker -WorkRoot "work" -Parts "net48"' -WorkingDirectory $Here | Should -Be 1

        Get-Content -Raw -LiteralPath $victim | Should -BeExactly 'eigen inhoud'
        (Get-Item -LiteralPath (Join-Path $WorkRoot 'result.json')).LinkType | Should -BeNullOrEmpty
        @(Get-ChildItem -LiteralPath $WorkRoot -Force | Where-Object { $_.LinkType }) | Should -HaveCount 0
        $message = 'In de installatiemap stond een koppeling in plaats van ' + $Link + '. De koppeling is verwijderd; er is niets gestart. Probeer opnieuw.'
        Get-WorkFileText 'result.json' | Should -BeExactly ($Bom + (Get-JsonText -Record ([pscustomobject][ordered]@{ run = ''; ok = $false; restart = $false; message = $message })) + "`r`n")
        Get-ModelCalls | Should -BeNullOrEmpty
    }

    It 'refuses a link at <Case> and writes nothing into the folder it points to' -TestCases @(
        @{ Case = 'the work root'; Depth = 0 }
        @{ Case = 'the setup''s folder above the work root'; Depth = 1 }
    ) {
        # The work root as the window passes it: <local application data>\<setup folder>\<environment>.
        $relative = 'local/' + $WorkRootFolderName + '/live'
        $linked = Join-Path $Here $relative
        for ($up = 0; $up -lt $Depth; $up++) { $linked = Split-Path -Parent $linked }
        $elsewhere = Join-Path $Here 'elsewhere'
        $reached = $elsewhere + (Join-Path $Here $relative).Substring($linked.Length)
        $null = New-Item -ItemType Directory -Path (Join-Path $reached 'cache')
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $linked) -Force
        $null = New-Item -ItemType SymbolicLink -Path $linked -Target $elsewhere
        # A link there that the worker would remove, and the file it points to.
        $victim = Join-Path $Here 'victim.txt'
        Set-Content -LiteralPath $victim -Value 'eigen inhoud' -NoNewline
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $reached 'setup.log') -Target $victim

        Invoke-StandInWorkerDirectly -Arguments ('-Worker -WorkRoot "' + $relative + '" -Parts "net48"') -WorkingDirectory $Here | Should -Be 1

        @(Get-ChildItem -LiteralPath $elsewhere -Recurse -File | Where-Object { -not $_.LinkType }) | Should -HaveCount 0
        (Get-Item -LiteralPath (Join-Path $reached 'setup.log')).LinkType | Should -Be 'SymbolicLink'
        Get-Content -Raw -LiteralPath $victim | Should -BeExactly 'eigen inhoud'
        Get-ModelCalls | Should -BeNullOrEmpty
    }

    It 'names the cause in setup.log when a folder named result.json.tmp keeps it from answering' {
        $script:WorkRoot = Join-Path $Here 'work'
        $null = New-Item -ItemType Directory -Path (Join-Path $WorkRoot 'result.json.tmp')
        Set-Content -LiteralPath (Get-ModelPath 'not-admin') -Value ''

        Invoke-StandInWorkerDirectly -Arguments '-Worker -WorkRoot "work" -Parts "net48"' -WorkingDirectory $Here | Should -Be 1

        Test-Path -LiteralPath (Join-Path $WorkRoot 'result.json') | Should -BeFalse
        Get-LogTexts | Should -Be @('Het resultaat van de systeeminstallatie kon niet worden opgeslagen: In de installatiemap staat een map met de naam result.json.tmp. Verwijder die map en probeer opnieuw.')
    }

    It 'ends with exit code 1 and records the failure when it is not elevated' {
        $null = New-Item -ItemType Directory -Path (Join-Path $Here 'work')
        Set-Content -LiteralPath (Get-ModelPath 'not-admin') -Value ''

        # A relative work root is made a full path before anything is written into it.
        Invoke-StandInWorkerDirectly -Arguments '-Worker -WorkRoot "work" -Parts "net48"' -WorkingDirectory $Here | Should -Be 1

        Get-WorkFileText 'result.json' -Folder (Join-Path $Here 'work') |
            Should -BeExactly ($Bom + '{"run":"","ok":false,"restart":false,"message":"Beheerdersrechten ontbreken."}' + "`r`n")
    }
}

Describe 'Clearing an earlier answer in a window that cannot answer a prompt' {
    BeforeEach {
        $script:Records = Join-Path $TestDrive ('clearing ' + [guid]::NewGuid().ToString('N'))
        $script:WorkRoot = Join-Path $Records 'work'
        $null = New-Item -ItemType Directory -Path $WorkRoot
        # Someone's folder with content, which nothing of the setup may touch.
        $script:Kept = Join-Path $Records 'kept'
        $null = New-Item -ItemType Directory -Path (Join-Path $Kept 'inner')
        Set-Content -LiteralPath (Join-Path $Kept 'inner/file.txt') -Value 'eigen inhoud'
    }

    It 'refuses with its own message, starting nothing, when <Name> is a folder with content' -TestCases @(
        @{ Name = 'result.json' }
        @{ Name = 'progress.json' }
    ) {
        Move-Item -LiteralPath $Kept -Destination (Join-Path $WorkRoot $Name)
        $pwsh = Get-PwshCommand
        $arguments = $pwsh.Prefix + @('-NoProfile', '-NonInteractive', '-File', (Join-Path $PSScriptRoot 'ClearingWithoutConsole.ps1'), '-Records', $Records)

        & $pwsh.FilePath @arguments

        $path = Join-Path $WorkRoot $Name
        Get-Content -Raw -LiteralPath (Join-Path $Records 'outcome.txt') |
            Should -BeExactly ('Het resultaat van een eerdere installatie kan niet worden verwijderd: ' + $path + '. Er is niets gestart.')
        Join-Path $path 'inner/file.txt' | Should -Exist
        Join-Path $Records 'started' | Should -Not -Exist
    }

    It 'removes a folder link at <Name> as a link and starts the worker' -TestCases @(
        @{ Name = 'result.json' }
        @{ Name = 'progress.json' }
    ) {
        $null = New-Item -ItemType SymbolicLink -Path (Join-Path $WorkRoot $Name) -Target $Kept
        $pwsh = Get-PwshCommand
        $arguments = $pwsh.Prefix + @('-NoProfile', '-NonInteractive', '-File', (Join-Path $PSScriptRoot 'ClearingWithoutConsole.ps1'), '-Records', $Records)

        & $pwsh.FilePath @arguments

        Get-Content -Raw -LiteralPath (Join-Path $Records 'outcome.txt') |
            Should -BeExactly 'De systeeminstallatie is niet bevestigd. Bekijk setup.log en probeer opnieuw.'
        Join-Path $Records 'started' | Should -Exist
        Test-LinkPath -Path (Join-Path $WorkRoot $Name) | Should -BeFalse
        Join-Path $Kept 'inner/file.txt' | Should -Exist
    }
}
