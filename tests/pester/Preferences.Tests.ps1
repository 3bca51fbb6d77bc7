BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/TestHelpers.ps1

    function Write-TextFile {
        param([string]$Path, [string]$Text)
        [IO.File]::WriteAllText($Path, $Text, (New-Object System.Text.UTF8Encoding($false)))
    }

    function Get-FolderListing {
        return @(Get-ChildItem -LiteralPath $WorkRoot -Force | ForEach-Object { $_.Name } | Sort-Object)
    }
}

Describe 'Loading the saved choices' {
    BeforeEach {
        $script:WorkRoot = New-WorkRoot
        $script:PreferencesPath = Join-Path $WorkRoot 'preferences.json'
    }

    It 'gives the default record and writes nothing when <Case>' -ForEach @(
        @{ Case = 'the work root is empty'; Leftover = $null }
        @{ Case = 'only a left-over temporary file exists'; Leftover = '{"schema":1,"IncludeAnyDesk":false,"CreateShortcut":false,"SupportReady":true}' }
    ) {
        if ($Leftover) { Write-TextFile -Path "$PreferencesPath.tmp" -Text $Leftover }
        $before = Get-FolderListing

        $record = Get-SetupPreferences

        @($record.PSObject.Properties.Name) | Should -Be @('schema', 'IncludeAnyDesk', 'CreateShortcut', 'SupportReady')
        $record.schema | Should -Be 1
        $record.IncludeAnyDesk | Should -BeExactly $true
        $record.CreateShortcut | Should -BeExactly $true
        $record.SupportReady | Should -BeExactly $false
        Get-FolderListing | Should -Be $before
    }

    It 'returns a stored record in its own member order, whatever the layout' {
        Write-TextFile -Path $PreferencesPath -Text "`r`n {`"SupportReady`" :true,`n`t`"CreateShortcut`":false, `"schema`":1.0,`"IncludeAnyDesk`":true}  "

        $record = Get-SetupPreferences

        @($record.PSObject.Properties.Name) | Should -Be @('SupportReady', 'CreateShortcut', 'schema', 'IncludeAnyDesk')
        $record.SupportReady | Should -BeExactly $true
        $record.CreateShortcut | Should -BeExactly $false
        $record.IncludeAnyDesk | Should -BeExactly $true
    }

    It 'ignores a left-over temporary file beside a valid file' {
        Write-TextFile -Path $PreferencesPath -Text '{"schema":1,"IncludeAnyDesk":false,"CreateShortcut":true,"SupportReady":false}'
        Write-TextFile -Path "$PreferencesPath.tmp" -Text '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":false,"SupportReady":true}'

        $record = Get-SetupPreferences

        $record.IncludeAnyDesk | Should -BeExactly $false
        $record.SupportReady | Should -BeExactly $false
    }

    It 'refuses <Case> with the message and the full path, and leaves the file as it was' -ForEach @(
        @{ Case = 'SupportReady stored as the string "true"'; Text = '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":"true"}' }
        @{ Case = 'IncludeAnyDesk stored as null'; Text = '{"schema":1,"IncludeAnyDesk":null,"CreateShortcut":true,"SupportReady":false}' }
        @{ Case = 'CreateShortcut stored as a number'; Text = '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":1,"SupportReady":false}' }
        @{ Case = 'schema 2 with three valid booleans'; Text = '{"schema":2,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}' }
        @{ Case = 'schema stored as the string "1"'; Text = '{"schema":"1","IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}' }
        @{ Case = 'schema stored as true'; Text = '{"schema":true,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}' }
        @{ Case = 'a record without SupportReady'; Text = '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true}' }
        @{ Case = 'a record without schema'; Text = '{"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}' }
        @{ Case = 'JSON text that is a string'; Text = '"schema"' }
        @{ Case = 'JSON text that is a number'; Text = '1' }
        @{ Case = 'JSON text that is null'; Text = 'null' }
        @{ Case = 'an array holding a valid record'; Text = '[{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}]' }
        @{ Case = 'the zeros a power loss can leave'; Text = [string]::new([char]0, 64) }
        @{ Case = 'a valid record followed by zeros'; Text = '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}' + [string]::new([char]0, 8) }
    ) {
        Write-TextFile -Path $PreferencesPath -Text $Text
        # Windows PowerShell's reader refuses a NUL with a text of its own.
        Mock ConvertFrom-Json -ParameterFilter { $InputObject.IndexOf([char]0) -ge 0 } { throw 'Invalid JSON primitive: .' }

        { Get-SetupPreferences } | Should -Throw -ExpectedMessage ('De opgeslagen installatiekeuzes zijn ongeldig: ' + $PreferencesPath)

        [IO.File]::ReadAllText($PreferencesPath) | Should -BeExactly $Text
    }

    It 'fails with the parser''s own error for text that is not JSON' {
        Write-TextFile -Path $PreferencesPath -Text '{"schema":1,"IncludeAnyDesk":tru'

        { Get-SetupPreferences } | Should -Throw
        Test-Path -LiteralPath $PreferencesPath | Should -BeTrue
    }
}

Describe 'Saving the choices' {
    BeforeEach {
        $script:WorkRoot = New-WorkRoot
        $script:PreferencesPath = Join-Path $WorkRoot 'preferences.json'
    }

    It 'writes the record as indented JSON with a byte order mark and leaves no temporary file' {
        $record = Get-SetupPreferences
        $record.CreateShortcut = $false

        Save-SetupPreferences -Preferences $record

        $bytes = [IO.File]::ReadAllBytes($PreferencesPath)
        $bytes[0..2] | Should -Be @(0xEF, 0xBB, 0xBF)
        $text = [IO.File]::ReadAllText($PreferencesPath)
        $text | Should -Match '\n\s+"schema"'
        $saved = $text | ConvertFrom-Json
        @($saved.PSObject.Properties.Name) | Should -Be @('schema', 'IncludeAnyDesk', 'CreateShortcut', 'SupportReady')
        $saved.CreateShortcut | Should -BeExactly $false
        Get-FolderListing | Should -Be @('preferences.json')
        (Get-SetupPreferences).CreateShortcut | Should -BeExactly $false
    }

    It 'keeps members it does not know, nested ones whole, through a load and a save' {
        Write-TextFile -Path $PreferencesPath -Text '{"schema":1,"note":{"by":{"whom":{"name":"Anna","at":[1,2]}}},"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}'
        $record = Get-SetupPreferences
        $record.SupportReady = $true

        Save-SetupPreferences -Preferences $record

        $saved = [IO.File]::ReadAllText($PreferencesPath) | ConvertFrom-Json
        @($saved.PSObject.Properties.Name) | Should -Be @('schema', 'note', 'IncludeAnyDesk', 'CreateShortcut', 'SupportReady')
        $saved.note.by.whom.name | Should -BeExactly 'Anna'
        @($saved.note.by.whom.at) | Should -Be @(1, 2)
        $saved.SupportReady | Should -BeExactly $true
    }

    It 'keeps an unknown member nested <Levels> levels deep whole through a load and a save' -ForEach @(
        @{ Levels = 21 }
        @{ Levels = 99 }
    ) {
        # 99 levels below the member are 100 below the record: the deepest Windows PowerShell reads.
        $nested = ('{"a":' * $Levels) + '"end"' + ('}' * $Levels)
        Write-TextFile -Path $PreferencesPath -Text ('{"schema":1,"note":' + $nested + ',"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}')

        Save-SetupPreferences -Preferences (Get-SetupPreferences)

        $saved = [IO.File]::ReadAllText($PreferencesPath) | ConvertFrom-Json
        $value = $saved.note
        for ($level = 0; $level -lt $Levels; $level++) { $value = $value.a }
        $value | Should -BeExactly 'end'
    }

    It 'replaces both an earlier file and a left-over temporary file' {
        Write-TextFile -Path $PreferencesPath -Text '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}'
        Write-TextFile -Path "$PreferencesPath.tmp" -Text 'half a reco'
        $record = Get-SetupPreferences
        $record.IncludeAnyDesk = $false

        Save-SetupPreferences -Preferences $record

        Get-FolderListing | Should -Be @('preferences.json')
        (Get-SetupPreferences).IncludeAnyDesk | Should -BeExactly $false
    }

    It 'leaves the earlier file intact when the save stops after the temporary file was written' {
        $earlier = '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}'
        Write-TextFile -Path $PreferencesPath -Text $earlier
        $record = Get-SetupPreferences
        $record.SupportReady = $true
        Mock Move-ReplacingFile { throw 'Cut short.' }

        { Save-SetupPreferences -Preferences $record } | Should -Throw -ExpectedMessage 'Cut short.'

        [IO.File]::ReadAllText($PreferencesPath) | Should -BeExactly $earlier
        Get-FolderListing | Should -Be @('preferences.json')
        (Get-SetupPreferences).SupportReady | Should -BeExactly $false
    }

    It 'fails and keeps the earlier file when the temporary file cannot be written' {
        $earlier = '{"schema":1,"IncludeAnyDesk":false,"CreateShortcut":true,"SupportReady":false}'
        Write-TextFile -Path $PreferencesPath -Text $earlier
        $null = New-Item -ItemType Directory -Path "$PreferencesPath.tmp"

        { Save-SetupPreferences -Preferences (Get-SetupPreferences) } |
            Should -Throw -ExpectedMessage 'In de installatiemap staat een map met de naam preferences.json.tmp. Verwijder die map en probeer opnieuw.'

        [IO.File]::ReadAllText($PreferencesPath) | Should -BeExactly $earlier
    }

    It 'writes nothing through a link at the temporary file''s name, and replaces the link' {
        $victim = Join-Path $TestDrive ('victim-' + [guid]::NewGuid().ToString('N'))
        Write-TextFile -Path $victim -Text 'eigen inhoud'
        $null = New-Item -ItemType SymbolicLink -Path "$PreferencesPath.tmp" -Target $victim

        Save-SetupPreferences -Preferences (Get-SetupPreferences)

        [IO.File]::ReadAllText($victim) | Should -BeExactly 'eigen inhoud'
        (Get-SetupPreferences).SupportReady | Should -BeExactly $false
        Get-FolderListing | Should -Be @('preferences.json')
    }

    It 'puts the new <File> on the disk before it takes the name, so that a power loss leaves the earlier one' -TestCases @(
        @{ File = 'preferences.json'; Save = 'Save-SetupPreferences -Preferences (Get-SetupPreferences)' }
        @{ File = 'restart-required.json'; Save = 'Save-JsonFile -Path (Join-Path $WorkRoot "restart-required.json") -Record ([pscustomobject]@{ boot = "1" })' }
    ) {
        . $PSScriptRoot/WindowsModel.ps1
        $path = Join-Path $WorkRoot $File
        # A file to replace: the replace is the step a power loss must not find ahead of the data.
        Write-TextFile -Path $path -Text '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}'
        $trace = Join-Path $WorkRoot 'trace.txt'
        $child = ". '$PSScriptRoot/../../tooling/SetupScript.ps1'; `$WorkRoot = '$WorkRoot'; $Save"
        $pwsh = Get-PwshCommand
        & strace -f -qq -e trace=openat,fsync,fdatasync,rename,renameat,renameat2,link,linkat -o $trace -- $pwsh.FilePath @($pwsh.Prefix) -NoProfile -NonInteractive -Command $child
        $LASTEXITCODE | Should -Be 0

        # The calls on the temporary file, in order: created (its descriptor), flushed, renamed.
        $lines = @(Get-Content -LiteralPath $trace)
        $temporary = [regex]::Escape('"' + $path + '.tmp"')
        $created = @($lines | Select-String -Pattern ('openat\(AT_FDCWD, ' + $temporary + ', [^)]*O_CREAT[^)]*\)\s+= (\d+)'))
        $created | Should -HaveCount 1
        $descriptor = $created[0].Matches[0].Groups[1].Value
        $synced = @($lines | Select-String -Pattern ('\b(fsync|fdatasync)\(' + $descriptor + '\)\s+= 0'))
        $renamed = @($lines | Select-String -Pattern ('\b(rename|renameat2?|linkat|link)\(.*' + $temporary))
        $synced.Count | Should -BeGreaterThan 0 -Because 'the new text must be on the disk'
        $renamed | Should -HaveCount 1
        $synced[0].LineNumber | Should -BeGreaterThan $created[0].LineNumber
        $synced[0].LineNumber | Should -BeLessThan $renamed[0].LineNumber
    }
}

Describe 'Saving over a file that another program holds for a moment' {
    BeforeAll {
        # What Windows' ReplaceFile gives while a scanner holds the target without sharing delete.
        function New-HeldFailure {
            param([string]$Cause)
            switch ($Cause) {
                'a sharing violation' { return (New-Object IO.IOException('The process cannot access the file because it is being used by another process.', -2147024864)) }
                'access denied' { return (New-Object UnauthorizedAccessException('Access to the path is denied.')) }
                'a lock violation' { return (New-Object IO.IOException('The process cannot access the file because another process has locked a portion of the file.', -2147024863)) }
                'a full disk' { return (New-Object IO.IOException('There is not enough space on the disk.', -2147024784)) }
            }
        }
    }
    BeforeEach {
        $script:WorkRoot = New-WorkRoot
        $script:PreferencesPath = Join-Path $WorkRoot 'preferences.json'
        $script:Earlier = '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":false}'
        Write-TextFile -Path $PreferencesPath -Text $Earlier
        $script:Paused = New-Object System.Collections.Generic.List[int]
        Mock Wait-FileRetry { $Paused.Add($Milliseconds) }
        $script:RealReplace = ${function:Move-ReplacingFile}
    }

    It 'saves once <Cause> has passed after <Times> tries, waiting longer each time' -TestCases @(
        @{ Cause = 'a sharing violation'; Times = 1; Waits = @(10) }
        @{ Cause = 'access denied'; Times = 3; Waits = @(10, 20, 40) }
        @{ Cause = 'a lock violation'; Times = 6; Waits = @(10, 20, 40, 80, 100, 100) }
    ) {
        $script:Failing = $Times
        $script:Failure = New-HeldFailure -Cause $Cause
        Mock Move-ReplacingFile {
            if ($script:Failing-- -gt 0) { throw $Failure }
            & $RealReplace -Source $Source -Destination $Destination
        }
        $record = Get-SetupPreferences
        $record.SupportReady = $true

        Save-SetupPreferences -Preferences $record

        (Get-SetupPreferences).SupportReady | Should -BeExactly $true
        $Paused.ToArray() | Should -Be $Waits
        Get-FolderListing | Should -Be @('preferences.json')
    }

    It 'refuses naming the file when <Cause> lasts, after about two seconds of waits, and keeps the earlier file' -TestCases @(
        @{ Cause = 'a sharing violation' }
        @{ Cause = 'access denied' }
    ) {
        $script:Failure = New-HeldFailure -Cause $Cause
        Mock Move-ReplacingFile { throw $Failure }

        { Save-SetupPreferences -Preferences (Get-SetupPreferences) } |
            Should -Throw -ExpectedMessage ('Het bestand kan niet worden vervangen: ' + $PreferencesPath + '. Een ander programma houdt het vast of het is alleen-lezen.')

        ($Paused | Measure-Object -Sum).Sum | Should -Be 2000
        ($Paused | Measure-Object -Maximum).Maximum | Should -Be 100
        [IO.File]::ReadAllText($PreferencesPath) | Should -BeExactly $Earlier
        Get-FolderListing | Should -Be @('preferences.json')
    }

    It 'fails at once with the platform''s text on a cause that does not pass by waiting' {
        $script:Failure = New-HeldFailure -Cause 'a full disk'
        Mock Move-ReplacingFile { throw $Failure }

        { Save-SetupPreferences -Preferences (Get-SetupPreferences) } | Should -Throw -ExpectedMessage 'There is not enough space on the disk.'

        $Paused | Should -HaveCount 0
        [IO.File]::ReadAllText($PreferencesPath) | Should -BeExactly $Earlier
    }
}

Describe 'Saving over a read-only file of the setup''s own' {
    BeforeEach {
        $script:WorkRoot = New-WorkRoot
        $script:RunId = 'run-1'
        $script:RealReplace = ${function:Move-ReplacingFile}
        # Windows' ReplaceFile refuses a read-only destination; a rename on Linux does not.
        Mock Move-ReplacingFile {
            if ([IO.File]::Exists($Destination) -and ([IO.File]::GetAttributes($Destination) -band [IO.FileAttributes]::ReadOnly)) {
                throw (New-Object UnauthorizedAccessException("Access to the path '$Destination' is denied."))
            }
            & $RealReplace -Source $Source -Destination $Destination
        }
        Mock Wait-FileRetry { }
    }

    It 'clears the attribute of <File> and replaces it' -TestCases @(
        @{ File = 'preferences.json'; Save = { Save-SetupPreferences -Preferences ([pscustomobject]@{ schema = 1; IncludeAnyDesk = $false; CreateShortcut = $true; SupportReady = $false }) }; Holds = '"IncludeAnyDesk":\s*false' }
        @{ File = 'restart-required.json'; Save = { Save-JsonFile -Path (Join-Path $WorkRoot 'restart-required.json') -Record ([pscustomobject]@{ boot = '639080325300000000' }) }; Holds = [regex]::Escape('{"boot":"639080325300000000"}') }
        @{ File = 'result.json'; Save = { Write-ResultFile -Folder $WorkRoot -Record ([pscustomobject][ordered]@{ ok = $true; restart = $false; completed = @('net48') }) }; Holds = [regex]::Escape('{"run":"run-1","ok":true,"restart":false,"completed":["net48"]}') }
        @{ File = 'progress.json'; Save = { Write-ProgressFile -Text 'Installeren: edge' }; Holds = [regex]::Escape('{"run":"run-1","text":"Installeren: edge"}') }
    ) {
        $path = Join-Path $WorkRoot $File
        Write-TextFile -Path $path -Text '{"earlier":true}'
        [IO.File]::SetAttributes($path, [IO.FileAttributes]::ReadOnly)

        & $Save

        [IO.File]::ReadAllText($path) | Should -Match $Holds
        ([IO.File]::GetAttributes($path) -band [IO.FileAttributes]::ReadOnly) | Should -Be 0
        Get-FolderListing | Should -Be @($File)
    }
}
