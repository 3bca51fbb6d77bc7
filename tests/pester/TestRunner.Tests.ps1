# ./test.sh as the documents print it. Every narrow command of README.md and docs/*.md (a file, a
# name, an --only) runs with --list: the runner's own path, arguments and selection, without running
# the selected tests a second time.
BeforeDiscovery {
    $root = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../..'))
    $documents = @(Get-Item -LiteralPath (Join-Path $root 'README.md')) + @(Get-ChildItem -LiteralPath (Join-Path $root 'docs') -Filter '*.md' -File)
    $found = [ordered]@{}
    foreach ($document in $documents) {
        $text = [IO.File]::ReadAllText($document.FullName)
        # A line of a code block, without its comment, and a command in backticks up to what follows it.
        $candidates = @([regex]::Matches($text, '(?m)^(\./test\.sh [^#\r\n]*)') | ForEach-Object { $_.Groups[1].Value.Trim() }) +
            @([regex]::Matches($text, '`([^`]*test\.sh [^`]*)`') | ForEach-Object { $_.Groups[1].Value })
        foreach ($candidate in $candidates) {
            $parts = @($candidate -split ' && ')
            $at = 0
            while ($at -lt $parts.Count -and $parts[$at] -notmatch '^(\./|(\.\./)+)test\.sh ') { $at++ }
            if ($at -eq $parts.Count) { continue }
            # A whole suite is not narrow (the suites run it), and a form with words to fill in no command.
            $words = @($parts[$at].Trim() -split '\s+')
            if ($words.Count -le 2 -or @($words | Where-Object { $_ -cmatch '^[A-Z]+(\.\.\.)?$' }).Count -gt 0) { continue }
            $command = ($parts[0..$at] -join ' && ').Trim()
            if (-not $found.Contains($command)) { $found[$command] = [IO.Path]::GetRelativePath($root, $document.FullName) }
        }
    }
    $script:Documented = @(foreach ($command in $found.Keys) { @{ Command = $command; Document = $found[$command] } })
}

BeforeAll {
    $script:Root = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../..'))

    function Invoke-Bash {
        # Exit code and output (both streams) of a bash command run from the repository's root.
        param([Parameter(Mandatory)][string]$Command)
        $output = Push-Location -LiteralPath $Root -PassThru | ForEach-Object { & bash -c "$Command 2>&1" }
        $code = $LASTEXITCODE
        Pop-Location
        return [pscustomobject]@{ Code = $code; Output = (@($output) -join "`n") }
    }
}

Describe 'The commands the documents print' {
    It 'are found in README.md and docs/*.md' {
        $Documented.Count | Should -BeGreaterOrEqual 4
    }

    It '<Command> (<Document>) selects what it names' -ForEach $Documented {
        $run = Invoke-Bash "$Command --list"
        $run.Code | Should -Be 0 -Because $run.Output
        $run.Output | Should -Match '(?m)^[1-9][0-9]* (tests|cases) selected$' -Because $run.Output
    }
}

Describe 'The test runner' {
    It 'selects one row of a table by the name the run shows' {
        $run = Invoke-Bash "./test.sh pester tests/pester/Map.Tests.ps1 --name '*finds a mark out of form' --list"
        $run.Output | Should -Match '(?m)^1 tests selected$' -Because $run.Output
    }

    It 'makes <Suite> wait, saying so, while another run holds its build folder <Folder>' -ForEach @(
        @{ Suite = 'native'; Folder = 'build/native' }
        @{ Suite = 'wine'; Folder = 'build/wine-suite' }
        @{ Suite = 'win32'; Folder = 'build/win32-suite' }
    ) {
        $lockFile = Join-Path $Root "$Folder.lock"
        $null = New-Item -ItemType Directory -Path (Split-Path $lockFile) -Force
        $holder = Start-Process -FilePath 'flock' -ArgumentList @('-x', $lockFile, 'sleep', '120') -PassThru
        $output = (New-Item -ItemType File -Path (Join-Path $TestDrive "$Suite.out")).FullName
        try {
            while ((Invoke-Bash "flock -n '$lockFile' true").Code -eq 0) { Start-Sleep -Milliseconds 50 }
            $start = [Diagnostics.ProcessStartInfo]::new('bash')
            $start.ArgumentList.Add('-c')
            $start.ArgumentList.Add("bash tests/suites/$Suite.sh > '$output' 2>&1")
            $start.WorkingDirectory = $Root
            $start.Environment['TEST_RESULTS'] = $TestDrive
            $process = [Diagnostics.Process]::Start($start)
            $deadline = [DateTime]::UtcNow.AddSeconds(60)
            while (-not (Select-String -LiteralPath $output -Pattern '^waiting:' -Quiet) -and
                -not $process.HasExited -and [DateTime]::UtcNow -lt $deadline) { Start-Sleep -Milliseconds 100 }
            $waiting = -not $process.HasExited
            $process.Kill($true)
            $process.WaitForExit()
            $said = @(Get-Content -LiteralPath $output) -join "`n"
            $said | Should -Match "(?m)^waiting: another run in this checkout is using $([regex]::Escape("$Root/$Folder"))$"
            $waiting | Should -BeTrue -Because $said
        }
        finally {
            $holder.Kill($true)
        }
    }

    It 'refuses to run a command without root, in one line, and runs nothing' {
        $marker = Join-Path $TestDrive 'ran'
        $run = Invoke-Bash "setpriv --reuid=65534 --regid=65534 --clear-groups bash tests/server/with-test-network.sh touch '$marker'"
        $run.Code | Should -Be 1
        $run.Output | Should -BeExactly 'tests/server/with-test-network.sh: the test network needs root and unshare (util-linux) with ip (iproute2), for private network and mount namespaces'
        Test-Path -LiteralPath $marker | Should -BeFalse
    }
}
