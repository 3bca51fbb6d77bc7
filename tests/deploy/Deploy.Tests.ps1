# The deployment kit end to end: deploy.sh in a throw-away git copy of the repository, against the HTTPS
# test server, with real programs and real MSI files (wixl) signed at run time by throw-away signers
# whose subjects carry the accepted organisation names. Run through tests/suites/deploy.sh (which
# provides the test network).

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot '../server/TestServer.psm1') -Force
    $script:Root = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../..'))
    $script:Temp = Join-Path ([IO.Path]::GetTempPath()) ('brivanta-deploy-test-' + [Guid]::NewGuid().ToString('N'))
    $script:Keys = Join-Path $Temp 'keys'
    $script:Files = Join-Path $Temp 'files'
    $script:Repo = Join-Path $Temp 'repo'
    # Every deploy's work folders and locks in folders of this run, so that what a deploy leaves
    # behind shows here (and deploys of other runs on the machine do not).
    $env:TMPDIR = Join-Path $Temp 'tmp'
    $env:XDG_RUNTIME_DIR = Join-Path $Temp 'run'
    $null = New-Item -ItemType Directory -Path $Keys, $Files, $Repo, $env:TMPDIR, $env:XDG_RUNTIME_DIR -Force

    function Invoke-Bash { param([string]$Command) & bash -c $Command; if ($LASTEXITCODE -ne 0) { throw "failed: $Command" } }

    # Tracked and new files as they are in the working tree, committed in a repository of their own,
    # so `git status` shows whatever a deploy leaves behind.
    Invoke-Bash ("cd '$Root' && git ls-files -z --cached --others --exclude-standard | " +
        "tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C '$Repo'")
    Invoke-Bash ("cd '$Repo' && git init -q && git add -A && " +
        "git -c user.name=test -c user.email=test@invalid commit -qm copy")
    $script:ScriptPath = Join-Path $Repo 'setup-script/Installeren.ps1'
    $script:Tracked = [IO.File]::ReadAllBytes($ScriptPath)

    $script:SignerTool = Join-Path $Root 'tests/lib/test-signer.sh'
    Invoke-Bash "bash '$SignerTool' signer '$Keys' microsoft '/C=US/O=Microsoft Corporation/CN=Microsoft Corporation'"
    Invoke-Bash "bash '$SignerTool' signer '$Keys' anydesk '/C=DE/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH'"
    Invoke-Bash "bash '$SignerTool' signer '$Keys' publisher '/C=NL/O=Brivanta Test Publisher/CN=Brivanta Test Publisher'"

    # The programs and MSI files to sign, built from tests/standins.
    $script:Fixtures = Join-Path $Temp 'fixtures'
    Invoke-Bash "bash '$Root/tests/standins/build.sh' kit-fixtures '$Fixtures'"

    function New-SignedFile {
        # A small Windows program, distinct per tag (1, 4 or 5), signed by the named test signer.
        param([string]$Name, [string]$Signer, [int]$Tag)
        $path = Join-Path $Files $Name
        Invoke-Bash "bash '$SignerTool' sign '$Keys' $Signer '$Fixtures/tag$Tag.exe' '$path'"
        return $path
    }

    function New-SignedMsi {
        # A real Windows Installer database for the platform, signed by the named test signer.
        param([string]$Name, [string]$Signer, [ValidateSet('x86', 'x64')][string]$Platform)
        $path = Join-Path $Files $Name
        Invoke-Bash "bash '$SignerTool' sign '$Keys' $Signer '$Fixtures/edge-$Platform.msi' '$path'"
        return $path
    }
    $script:AnyDesk = New-SignedFile -Name 'AnyDesk_Orvella.exe' -Signer anydesk -Tag 1
    $script:EdgeX86 = New-SignedMsi -Name 'MicrosoftEdgeEnterpriseX86.msi' -Signer microsoft -Platform x86
    $script:EdgeX64 = New-SignedMsi -Name 'MicrosoftEdgeEnterpriseX64.msi' -Signer microsoft -Platform x64
    $script:Net48 = New-SignedFile -Name 'NDP48-x86-x64-AllOS-ENU.exe' -Signer microsoft -Tag 4
    $script:PrintApp = Join-Path $Files 'Brivanta-Afdrukapp-Live-1.2.3.exe'
    [IO.File]::WriteAllBytes($PrintApp, [byte[]](1..5000 | ForEach-Object { $_ % 251 }))

    $script:Server = Start-TestServer
    $script:Origin = $Server.Origin
    $script:Vendor = 'https://' + $Server.VendorHost + '/app/tavrik_print/'
    # The vendor's addresses serve the files given locally, as the kit compares them.
    Copy-Item -LiteralPath $EdgeX86, $EdgeX64 -Destination $Server.Files

    function Start-Deploy {
        # deploy.sh in the copy as a process of its own, started in the current location, its standard
        # output and error going to files of this run: independent runs may overlap.
        param([string[]]$Arguments, [hashtable]$Environment = @{})
        $stem = Join-Path $Temp ('run-' + [Guid]::NewGuid().ToString('N'))
        $start = [Diagnostics.ProcessStartInfo]::new('bash')
        $start.WorkingDirectory = (Get-Location).ProviderPath
        foreach ($name in $Environment.Keys) { $start.Environment[$name] = $Environment[$name] }
        foreach ($argument in @('-c', 'out=$1 err=$2; shift 2; exec bash "$@" > "$out" 2> "$err"', 'run',
                "$stem.out", "$stem.err", (Join-Path $Repo 'deploy.sh')) + $Arguments) { $start.ArgumentList.Add($argument) }
        return [pscustomobject]@{ Process = [Diagnostics.Process]::Start($start); Stem = $stem }
    }

    function Wait-Deploy {
        # The started run's exit code, standard output and standard error, once it has ended; a run
        # still going after the given seconds is ended with its children (exit code 'killed').
        param([Parameter(Mandatory)]$Started, [int]$Seconds = -1)
        $ended = $Started.Process.WaitForExit([Math]::Max(-1, $Seconds * 1000))
        if (-not $ended) { $Started.Process.Kill($true) }
        $Started.Process.WaitForExit()
        $code = if ($ended) { $Started.Process.ExitCode } else { 'killed' }
        $Started.Process.Dispose()
        return [pscustomobject]@{
            Code   = $code
            Output = @(Get-Content -LiteralPath "$($Started.Stem).out") -join "`n"
            Errors = (Get-Content -LiteralPath "$($Started.Stem).err" -Raw) + ''
        }
    }

    function Wait-DeployStage {
        # Until the started run has made a file matching the pattern (a stage of its work).
        param([Parameter(Mandatory)]$Started, [Parameter(Mandatory)][string]$Pattern, [int]$Milliseconds = 100)
        $deadline = [DateTime]::UtcNow.AddSeconds(120)
        # Get-ChildItem -Force: Test-Path's wildcards pass over hidden names.
        while (@(Get-ChildItem -Path $Pattern -Force -ErrorAction SilentlyContinue).Count -eq 0) {
            if ([DateTime]::UtcNow -gt $deadline -or $Started.Process.HasExited) { throw "the deploy did not reach $Pattern" }
            Start-Sleep -Milliseconds $Milliseconds
        }
    }

    function Invoke-Deploy {
        # deploy.sh in the copy: exit code, standard output and standard error.
        return Wait-Deploy (Start-Deploy -Arguments $args)
    }

    function Invoke-DeploysSideBySide {
        # Independent deploys (name -> arguments), a few running at a time, the next started as soon as
        # one ends: all at once would load the two cores far beyond what a maintainer's run meets, and
        # the kit's answer limits with them. Returns each run by name; one still going after the given
        # seconds is ended.
        param([Parameter(Mandatory)][Collections.Specialized.OrderedDictionary]$Arguments, [int]$Seconds = -1)
        $limit = 2 * [Environment]::ProcessorCount
        $pending = [Collections.Generic.Queue[string]]::new([string[]]@($Arguments.Keys))
        $running = [Collections.Generic.List[object]]::new()
        $runs = @{}
        while ($pending.Count -gt 0 -or $running.Count -gt 0) {
            while ($pending.Count -gt 0 -and $running.Count -lt $limit) {
                $name = $pending.Dequeue()
                $running.Add([pscustomobject]@{ Name = $name; Started = (Start-Deploy -Arguments $Arguments[$name]); Clock = [Diagnostics.Stopwatch]::StartNew() })
            }
            $ended = @($running | Where-Object { $_.Started.Process.HasExited -or ($Seconds -ge 0 -and $_.Clock.Elapsed.TotalSeconds -ge $Seconds) })
            foreach ($run in $ended) {
                $runs[$run.Name] = Wait-Deploy $run.Started -Seconds 0
                $null = $running.Remove($run)
            }
            if ($ended.Count -eq 0) { Start-Sleep -Milliseconds 100 }
        }
        return $runs
    }

    function Invoke-DeployTable {
        # Each case's deploy (the usual options with the case's changes; Resolve turns a change's text
        # into its value), by case name. The cases are independent, so they run side by side, each with
        # a release folder of its own under dist/: with one folder the folder lock would refuse all but one.
        # A case with arguments instead of a change runs with exactly those.
        param([Parameter(Mandatory)][object[]]$Cases, [Parameter(Mandatory)][scriptblock]$Resolve, [int]$Seconds = -1)
        $planned = [ordered]@{}
        foreach ($case in $Cases) {
            if ($case.ContainsKey('arguments')) {
                $planned[$case.case] = @($case.arguments | ForEach-Object { & $Resolve $_ })
                continue
            }
            $arguments = [Collections.Generic.List[string]]$Deploy
            foreach ($option in $case.change.Keys) {
                $value = & $Resolve $case.change[$option]
                $at = $arguments.IndexOf($option)
                if ($at -ge 0) { $arguments[$at + 1] = $value } else { $arguments.Add($option); $arguments.Add($value) }
            }
            if (-not $case.change.ContainsKey('--out')) { $arguments.Add('--out'); $arguments.Add((Join-Path $Repo "dist/case-$($planned.Count)")) }
            $planned[$case.case] = [string[]]$arguments
        }
        return Invoke-DeploysSideBySide -Arguments $planned -Seconds $Seconds
    }

    function Assert-RefusedWithNothingWritten {
        # One refusal line on standard error (beside any download progress), exit code 1, and the
        # repository as it was.
        param([Parameter(Mandatory)]$Run, [Parameter(Mandatory)][string]$Message)
        $Run.Code | Should -Be 1
        $said = @($Run.Errors.Split("`n") | Where-Object { $_ -like 'deploy:*' })
        $said | Should -HaveCount 1
        $said[0] | Should -BeLike "deploy: refused: $Message"
        Get-GitStatus | Should -BeNullOrEmpty
        Test-Path -LiteralPath (Join-Path $Repo 'dist') | Should -BeFalse
    }

    function Get-Sha256 { param([string]$Path) (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash.ToLowerInvariant() }
    function Get-Sha256Text { param([string]$Text) [Convert]::ToHexString([Security.Cryptography.SHA256]::HashData([Text.Encoding]::UTF8.GetBytes($Text))).ToLowerInvariant() }

    function Get-TreeDigests {
        # Every file under the folder with its digest, for "left byte-identical".
        param([string]$Path)
        return @(Get-ChildItem -LiteralPath $Path -Recurse -File -Force | Sort-Object FullName |
                ForEach-Object { $_.FullName.Substring($Path.Length) + ' ' + (Get-Sha256 $_.FullName) }) -join "`n"
    }

    function Get-GitStatus { (& git -C $Repo status --porcelain --untracked-files=all) -join "`n" }

    # Debian's python3 by its path, the one the kit starts (a version manager's shim on PATH is slow to start).
    $script:Python = '/usr/bin/python3'

    function Get-CatalogLine {
        # Through the one reader of the catalog line, as the kit and the build read it.
        param([string]$Path)
        return (& $Python (Join-Path $Root 'tooling/catalog_line.py') get $Path) -join ''
    }

    function Set-EntryText {
        # The catalog line with one entry's address, digest and size replaced in place (they stand
        # together in that order), to compare the kit's output against.
        param([string]$Line, $Entry, [string]$Url, [string]$Sha256, [long]$Bytes)
        $old = '"url":"' + $Entry.url + '","sha256":"' + $Entry.sha256 + '","bytes":' + $Entry.bytes
        $Line.IndexOf($old) | Should -BeGreaterOrEqual 0
        return $Line.Replace($old, '"url":"' + $Url + '","sha256":"' + $Sha256 + '","bytes":' + $Bytes)
    }

    function Test-Contains {
        # Whether the bytes hold the sequence.
        param([byte[]]$Bytes, [byte[]]$Sequence)
        $text = [Text.Encoding]::Latin1.GetString($Bytes)
        return $text.Contains([Text.Encoding]::Latin1.GetString($Sequence))
    }

    $script:Deploy = @('--origin', $Origin, '--anydesk', $AnyDesk, '--edge-x86', ($Vendor + 'MicrosoftEdgeEnterpriseX86.msi'),
        '--edge-x64', ($Vendor + 'MicrosoftEdgeEnterpriseX64.msi'), '--edge-x64-file', $EdgeX64)
    $script:ExeName = 'Brivanta-Ruzuvezovozur-Setup.exe'
}

AfterAll {
    if (Get-Variable -Name Server -Scope Script -ErrorAction SilentlyContinue) { Stop-TestServer -Server $Server }
    Remove-Item -LiteralPath $Temp -Recurse -Force -ErrorAction SilentlyContinue
}

Describe 'deploy.sh usage' {
    It 'prints the usage for <case>' -ForEach @(
        @{ case = '--help'; arguments = @('--help'); code = 0 }
        @{ case = '-h'; arguments = @('-h'); code = 0 }
        @{ case = 'no arguments'; arguments = @(); code = 2 }
    ) {
        $run = Invoke-Deploy @arguments
        $run.Code | Should -Be $code
        ($run.Output + $run.Errors) | Should -Match 'Usage:\s+\./deploy\.sh --anydesk FILE'
        ($run.Output + $run.Errors) | Should -Match '\./deploy\.sh --check'
    }

    It 'names the options of docs/releasing.md''s table, which lists every warning id the kit gives' {
        $help = (Invoke-Deploy --help).Output
        $page = [IO.File]::ReadAllText((Join-Path $Root 'docs/releasing.md'))
        $option = '--[a-z][a-z0-9]*(-[a-z0-9]+)*'
        $table = @($page.Split("`n") | Where-Object { $_.StartsWith('| `--') }) -join "`n"
        @([regex]::Matches($table, $option).Value | Sort-Object -Unique) | Should -Be @([regex]::Matches($help, $option).Value | Sort-Object -Unique)
        $help | Should -Match 'the address is still\s+downloaded and compared'

        $kit = (Get-ChildItem -LiteralPath (Join-Path $Root 'deploy') -Filter '*.ps1' | ForEach-Object { [IO.File]::ReadAllText($_.FullName) }) -join "`n"
        $given = @([regex]::Matches($kit, 'Write-KitWarning -Id ([a-z0-9-]+)') | ForEach-Object { $_.Groups[1].Value } | Sort-Object -Unique)
        $listed = @([regex]::Matches($page, '(?m)^\| `([a-z][a-z0-9-]*)` \|') | ForEach-Object { $_.Groups[1].Value } | Sort-Object -Unique)
        $given.Count | Should -BeGreaterThan 4
        $listed | Should -Be $given
    }
}

Describe 'The catalog line reader and writer' {
    BeforeAll {
        $script:Tool = Join-Path $Root 'tooling/catalog_line.py'
        $script:Fixture = Join-Path $Temp 'fixture.ps1'
        function Set-Fixture { param([string]$Text) [IO.File]::WriteAllBytes($Fixture, [byte[]](0xEF, 0xBB, 0xBF) + [Text.Encoding]::UTF8.GetBytes($Text)) }
    }

    It 'replaces only the catalog line: byte order mark, CRLF ends and every other byte stay' {
        Set-Fixture "# top`r`n`$Config = @'`r`n{`"label`":`"Live`",`"n`":1}`r`n'@ | ConvertFrom-Json`r`n# '@ end`r`n"
        [IO.File]::WriteAllText((Join-Path $Temp 'new.json'), '{"label":"Test \u00e9","n":2}')

        & $Python $Tool put $Fixture (Join-Path $Temp 'out.ps1') (Join-Path $Temp 'new.json')

        $LASTEXITCODE | Should -Be 0
        $want = [byte[]](@(0xEF, 0xBB, 0xBF) + [Text.Encoding]::ASCII.GetBytes("# top`r`n`$Config = @'`r`n{`"label`":`"Test \u00e9`",`"n`":2}`r`n'@ | ConvertFrom-Json`r`n# '@ end`r`n"))
        [Linq.Enumerable]::SequenceEqual([IO.File]::ReadAllBytes((Join-Path $Temp 'out.ps1')), $want) | Should -BeTrue
        & $Python $Tool get (Join-Path $Temp 'out.ps1') label | Should -BeExactly "Test $([char]0xE9)"
    }

    It 'refuses a script with <case>' -ForEach @(
        @{ case = 'no catalog'; text = "# nothing`n"; message = '*expected exactly one catalog*found 0' }
        @{ case = 'two catalogs'; text = "# x`n`$Config = @'`n{}`n'@`n`$Config = @'`n{}`n'@`n"; message = '*expected exactly one catalog*found 2' }
        @{ case = 'a catalog over two lines'; text = "# x`n`$Config = @'`n{`n}`n'@`n"; message = '*must be one line*' }
        @{ case = 'a catalog that is no JSON'; text = "# x`n`$Config = @'`n{label: Live}`n'@`n"; message = '*is not JSON*' }
    ) {
        Set-Fixture $text
        $said = & $Python $Tool get $Fixture 2>&1
        $LASTEXITCODE | Should -Be 1
        "$said" | Should -BeLike "catalog: $message"
    }
}

Describe 'The kit''s rules for typed values' {
    BeforeAll { . (Join-Path $PSScriptRoot '../../deploy/KitRules.ps1') }

    It 'judges the origin <value>: <verdict>' -ForEach @(
        @{ value = 'https://print.brivanta.example'; verdict = 'accepted' }
        @{ value = 'https://print-test.brivanta-1.example'; verdict = 'accepted' }
        @{ value = 'https://print.brivanta.example.'; verdict = 'refused' }
        @{ value = "https://print.brivanta.exampl`u{0435}"; verdict = 'refused' }
        @{ value = "https://print.brivanta.example`u{2028}"; verdict = 'refused' }
        @{ value = 'https://Print.brivanta.example'; verdict = 'refused' }
        @{ value = 'https://print.brivanta.example:8443'; verdict = 'refused' }
        @{ value = 'https://print.brivanta.example/'; verdict = 'refused' }
        @{ value = 'https://print..brivanta.example'; verdict = 'refused' }
        @{ value = 'https://-print.brivanta.example'; verdict = 'refused' }
        @{ value = 'http://print.brivanta.example'; verdict = 'refused' }
    ) {
        if ($verdict -eq 'accepted') { { Assert-KitOrigin -Value $value } | Should -Not -Throw }
        else { { Assert-KitOrigin -Value $value } | Should -Throw "--origin: must be https://*got '$(Show-Text $value)'" }
    }

    It 'judges the name <value>: <verdict>' -ForEach @(
        @{ value = 'live'; verdict = 'accepted' }
        @{ value = 'Test-2'; verdict = 'accepted' }
        @{ value = 'Console'; verdict = 'accepted' }
        @{ value = 'COM10'; verdict = 'accepted' }
        @{ value = 'CON'; verdict = 'device' }
        @{ value = 'nul'; verdict = 'device' }
        @{ value = 'Aux'; verdict = 'device' }
        @{ value = 'COM1'; verdict = 'device' }
        @{ value = 'lpt9'; verdict = 'device' }
        @{ value = 'Li.e'; verdict = 'refused' }
        @{ value = '-live'; verdict = 'refused' }
        @{ value = 'live test'; verdict = 'refused' }
        @{ value = ''; verdict = 'refused' }
    ) {
        switch ($verdict) {
            'accepted' { { Assert-KitName -Option '--label' -Value $value } | Should -Not -Throw }
            'device' { { Assert-KitName -Option '--label' -Value $value } | Should -Throw "--label: '$value' is a Windows device name*" }
            'refused' { { Assert-KitName -Option '--label' -Value $value } | Should -Throw "--label: must be letters and digits*got '$value'" }
        }
    }
}

# Each table is given to its Describe, so that the BeforeAll can start every case's run at once.
Describe 'deploy.sh refusals before anything is written' -ForEach @(@{ Cases = @(
        @{ case = 'an origin with a trailing dot'; change = @{ '--origin' = 'https://print.brivanta.test.' }
            message = "--origin: must be https:// and a lower-case ASCII host name *got 'https://print.brivanta.test.'" }
        @{ case = 'a non-https origin'; change = @{ '--origin' = 'http://print.brivanta.test' }; message = '--origin: must be https:// *' }
        @{ case = 'a Windows device name as environment'; change = @{ '--environment' = 'CON'; '--label' = 'Con'; '--app-id' = 'BrivantaCon' }
            message = "--environment: 'CON' is a Windows device name*" }
        @{ case = 'a label the feed pattern cannot take'; change = @{ '--label' = 'Li.e' }; message = "--label: must be letters and digits *got 'Li.e'" }
        @{ case = 'a new environment without its label'; change = @{ '--environment' = 'staging' }
            message = "--label is required for environment 'staging': there is no release file */deploy/staging.json*" }
        @{ case = 'a PEM file given as the PKCS#12 file'; change = @{ '--sign' = '$Pem'; '--sign-password-file' = 'pass' }
            message = '--sign */publisher.pem: this is a PEM file; signing needs a PKCS#12 file*' }
        @{ case = 'a wrong password'; change = @{ '--sign' = 'pfx'; '--sign-password-file' = '$WrongPassword' }
            message = '--sign-password-file */wrong.pass: its password does not open */publisher.pfx*' }
        @{ case = 'an expired signing certificate'; change = @{ '--sign' = 'keys:expired.pfx'; '--sign-password-file' = 'keys:expired.pass' }
            message = "--sign */expired.pfx: the certificate 'CN=expired*' expired on *" }
        @{ case = 'a certificate without the code-signing purpose'; change = @{ '--sign' = 'keys:serveronly.pfx'; '--sign-password-file' = 'keys:serveronly.pass' }
            message = '--sign */serveronly.pfx: the certificate * lacks the code-signing purpose*' }
        @{ case = 'a forwarding Edge address'; change = @{ '--edge-x64' = 'https://go.microsoft.com/fwlink/?LinkID=2093437' }
            message = '--edge-x64 https://go.microsoft.com/fwlink/?LinkID=2093437: a forwarding address (it names no .msi file); the catalog pins the file''s digest*' }
        @{ case = 'an x86 address naming the x64 MSI'; change = @{ '--edge-x86' = 'https://download.test.microsoft.com/app/tavrik_print/MicrosoftEdgeEnterpriseX64.msi' }
            message = "--edge-x86 https://*/MicrosoftEdgeEnterpriseX64.msi: the file name 'MicrosoftEdgeEnterpriseX64.msi' names the platform 'X64'; --edge-x86 wants the x86 build" }
        @{ case = 'an .exe address for the Edge MSI'; change = @{ '--edge-x64' = 'https://download.test.microsoft.com/app/tavrik_print/MicrosoftEdgeSetup.exe' }
            message = '--edge-x64 https://*/MicrosoftEdgeSetup.exe: names a program (.exe); Edge is installed from an MSI*' }
        @{ case = 'an Edge address on AnyDesk''s domain'; change = @{ '--edge-x64' = 'https://download.anydesk.com/MicrosoftEdgeEnterpriseX64.msi' }
            message = '--edge-x64 https://download.anydesk.com/MicrosoftEdgeEnterpriseX64.msi: Edge comes from Microsoft''s domain (microsoft.com), not from download.anydesk.com' }
        @{ case = 'a time-stamp server that does not answer'; change = @{ '--sign' = 'pfx'; '--sign-password-file' = 'pass'; '--timestamp' = 'http://127.0.0.1:9/' }
            message = '--timestamp http://127.0.0.1:9/: the time-stamp server must answer*' }
    ) }) {
    BeforeAll {
        $script:Pem = Join-Path $Keys 'publisher.pem'
        $script:WrongPassword = Join-Path $Keys 'wrong.pass'
        Set-Content -LiteralPath $WrongPassword -Value 'not the password'
        # Signers the kit must not sign with: one expired yesterday, one without the code-signing purpose.
        Invoke-Bash "bash '$SignerTool' signer '$Keys' expired '/O=Brivanta Test Publisher/CN=expired' -1"
        Invoke-Bash "bash '$SignerTool' signer '$Keys' serveronly '/O=Brivanta Test Publisher/CN=serveronly' 30 serverAuth"
        $script:Sign = @{ pfx = (Join-Path $Keys 'publisher.pfx'); pass = (Join-Path $Keys 'publisher.pass') }
        $script:Runs = Invoke-DeployTable -Cases $Cases -Resolve {
            # "$Name" stands for a fixture made above, "keys:name" for a file of the test signers,
            # "pfx"/"pass" for the good signer's files.
            param([string]$Value)
            if ($Value.StartsWith('$')) { $Value = Get-Variable -Name $Value.Substring(1) -Scope Script -ValueOnly }
            if ($Value.StartsWith('keys:')) { $Value = Join-Path $Keys $Value.Substring(5) }
            if ($Value -in @('pfx', 'pass')) { $Value = $Sign[$Value] }
            return $Value
        }
    }

    It 'refuses <case> with its own message and writes nothing' -ForEach $Cases {
        Assert-RefusedWithNothingWritten -Run $Runs[$case] -Message $message
        Test-Path -LiteralPath (Join-Path $Repo 'build') | Should -BeFalse
    }
}

Describe 'deploy.sh refusals of the command line and of what it names' -ForEach @(@{ Cases = @(
        @{ case = 'a repeated option'; arguments = @('$Deploy', '--origin', 'https://print-test.brivanta.test'); message = '--origin is given twice; give each option once' }
        @{ case = 'an option without its value'; arguments = @('--origin', '--anydesk', '$AnyDesk')
            message = '--origin needs a value, but the option --anydesk follows it*' }
        @{ case = 'an --out naming a file'; change = @{ '--out' = '$PlainFile' }
            message = '--out */plain.txt: is a file, not a folder; give an empty or new folder*' }
        @{ case = 'a PKCS#12 file without a password'; change = @{ '--sign' = '$OpenPfx'; '--sign-password-file' = '$EmptyPassword' }
            message = '--sign */open.pfx: its key has no password (the PKCS#12 file opens with an empty one), and the kit signs only with a password-protected key; export it again with a password*' }
        @{ case = 'an empty password file for a PKCS#12 file with a password'; change = @{ '--sign' = '$ProtectedPfx'; '--sign-password-file' = '$EmptyPassword' }
            message = '--sign-password-file */empty.pass: its first line is empty; it must hold the password of */publisher.pfx on its first line' }
        @{ case = 'an --out under a file'; change = @{ '--out' = '$UnderFile' }
            message = '--out */plain.txt/live: lies under */plain.txt, which is a file, not a folder*' }
        @{ case = 'a warning, with --strict'; arguments = @('$Deploy', '--environment', 'LIVE', '--label', 'Live', '--app-id', 'BrivantaPrintLive', '--strict', '--out', '$StrictOut')
            message = "--environment LIVE: differs from the environment 'live' only in letter case*environment-case*--strict refuses every warning; --accept-warning environment-case accepts this one*" }
        @{ case = '--check of one environment against another''s release'; arguments = @('--check', '--environment', 'live', '--out', '$TestRelease')
            message = "--environment live: */test-release/release.json holds the release of environment 'test'; give the folder of a 'live' release as --out*" }
        @{ case = 'a FIFO as the AnyDesk build'; change = @{ '--anydesk' = '$Fifo' }
            message = '--anydesk */fifo: not a regular file; give the file itself*' }
        @{ case = 'a device as an Edge file'; change = @{ '--edge-x64-file' = '/dev/zero' }
            message = '--edge-x64-file /dev/zero: not a regular file*' }
        @{ case = 'a kept release that links to a FIFO'; change = @{ '--environment' = 'piped' }
            message = 'the kept release */deploy/piped.json: not a regular file*' }
        @{ case = '--check with an --out that does not exist'; arguments = @('--check', '--out', '$Missing')
            message = '--out */missing: no such folder; give the release folder a deploy wrote*' }
        @{ case = '--check of an environment with no release'; arguments = @('--check', '--environment', 'staging')
            message = "--environment staging: no release of it found, neither */dist/staging/release.json nor */deploy/staging.json*" }
    ) }) {
    BeforeAll {
        $script:PlainFile = Join-Path $Temp 'plain.txt'
        Set-Content -LiteralPath $PlainFile -Value 'not a folder'
        $script:Fifo = Join-Path $Temp 'fifo'
        $script:Missing = Join-Path $Temp 'missing'
        $script:UnderFile = Join-Path $PlainFile 'live'
        $script:ProtectedPfx = Join-Path $Keys 'publisher.pfx'
        $script:StrictOut = Join-Path $Repo 'dist/strict'
        $script:TestRelease = Join-Path $Temp 'test-release'
        $null = New-Item -ItemType Directory -Path $TestRelease -Force
        Set-Content -LiteralPath (Join-Path $TestRelease 'release.json') -Value '{"kind":"brivanta-release","catalog":{"environment":"test"}}'
        $script:EmptyPassword = Join-Path $Keys 'empty.pass'
        $null = New-Item -ItemType File -Path $EmptyPassword -Force
        # A signer whose PKCS#12 file opens with the empty password: only the signing itself refuses that.
        $script:OpenPfx = Join-Path $Keys 'open.pfx'
        Invoke-Bash "openssl pkcs12 -export -inkey '$Keys/publisher.key' -in '$Keys/publisher.pem' -passout pass: -out '$OpenPfx'"
        $piped = Join-Path $Repo 'deploy/piped.json'
        Invoke-Bash "mkfifo '$Fifo' && ln -s '$Fifo' '$piped'"
        # Every case would hang on a FIFO or device it read, or build before refusing: a run still
        # going after the time a refusal takes is ended.
        try {
            $script:Runs = Invoke-DeployTable -Cases $Cases -Seconds 120 -Resolve {
                param([string]$Value)
                if ($Value -eq '$Deploy') { return $Deploy }
                if ($Value.StartsWith('$')) { return Get-Variable -Name $Value.Substring(1) -Scope Script -ValueOnly }
                return $Value
            }
        }
        finally { Remove-Item -LiteralPath $piped, $Fifo -Force }
    }

    It 'refuses <case> before anything is built, naming it' -ForEach $Cases {
        Assert-RefusedWithNothingWritten -Run $Runs[$case] -Message $message
        Test-Path -LiteralPath (Join-Path $Repo 'build') | Should -BeFalse
    }
}

Describe 'deploy.sh refusals of the files' -ForEach @(@{ Cases = @(
        @{ case = 'a program whose digest no longer matches its signature'; change = @{ '--anydesk' = '$Altered' }
            message = 'anydesk (--anydesk */altered/AnyDesk_Orvella.exe, https://*): Authenticode signature refused, the setup says: De Windows-handtekening van anydesk is niet geldig. Er is niets gestart. (expected: *AnyDesk Software GmbH or philandro Software GmbH)' }
        @{ case = 'an AnyDesk build of another publisher'; change = @{ '--anydesk' = '$WrongPublisher' }
            message = "anydesk (--anydesk *): Authenticode signature refused, the setup says: Onverwachte uitgever voor anydesk. Er is niets gestart. Publisher found: 'CN=Microsoft Corporation, O=Microsoft Corporation, C=US', organisation 'Microsoft Corporation'; expected the organisation AnyDesk Software GmbH or philandro Software GmbH. (expected: *" }
        @{ case = 'a vendor chain that does not lead to the --trust roots'; change = @{ '--trust' = '$OtherRoot' }
            message = 'anydesk (--anydesk *, https://*): certificate chain refused: not trusted up to the roots in --trust */other-root/ca.pem (*)' }
        @{ case = 'an MSI changed after signing'; change = @{ '--edge-x64-file' = '$AlteredMsi' }
            message = 'edge.x64 (--edge-x64-file */altered/MicrosoftEdgeEnterpriseX64.msi, *): Authenticode signature refused, the setup says: De Windows-handtekening van edge is niet geldig.*' }
        @{ case = 'an MSI signed by another organisation'; change = @{ '--edge-x64-file' = '$ForeignMsi' }
            message = 'edge.x64 (--edge-x64-file */foreign-x64.msi, *): Authenticode signature refused, the setup says: Onverwachte uitgever voor edge.*Microsoft Corporation)' }
        @{ case = 'the x64 MSI given for the x86 address'; change = @{ '--edge-x86-file' = '$EdgeX64' }
            message = "--edge-x86-file */MicrosoftEdgeEnterpriseX64.msi: the MSI is built for platform 'x64', but --edge-x86 wants an x86 build*" }
        @{ case = 'the x86 MSI given for the x64 address'; change = @{ '--edge-x64-file' = '$EdgeX86' }
            message = "--edge-x64-file */MicrosoftEdgeEnterpriseX86.msi: the MSI is built for platform 'Intel', but --edge-x64 wants an x64 build*" }
        @{ case = 'a program given as an Edge MSI'; change = @{ '--edge-x64-file' = '$NotMsi' }
            message = '--edge-x64-file */NDP48-x86-x64-AllOS-ENU.exe: not an MSI file*' }
        @{ case = 'an MSI whose mini-FAT chain loops'; change = @{ '--edge-x64-file' = '$LoopingMsi' }
            message = '--edge-x64-file */looping/MicrosoftEdgeEnterpriseX64.msi: not a sound MSI file: the mini-FAT chain of directory entry * loops (mini sector * comes again); the kit reads no further*' }
        @{ case = 'an MSI whose mini-FAT chain runs past the file'; change = @{ '--edge-x64-file' = '$OverrunMsi' }
            message = '--edge-x64-file */overrun/MicrosoftEdgeEnterpriseX64.msi: not a sound MSI file: the mini-FAT chain of directory entry * runs past the end of the mini stream (mini sector *); the kit reads no further*' }
        @{ case = 'a file over the size cap'; change = @{ '--edge-x64-file' = '$Oversized' }
            message = 'edge.x64 (--edge-x64-file */oversized.msi, *): record rule (address, name, size) refused, the setup says: Het installatiepakket heeft ongeldige gegevens.*' }
        @{ case = 'an x64 address serving another file than --edge-x64-file'; change = @{ '--edge-x64' = '$StaleX64Url' }
            message = '--edge-x64 https://*/stale/MicrosoftEdgeEnterpriseX64.msi serves * bytes, SHA-256 *, but --edge-x64-file */MicrosoftEdgeEnterpriseX64.msi has * bytes, SHA-256 *: the catalog would pin a file its address does not serve' }
        @{ case = 'an x86 address that forwards to the file'; change = @{ '--edge-x86' = '$MovedX86Url' }
            message = '--edge-x86 https://*/moved/MicrosoftEdgeEnterpriseX86.msi: forwards to https://download.test.microsoft.com/app/tavrik_print/MicrosoftEdgeEnterpriseX86.msi; the catalog pins*' }
        @{ case = 'a print app of another environment'; change = @{ '--print-app' = '$ForeignApp' }
            message = "--print-app */Brivanta-Afdrukapp-Test-1.2.3.exe: the setup refuses its feed: Het Brivanta-installatiepakket hoort niet bij deze omgeving. (field 'file' is 'Brivanta-Afdrukapp-Test-1.2.3.exe', which does not match this environment's ^Brivanta-Afdrukapp-Live-*) (expected: a file named ^Brivanta-Afdrukapp-Live-*" }
    ) }) {
    BeforeAll {
        $script:Altered = Join-Path $Files 'altered/AnyDesk_Orvella.exe'
        $null = New-Item -ItemType Directory -Path (Split-Path $Altered) -Force
        $bytes = [IO.File]::ReadAllBytes($AnyDesk); $bytes[1000] = $bytes[1000] -bxor 0xFF
        [IO.File]::WriteAllBytes($Altered, $bytes)
        # An MSI changed after signing: its product name in the summary information, a signed stream.
        $script:AlteredMsi = Join-Path $Files 'altered/MicrosoftEdgeEnterpriseX64.msi'
        $bytes = [IO.File]::ReadAllBytes($EdgeX64)
        $at = [Text.Encoding]::Latin1.GetString($bytes).IndexOf('Edge test x64')
        $at | Should -BeGreaterThan 0
        $bytes[$at] = [byte][char]'F'
        [IO.File]::WriteAllBytes($AlteredMsi, $bytes)
        $script:ForeignMsi = New-SignedMsi -Name 'foreign-x64.msi' -Signer anydesk -Platform x64
        # A signed MSI with one stream's mini-FAT chain broken, the stream's bytes and the signature intact.
        foreach ($fault in @(@('loop', 'looping', 'LoopingMsi'), @('past', 'overrun', 'OverrunMsi'))) {
            $path = Join-Path $Files "$($fault[1])/MicrosoftEdgeEnterpriseX64.msi"
            $null = New-Item -ItemType Directory -Path (Split-Path $path) -Force
            Invoke-Bash "'$Python' '$PSScriptRoot/msi_chain.py' $($fault[0]) '$EdgeX64' '$path'"
            Set-Variable -Name $fault[2] -Value $path -Scope Script
        }
        # A real x64 MSI one byte over the cap (the zeros at its end leave it readable).
        $script:Oversized = Join-Path $Files 'oversized.msi'
        Copy-Item -LiteralPath $EdgeX64 -Destination $Oversized
        Invoke-Bash "truncate -s 629145601 '$Oversized'"
        $script:ForeignApp = Join-Path $Files 'Brivanta-Afdrukapp-Test-1.2.3.exe'
        Copy-Item -LiteralPath $PrintApp -Destination $ForeignApp
        $script:WrongPublisher = New-SignedFile -Name 'wrong-publisher.exe' -Signer microsoft -Tag 5
        $script:NotMsi = $Net48
        $null = New-Item -ItemType Directory -Path (Join-Path $Server.Files 'stale') -Force
        Copy-Item -LiteralPath $ForeignMsi -Destination (Join-Path $Server.Files 'stale/MicrosoftEdgeEnterpriseX64.msi')
        $script:StaleX64Url = $Vendor + 'stale/MicrosoftEdgeEnterpriseX64.msi'
        $script:MovedX86Url = $Vendor + 'moved/MicrosoftEdgeEnterpriseX86.msi'
        Invoke-Bash "bash '$SignerTool' ca '$Files/other-root' '/CN=Other root' 2"
        $script:OtherRoot = Join-Path $Files 'other-root/ca.pem'
        $script:Runs = Invoke-DeployTable -Cases $Cases -Resolve { param([string]$Value) Get-Variable -Name $Value.Substring(1) -Scope Script -ValueOnly }
    }

    It 'refuses <case> naming the file, the rule and the setup''s message, and writes nothing' -ForEach $Cases {
        Assert-RefusedWithNothingWritten -Run $Runs[$case] -Message $message
    }
}

Describe 'deploy.sh for the Live environment, then --check' {
    BeforeAll {
        $script:OldLine = Get-CatalogLine $ScriptPath
        $script:Old = ConvertFrom-Json $OldLine
        $script:LiveDeploy = $Deploy + @('--print-app', $PrintApp, '--sign', (Join-Path $Keys 'publisher.pfx'),
            '--sign-password-file', (Join-Path $Keys 'publisher.pass'))
        $script:Run = Invoke-Deploy @LiveDeploy
        $script:Out = Join-Path $Repo 'dist/live'
        $script:Exe = Join-Path $Out $ExeName
        $script:AnyDeskName = 'AnyDesk-Orvella-' + (Get-Sha256 $AnyDesk).Substring(0, 16) + '.exe'
    }

    It 'succeeds, shows the summary with the exe''s own digest and leaves the repository as it was' {
        $Run.Code | Should -Be 0 -Because $Run.Errors
        $Run.Output | Should -Match ('Launcher: .*SHA-256 ' + (Get-Sha256 $Exe))
        $Run.Output | Should -Match ([regex]::Escape("$Origin/app/tavrik_print/$AnyDeskName"))
        $Run.Output | Should -Match 'Local\\BrivantaVidodezazazuzSetup-live'
        $Run.Output | Should -Match 'Brivanta Printen Live\.lnk'
        $Run.Output | Should -Match 'edge\.x64: --edge-x64-file is the file its address serves \(downloaded and compared now\)'
        # The Edge build without a local file was downloaded with the setup's own progress text, over TLS 1.2.
        $Run.Errors | Should -Match 'Downloaden: MicrosoftEdgeEnterpriseX86\.msi'
        $download = @(Get-TestServerRequests -Server $Server | Where-Object { $_.Path -like '*/MicrosoftEdgeEnterpriseX86.msi' })[-1]
        $download.Protocol | Should -BeExactly 'TLSv1.2'
        Get-GitStatus | Should -BeNullOrEmpty
        [Linq.Enumerable]::SequenceEqual([IO.File]::ReadAllBytes($ScriptPath), $Tracked) | Should -BeTrue
    }

    It 'embeds the tracked script with exactly the catalog line filled, every other byte kept' {
        $expected = $OldLine.Replace('"origin":"' + $Old.origin + '"', '"origin":"' + $Origin + '"')
        $expected = Set-EntryText $expected $Old.packages.anydesk "$Origin/app/tavrik_print/$AnyDeskName" (Get-Sha256 $AnyDesk) (Get-Item $AnyDesk).Length
        $expected = Set-EntryText $expected $Old.packages.edge.x86 ($Vendor + 'MicrosoftEdgeEnterpriseX86.msi') (Get-Sha256 $EdgeX86) (Get-Item $EdgeX86).Length
        $expected = Set-EntryText $expected $Old.packages.edge.x64 ($Vendor + 'MicrosoftEdgeEnterpriseX64.msi') (Get-Sha256 $EdgeX64) (Get-Item $EdgeX64).Length

        $line = Join-Path $Temp 'expected-catalog.json'
        $filled = Join-Path $Temp 'expected-Installeren.ps1'
        [IO.File]::WriteAllText($line, $expected)
        & $Python (Join-Path $Root 'tooling/catalog_line.py') put $ScriptPath $filled $line
        $want = [IO.File]::ReadAllBytes($filled)
        # Only the catalog line differs from the tracked script, and the launcher carries exactly that.
        $want.Length - $Tracked.Length | Should -Be ($expected.Length - $OldLine.Length)
        Test-Contains ([IO.File]::ReadAllBytes($Exe)) $want | Should -BeTrue
        # The release file holds the same catalog.
        $release = Get-Content -Raw -LiteralPath (Join-Path $Out 'release.json') | ConvertFrom-Json
        ConvertTo-Json -InputObject $release.catalog -Compress -Depth 10 | Should -BeExactly $expected
        $release.printApp.file | Should -BeExactly 'Brivanta-Afdrukapp-Live-1.2.3.exe'
    }

    It 'lays out the upload folder with the feed, the print app and the AnyDesk build, and names updates.json last' {
        $served = Join-Path $Out 'upload/app/tavrik_print'
        @(Get-ChildItem -LiteralPath $served -Name | Sort-Object) |
            Should -Be @($AnyDeskName, 'Brivanta-Afdrukapp-Live-1.2.3.exe', 'updates.json')
        Get-Sha256 (Join-Path $served $AnyDeskName) | Should -Be (Get-Sha256 $AnyDesk)
        $feed = Get-Content -LiteralPath (Join-Path $served 'updates.json') -Raw | ConvertFrom-Json
        $feed.schema | Should -Be 1
        $feed.origin | Should -BeExactly $Origin
        $feed.file | Should -BeExactly 'Brivanta-Afdrukapp-Live-1.2.3.exe'
        $feed.sha256 | Should -Be (Get-Sha256 $PrintApp)
        $feed.bytes | Should -Be 5000
        $listed = @($Run.Output.Split("`n") | Where-Object { $_ -like '  app/tavrik_print/*' })
        $listed | Should -HaveCount 3
        $listed[-1] | Should -BeExactly '  app/tavrik_print/updates.json'
    }

    It 'signs the exe: the signature verifies against the test CA (and only with it) and names the test signer' {
        $report = (& osslsigncode verify -CAfile (Join-Path $Keys 'ca.pem') -in $Exe 2>&1) -join "`n"
        $report | Should -Match 'Signature verification: ok'
        $report | Should -Match 'Subject: /C=NL/O=Brivanta Test Publisher'
        (& osslsigncode verify -in $Exe 2>&1) -join "`n" | Should -Match 'Signature verification: failed'
        $Run.Output | Should -Match 'Signature: intact, signer CN=Brivanta Test Publisher, O=Brivanta Test Publisher, C=NL'
    }

    It 'build.sh signs last, time-stamped when given a time-stamp server, and leaves the unsigned image as it was' {
        $folder = Join-Path $Temp 'tsa'
        $null = New-Item -ItemType Directory -Path $folder -Force
        $start = [Diagnostics.ProcessStartInfo]::new($Python)
        $start.ArgumentList.Add((Join-Path $PSScriptRoot 'tsa_server.py')); $start.ArgumentList.Add($folder)
        $start.RedirectStandardOutput = $true
        $tsa = [Diagnostics.Process]::Start($start)
        try {
            $port = $tsa.StandardOutput.ReadLine()
            $port | Should -Match '^\d+$'
            $built = & bash (Join-Path $Repo 'build.sh') --sign (Join-Path $Keys 'publisher.pfx') `
                --sign-password-file (Join-Path $Keys 'publisher.pass') --timestamp "http://127.0.0.1:$port" 2>&1
            $LASTEXITCODE | Should -Be 0 -Because ($built -join "`n")
        }
        finally { $tsa.Kill(); $tsa.WaitForExit(); $tsa.Dispose() }

        $report = (& osslsigncode verify -CAfile (Join-Path $Keys 'ca.pem') -in (Join-Path $Repo 'dist/Brivanta-Ruzuvezovozur-Setup.exe') 2>&1) -join "`n"
        $report | Should -Match 'Subject: /C=NL/O=Brivanta Test Publisher'
        $report | Should -Match 'Timestamp time: '
        $report | Should -Match '(?m)^\s*Issuer: /CN=Brivanta test TSA root$'
        & osslsigncode verify -in (Join-Path $Repo 'build/windows-x86/Brivanta-Ruzuvezovozur-Setup.exe') 2>&1 |
            Out-String | Should -Match 'No signature found'
        Remove-Item -LiteralPath (Join-Path $Repo 'dist/Brivanta-Ruzuvezovozur-Setup.exe')
    }

    Context 'while another deploy holds the folder' {
        BeforeAll {
            # A deploy of the folder stopped (SIGSTOP) once it holds the lock: it measures the files then.
            $script:HolderTemp = Join-Path $Temp 'tmp-holder'
            $null = New-Item -ItemType Directory -Path $HolderTemp -Force
            $script:Holder = Start-Deploy -Arguments $LiveDeploy -Environment @{ TMPDIR = $HolderTemp }
            Wait-DeployStage -Started $Holder -Pattern (Join-Path $HolderTemp 'brivanta-deploy-run.*/values.json')
            & kill -STOP $Holder.Process.Id
            # The lock of the folder, as a deploy holds it.
            $script:LockPath = @(Get-ChildItem -LiteralPath (Join-Path $env:XDG_RUNTIME_DIR 'brivanta-deploy-0') -File)[0].FullName
            $script:Before = Get-TreeDigests $Out
        }
        It 'refuses a deploy into the folder, <case>' -ForEach @(
            @{ case = 'given by the same path'; through = 'path' }
            @{ case = 'given through a symbolic link to it'; through = 'link' }
            @{ case = 'given through a bind mount of the folder above it'; through = 'bind' }
        ) {
            $given = $Out
            if ($through -eq 'link') {
                $given = Join-Path $Temp 'live-link'
                if (-not (Test-Path -LiteralPath $given)) { $null = New-Item -ItemType SymbolicLink -Path $given -Target $Out }
            }
            if ($through -eq 'bind') {
                # In a mount namespace of its own: the bind mount ends with the run.
                $bound = Join-Path $Temp 'bound-dist'
                $null = New-Item -ItemType Directory -Path $bound -Force
                $said = & unshare -m bash -c 'mount --bind "$1" "$2" && shift 2 && exec bash "$@"' bind (Join-Path $Repo 'dist') $bound `
                    (Join-Path $Repo 'deploy.sh') @Deploy --out (Join-Path $bound 'live') 2>&1
                $run = [pscustomobject]@{ Code = $LASTEXITCODE; Output = ''; Errors = ($said -join "`n") }
                $given = Join-Path $bound 'live'
            }
            else { $run = Invoke-Deploy @Deploy --out $given }

            $run.Code | Should -Be 1 -Because $run.Errors
            $shown = if ($through -eq 'bind') { $given } else { $Out }
            $run.Errors | Should -BeLike "*deploy: refused: ${shown}: another deploy is writing this release folder right now*"
            Get-TreeDigests $Out | Should -BeExactly $Before
        }

        It 'lets the holder finish its deploy afterwards' {
            & kill -CONT $Holder.Process.Id
            $script:HolderRun = Wait-Deploy $Holder
            $HolderRun.Code | Should -Be 0 -Because $HolderRun.Errors
        }
    }

    It 'never follows a link put in the lock''s place, and refuses a deploy of another environment into the folder' {
        $lock = $LockPath
        $victim = Join-Path $Temp 'victim.txt'
        Set-Content -LiteralPath $victim -Value 'kept'
        $null = New-Item -ItemType SymbolicLink -Path $lock -Target $victim
        $before = Get-TreeDigests $Out
        try { $run = Invoke-Deploy @Deploy }
        finally { Remove-Item -LiteralPath $lock }
        $run.Code | Should -Be 1
        $run.Errors | Should -BeLike "*deploy: refused: ${lock}: the lock file is a symbolic link*"
        Get-Content -LiteralPath $victim | Should -Be 'kept'
        Get-TreeDigests $Out | Should -BeExactly $before

        $run = Invoke-Deploy @Deploy --environment test --label Test --app-id BrivantaPrintTest --out $Out
        $run.Code | Should -Be 1
        $run.Errors | Should -BeLike "*deploy: refused: $Out holds the release of environment 'live'; a 'test' release goes into its own folder*"
        Get-TreeDigests $Out | Should -BeExactly $before
    }

    It 'keeps the last release whole when the new one cannot be written, and says why' {
        # The release folder on a small file system of its own: the first release fits, the second
        # (with a print app as large as the file system) does not.
        $disk = Join-Path $Temp 'small-disk'
        $null = New-Item -ItemType Directory -Path $disk -Force
        $bigApp = Join-Path $Files 'big/Brivanta-Afdrukapp-Live-1.2.4.exe'
        $null = New-Item -ItemType Directory -Path (Split-Path $bigApp) -Force
        [IO.File]::WriteAllBytes($bigApp, [byte[]]::new(3145728))
        $release = Join-Path $disk 'live'
        $quoted = @($Deploy + '--out', $release | ForEach-Object { "'" + $_ + "'" }) -join ' '
        $report = Join-Path $Temp 'small-disk.txt'
        Invoke-Bash ("unshare -m bash -c ""mount -t tmpfs -o size=3m tmpfs '$disk' && cd '$Repo' && " +
            "{ bash deploy.sh $quoted > /dev/null 2>&1; echo first \`$?; find '$disk' -type f -exec sha256sum {} + | sort; " +
            "bash deploy.sh $quoted --print-app '$bigApp' 2>&1 >/dev/null | grep 'deploy: refused'; echo second \`${PIPESTATUS[0]}; " +
            "find '$disk' -type f -exec sha256sum {} + | sort; ls -A '$disk'; } > '$report' 2>&1""")
        $lines = @(Get-Content -LiteralPath $report)
        $lines[0] | Should -Be 'first 0'
        $second = [Array]::IndexOf($lines, 'second 0')
        $second | Should -Be -1 -Because ($lines -join "`n")
        $refused = @($lines | Where-Object { $_ -like 'deploy:*' })
        $refused | Should -HaveCount 1
        $refused[0] | Should -BeLike "deploy: refused: the new release could not be written beside ${release}: *No space left on device*; the release in $release is as it was"
        $at = [Array]::IndexOf($lines, 'second 1')
        $at | Should -BeGreaterThan 1
        # The tree before and after, line for line, and nothing left beside the release folder.
        $tree = @($lines[1..($at - 2)])
        $tree.Count | Should -BeGreaterThan 3
        @($lines[($at + 1)..($at + $tree.Count)]) | Should -Be $tree
        @($lines[($at + $tree.Count + 1)..($lines.Count - 1)]) | Should -Be @('live')
    }

    It 'refuses <case> before anything is built, saying what to do' -ForEach @(
        @{ case = 'a release folder that is a mount point'; mount = 'mount -t tmpfs tmpfs "$1/point"'; out = 'point'
            message = '--out */mounts/point: is a mount point, and a deploy puts the new release in the folder''s place whole*give a folder inside it instead (--out */mounts/point/mounted)' }
        @{ case = 'a release folder in a folder that cannot be written'; mount = 'mount --bind -o ro "$1/readonly" "$1/readonly"'; out = 'readonly/live'
            message = '--out */mounts/readonly/live: the folder */mounts/readonly cannot be written*' }
    ) {
        # In a mount namespace of its own, for an environment of its own: a build would leave its build folder.
        $mounts = Join-Path $Temp 'mounts'
        $null = New-Item -ItemType Directory -Path (Join-Path $mounts 'point'), (Join-Path $mounts 'readonly') -Force
        $said = & unshare -m bash -c ($mount + ' && shift && exec bash "$@"') mount $mounts (Join-Path $Repo 'deploy.sh') @Deploy `
            --environment mounted --label Mounted --app-id BrivantaMounted --out (Join-Path $mounts $out) 2>&1
        $LASTEXITCODE | Should -Be 1
        $refused = @($said | Where-Object { "$_" -like 'deploy:*' })
        $refused | Should -HaveCount 1
        "$($refused[0])" | Should -BeLike "deploy: refused: $message"
        Test-Path -LiteralPath (Join-Path $Repo 'build/deploy/mounted') | Should -BeFalse
    }

    It 'refuses an --out folder holding files it did not write, and leaves them' {
        $foreign = Join-Path $Temp 'foreign-out'
        $null = New-Item -ItemType Directory -Path (Join-Path $foreign 'upload') -Force
        Set-Content -LiteralPath (Join-Path $foreign 'upload/keep.txt') -Value 'mine'
        $run = Invoke-Deploy @Deploy --out $foreign
        $run.Code | Should -Be 1
        $run.Errors | Should -BeLike "*deploy: refused: $foreign holds files the kit did not write (no release.json)*"
        Get-Content -LiteralPath (Join-Path $foreign 'upload/keep.txt') | Should -Be 'mine'
    }

    Context '--check against the served folder' {
        BeforeAll {
            # The server serves what the kit laid out; net48 is pointed at the test vendor host in the release.
            Copy-Item -Path (Join-Path $Out 'upload/app/tavrik_print/*') -Destination $Server.Files
            Copy-Item -LiteralPath $EdgeX64, $Net48 -Destination $Server.Files
            $releasePath = Join-Path $Out 'release.json'
            $release = Get-Content -Raw -LiteralPath $releasePath | ConvertFrom-Json
            $release.catalog.packages.net48.url = $Vendor + 'NDP48-x86-x64-AllOS-ENU.exe'
            $release.catalog.packages.net48.sha256 = Get-Sha256 $Net48
            $release.catalog.packages.net48.bytes = (Get-Item $Net48).Length
            Set-Content -LiteralPath $releasePath -Value (ConvertTo-Json $release -Depth 10)
        }

        It 'passes every check against a correct server, the release compared file by file' {
            $run = Invoke-Deploy --check

            $run.Code | Should -Be 0 -Because $run.Output
            $run.Output | Should -Not -Match 'FAILED'
            $run.Output | Should -Match "against the release $([regex]::Escape($Out))/release\.json"
            foreach ($name in 'net48', 'anydesk', 'edge.x86', 'edge.x64') {
                $run.Output | Should -Match "ok +$([regex]::Escape($name)) +signature intact, accepted publisher: CN="
            }
            $run.Output | Should -Match 'ok +feed +.*TLS 1\.2, feed rules passed: Brivanta-Afdrukapp-Live-1\.2\.3\.exe'
            $run.Output | Should -Match 'ok +brivanta +size 5000 and SHA-256'
            @($run.Output.Split("`n") | Where-Object { $_ -match '^ok +release +app/tavrik_print/.*: served as in the local release$' }) | Should -HaveCount 3
            $run.Output | Should -Match 'Trust: not judged\. Signatures were checked intact'
        }

        It 'judges every vendor chain up to the --trust roots, and says so' {
            $run = Invoke-Deploy --check --trust (Join-Path $Keys 'ca.pem')

            $run.Code | Should -Be 0 -Because $run.Output
            foreach ($name in 'net48', 'anydesk', 'edge.x86', 'edge.x64') {
                $run.Output | Should -Match "ok +$([regex]::Escape($name)) +chain trusted up to the --trust roots, no time stamp"
            }
            $run.Output | Should -Match 'Trust: every vendor signature''s certificate chain and time stamp were judged up to the roots in --trust .*/keys/ca\.pem'
        }

        It 'checks the kept deploy/live.json when there is no local release, as in a fresh clone' {
            $kept = Join-Path $Repo 'deploy/live.json'
            $away = Join-Path $Temp 'live-away'
            Copy-Item -LiteralPath (Join-Path $Out 'release.json') -Destination $kept
            Move-Item -LiteralPath $Out -Destination $away
            try { $run = Invoke-Deploy --check }
            finally { Move-Item -LiteralPath $away -Destination $Out; Remove-Item -LiteralPath $kept }

            $run.Code | Should -Be 0 -Because $run.Output
            $run.Output | Should -Match "Checking environment 'live' at $([regex]::Escape($Origin)) against the release $([regex]::Escape($kept)):"
            $run.Output | Should -Match 'ok +brivanta +size 5000 and SHA-256'
            $run.Output | Should -Not -Match 'release +app/'
        }

        It 'names a stale feed: the server still serves the last release''s, valid by every rule' {
            $served = $Server.Files
            $current = Join-Path $Temp 'current-feed.json'
            Copy-Item -LiteralPath (Join-Path $served 'updates.json') -Destination $current
            $oldApp = Join-Path $served 'Brivanta-Afdrukapp-Live-1.2.2.exe'
            [IO.File]::WriteAllBytes($oldApp, [byte[]](1..4000 | ForEach-Object { $_ % 13 }))
            $feed = [ordered]@{ schema = 1; origin = $Origin; file = 'Brivanta-Afdrukapp-Live-1.2.2.exe'; sha256 = (Get-Sha256 $oldApp); bytes = 4000 }
            Set-Content -LiteralPath (Join-Path $served 'updates.json') -Value (ConvertTo-Json $feed)
            try { $run = Invoke-Deploy --check }
            finally { Copy-Item -LiteralPath $current -Destination (Join-Path $served 'updates.json') -Force }

            $run.Code | Should -Be 5 -Because $run.Output
            $failed = @($run.Output.Split("`n") | Where-Object { $_ -like 'FAILED*' })
            $failed | Should -HaveCount 1
            $failed[0] | Should -Match '^FAILED +release +app/tavrik_print/updates\.json: stale, the server serves \d+ bytes [0-9a-f]{64}, the local release has'
            $run.Output | Should -Match 'ok +feed .*Brivanta-Afdrukapp-Live-1\.2\.2\.exe'
        }

        It 'fails with the right line for a wrong feed, a wrong digest and a missing file' {
            $served = $Server.Files
            $kept = Join-Path $Temp 'kept-served'
            $null = New-Item -ItemType Directory -Path $kept -Force
            Copy-Item -LiteralPath (Join-Path $served $AnyDeskName), (Join-Path $served 'updates.json') -Destination $kept
            Copy-Item -LiteralPath $EdgeX86 -Destination (Join-Path $served $AnyDeskName) -Force
            Remove-Item -LiteralPath (Join-Path $served 'MicrosoftEdgeEnterpriseX64.msi')
            $feed = Get-Content -LiteralPath (Join-Path $served 'updates.json') -Raw | ConvertFrom-Json
            $feed.origin = 'https://' + $Server.OtherHost
            Set-Content -LiteralPath (Join-Path $served 'updates.json') -Value (ConvertTo-Json $feed)

            try { $run = Invoke-Deploy --check }
            finally {
                # The server as the release left it, for the tests after this one.
                Copy-Item -LiteralPath $EdgeX64 -Destination $served
                Copy-Item -LiteralPath (Join-Path $kept $AnyDeskName), (Join-Path $kept 'updates.json') -Destination $served -Force
            }

            $run.Code | Should -Be 5 -Because $run.Output
            $failed = @($run.Output.Split("`n") | Where-Object { $_ -like 'FAILED*' })
            $failed[0] | Should -Match '^FAILED +anydesk +size and SHA-256: served'
            $failed[1] | Should -Match '^FAILED +edge\.x64 +download .*\(404\)'
            $failed[2] | Should -Match ('^FAILED +feed .*Het Brivanta-installatiepakket hoort niet bij deze omgeving\. ' +
                "\(field 'origin' is 'https://other\.brivanta\.test', this environment's origin is $([regex]::Escape($Origin))\)")
            $failed[3] | Should -Match "^FAILED +release +app/tavrik_print/$([regex]::Escape($AnyDeskName)): stale"
            $failed[4] | Should -Match '^FAILED +release +app/tavrik_print/updates\.json: stale'
            $failed | Should -HaveCount 5
            $run.Output | Should -Match 'ok +net48 +signature intact'
        }
    }
}

Describe 'deploy.sh warns and still builds' {
    BeforeAll {
        # A PKCS#12 file of a signer outside Brivanta without its chain; a release folder inside the
        # repository; an Edge address that cannot be reached; the live environment spelt in capitals.
        Invoke-Bash "bash '$SignerTool' signer '$Keys' outsider '/C=US/O=Redmond Print Tools Ltd/CN=Redmond Print Tools Ltd'"
        Invoke-Bash "cd '$Keys' && openssl pkcs12 -export -inkey outsider.key -in outsider.pem -passout file:outsider.pass -out outsider-leaf.pfx"
        $inside = Join-Path $Repo 'releases/inside'
        $arguments = @($Deploy | ForEach-Object { if ($_ -eq ($Vendor + 'MicrosoftEdgeEnterpriseX64.msi')) { 'https://unreachable.test.microsoft.com/MicrosoftEdgeEnterpriseX64.msi' } else { $_ } })
        $first = Start-Deploy -Arguments ($arguments + @('--sign', "$Keys/outsider-leaf.pfx", '--sign-password-file', "$Keys/outsider.pass",
                '--out', $inside, '--trust', "$Keys/ca.pem"))
        # The capitals judged by the maintainer: accepted, also where warnings are refused.
        $second = Start-Deploy -Arguments ($Deploy + @('--environment', 'LIVE', '--label', 'Live', '--app-id', 'BrivantaPrintLive', '--out', (Join-Path $Temp 'capitals'),
                '--strict', '--accept-warning', 'environment-case'))
        # A PKCS#12 file with the signing certificate and the root, not the intermediate between them
        # (the signer's own file, which holds the intermediate, packed again); an AnyDesk build signed
        # by a certificate that expired, with no time stamp.
        Invoke-Bash "bash '$SignerTool' ca '$Keys/intermediate' '/O=Test Code Signing/CN=Test Intermediate' 2 '$Keys'"
        Invoke-Bash "bash '$SignerTool' signer --out '$Keys' '$Keys/intermediate' gapped '/O=Brivanta Test Publisher/CN=Brivanta Gapped' 2"
        Invoke-Bash "cd '$Keys' && openssl pkcs12 -export -inkey gapped.key -in gapped.pem -certfile ca.pem -passout file:gapped.pass -out gapped.pfx"
        Invoke-Bash "bash '$SignerTool' signer '$Keys' expired-anydesk '/C=DE/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH' -1"
        $null = New-Item -ItemType Directory -Path (Join-Path $Files 'expired') -Force
        $expired = New-SignedFile -Name 'expired/AnyDesk_Orvella.exe' -Signer expired-anydesk -Tag 1
        $arguments = @($Deploy | ForEach-Object { if ($_ -eq $AnyDesk) { $expired } else { $_ } })
        $third = Start-Deploy -Arguments ($arguments + @('--sign', "$Keys/gapped.pfx", '--sign-password-file', "$Keys/gapped.pass", '--out', (Join-Path $Temp 'gapped')))
        $script:Runs = @{ first = (Wait-Deploy $first); second = (Wait-Deploy $second); third = (Wait-Deploy $third) }
        $script:InsideStatus = Get-GitStatus
        Remove-Item -LiteralPath (Join-Path $Repo 'releases') -Recurse -Force
    }

    It 'warns of <case> with its id and still builds' -ForEach @(
        @{ case = 'a PKCS#12 file without the chain'; run = 'first'; id = 'sign-no-chain'
            warning = "--sign */outsider-leaf.pfx: holds only the signing certificate, not its chain (issuer 'CN=Test Root, O=Test Code Signing Root')*" }
        @{ case = 'a signer outside Brivanta'; run = 'first'; id = 'sign-publisher'
            warning = "--sign */outsider-leaf.pfx: the signer's organisation is 'Redmond Print Tools Ltd', not Brivanta's; Windows shows it as the launcher's publisher" }
        @{ case = 'a release folder inside the repository'; run = 'first'; id = 'out-in-repository'
            warning = '--out */releases/inside: lies inside the repository and git does not ignore it; the release shows as untracked files in git status*' }
        @{ case = 'an Edge address that cannot be reached'; run = 'first'; id = 'edge-not-compared'
            warning = '--edge-x64 https://unreachable.test.microsoft.com/MicrosoftEdgeEnterpriseX64.msi could not be reached (*); --edge-x64-file */MicrosoftEdgeEnterpriseX64.msi was not compared with what the address serves*' }
        @{ case = 'a PKCS#12 file without the intermediate between its certificate and the root'; run = 'third'; id = 'sign-chain-gap'
            warning = "--sign */gapped.pfx: its chain has a gap: it holds *'CN=Test Root, O=Test Code Signing Root'*, but not 'CN=Test Intermediate, O=Test Code Signing', the issuer of 'CN=Brivanta Gapped, O=Brivanta Test Publisher'*" }
        @{ case = 'a vendor build signed by an expired certificate without a time stamp'; run = 'third'; id = 'vendor-signature-expired'
            warning = "*/expired/AnyDesk_Orvella.exe: its signing certificate 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE' expired on * and the signature carries no time stamp; Windows refuses such a signature*" }
    ) {
        $result = $Runs[$run]
        $result.Code | Should -Be 0 -Because $result.Errors
        $tail = [WildcardPattern]::Escape(" [$id]")
        @($result.Errors.Split("`n") | Where-Object { $_ -like "deploy: warning: $warning$tail" }) | Should -HaveCount 1
        @($result.Output.Split("`n") | Where-Object { $_ -like "Warning: $warning$tail" }) | Should -HaveCount 1
    }

    It 'fails --check on a served vendor build that Windows refuses for its expired signature, which a deploy only warns of' {
        $served = @(Get-ChildItem -LiteralPath (Join-Path $Temp 'gapped/upload/app/tavrik_print') -Filter 'AnyDesk-Orvella-*.exe')
        $served | Should -HaveCount 1
        Copy-Item -LiteralPath $served[0].FullName -Destination $Server.Files
        try { $run = Invoke-Deploy --check --json --out (Join-Path $Temp 'gapped') }
        finally { Remove-Item -LiteralPath (Join-Path $Server.Files $served[0].Name) }

        $run.Code | Should -Not -Be 0 -Because $run.Output
        $failed = @($run.Output.Split("`n") | Where-Object { $_ } | ForEach-Object { ConvertFrom-Json -InputObject $_ } | Where-Object { $_.entry -eq 'anydesk' -and -not $_.ok })
        $failed | Should -HaveCount 1
        $failed[0].class | Should -BeExactly 'content'
        $failed[0].text | Should -BeLike "signature: */AnyDesk_Orvella.exe: its signing certificate 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE' expired on * and the signature carries no time stamp; Windows refuses such a signature*"
    }

    It 'ends the summary with the warnings' {
        $lines = @($Runs.first.Output.TrimEnd().Split("`n"))
        @($lines[-4..-1] | Where-Object { $_ -like 'Warning: *' }) | Should -HaveCount 4 -Because ($lines[-8..-1] -join "`n")
    }

    It 'notes an accepted warning in the summary, neither warning nor refusing with --strict' {
        $Runs.second.Code | Should -Be 0 -Because $Runs.second.Errors
        $Runs.second.Errors | Should -Not -Match 'deploy: warning'
        @($Runs.second.Output.Split("`n"))[-1] | Should -BeLike "Accepted warning: --environment LIVE: differs from the environment 'live' only in letter case*$([WildcardPattern]::Escape('[environment-case]'))"
    }

    It 'judges the vendor chains up to the --trust roots and says so in the summary' {
        $Runs.first.Output | Should -Match '(?s)anydesk .*chain trusted up to the --trust roots, no time stamp'
        $Runs.first.Output | Should -Match 'Trust: every vendor signature''s certificate chain and time stamp were judged up to the roots in --trust'
        $Runs.second.Output | Should -Match 'Trust: not judged\.'
        $InsideStatus | Should -Match 'releases/inside/'
    }
}

Describe '--check names the cause of a failed download' {
    BeforeAll {
        # Servers of their own beside the test server, each with one fault: openssl s_server or nginx
        # for the TLS faults, fault_server.py for the rest; a host name with no address needs none.
        $ca = $env:TEST_SERVER_CA_DIR
        $tls = Join-Path $Temp 'tls'
        $null = New-Item -ItemType Directory -Path $tls -Force
        $script:FaultServers = @()
        $faults = @(
            @{ name = 'expired'; address = '127.0.0.3'; days = '-1'; ca = 'trusted'; options = @() }
            @{ name = 'untrusted'; address = '127.0.0.4'; days = '2'; ca = 'own'; options = @('-cert_chain', "$tls/own/ca.pem") }
            @{ name = 'tls10'; address = '127.0.0.5'; days = '2'; ca = 'trusted'; options = @('-tls1', '-cipher', 'DEFAULT:@SECLEVEL=0') }
            @{ name = 'nochain'; address = '127.0.0.6'; days = '2'; ca = 'intermediate'; options = @() }
            @{ name = 'plain'; address = '127.0.0.7'; server = 'plain' }
            @{ name = 'hung'; address = '127.0.0.8'; server = 'hung' }
            @{ name = 'stall'; address = '127.0.0.9'; days = '2'; ca = 'own'; server = 'stall' }
            @{ name = 'nginx10'; address = '127.0.0.10'; days = '2'; ca = 'trusted'; nginx = 'ssl_protocols TLSv1; ssl_ciphers DEFAULT:@SECLEVEL=0;' }
            @{ name = 'nginx13'; address = '127.0.0.11'; days = '2'; ca = 'trusted'; nginx = 'ssl_protocols TLSv1.3;' }
            @{ name = 'bursts'; address = '127.0.0.12'; days = '2'; ca = 'trusted'; server = 'bursts' }
            @{ name = 'nodns' }
        )
        $nginxServers = @()
        Invoke-Bash "bash '$SignerTool' ca '$tls/own' '/CN=Own root' 2"
        Invoke-Bash "bash '$SignerTool' ca '$tls/intermediate' '/CN=Brivanta test intermediate' 2 '$ca'"
        $issuers = @{ trusted = $ca; own = "$tls/own"; intermediate = "$tls/intermediate" }
        $release = Get-Content -Raw -LiteralPath (Join-Path $Repo 'dist/live/release.json')
        foreach ($fault in $faults) {
            $n = $fault.name
            $hostName = "$n.brivanta.test"
            if ($fault.ContainsKey('ca')) {
                Invoke-Bash "bash '$SignerTool' signer --out '$tls' '$($issuers[$fault.ca])' $n '/CN=$hostName' $($fault.days) serverAuth DNS:$hostName"
            }
            if ($fault.ContainsKey('address')) { [IO.File]::AppendAllText('/etc/hosts', "$($fault.address) $hostName`n") }
            if ($fault.ContainsKey('nginx')) {
                $nginxServers += "server { listen $($fault.address):443 ssl; ssl_certificate $tls/$n.pem; ssl_certificate_key $tls/$n.key; $($fault.nginx) }"
            }
            elseif ($fault.ContainsKey('address')) {
                if ($fault.ContainsKey('server')) {
                    $start = [Diagnostics.ProcessStartInfo]::new($Python)
                    $arguments = @((Join-Path $PSScriptRoot 'fault_server.py'), $fault.server)
                    if ($fault.server -in 'stall', 'bursts') { $arguments += @("$tls/$n.pem", "$tls/$n.key") }
                    if ($fault.server -eq 'bursts') {
                        # The print app of the live release and its feed for this origin.
                        $served = Join-Path $tls "$n-root/app/tavrik_print"
                        $null = New-Item -ItemType Directory -Path $served -Force
                        Copy-Item -LiteralPath $PrintApp -Destination $served
                        & $Python (Join-Path $Root 'tooling/app_server.py') feed "https://$hostName" (Split-Path -Leaf $PrintApp) (Get-Sha256 $PrintApp) (Get-Item $PrintApp).Length "$served/updates.json"
                        $arguments += "$tls/$n-root"
                    }
                    $arguments += $fault.address
                }
                else {
                    $start = [Diagnostics.ProcessStartInfo]::new('openssl')
                    $arguments = @('s_server', '-quiet', '-accept', "$($fault.address):443", '-cert', "$tls/$n.pem", '-key', "$tls/$n.key") + $fault.options
                }
                foreach ($argument in $arguments) { $start.ArgumentList.Add($argument) }
                $start.RedirectStandardOutput = $true; $start.RedirectStandardError = $true
                $process = [Diagnostics.Process]::Start($start)
                $script:FaultServers += $process
                $fault.process = $process
            }
            # A release of this environment whose origin is the faulty server; the vendors' files on the test server.
            $record = ConvertFrom-Json $release
            $record.catalog.origin = "https://$hostName"
            $record.catalog.packages.anydesk.url = "https://$hostName/app/tavrik_print/x.exe"
            foreach ($entry in @($record.catalog.packages.net48, $record.catalog.packages.edge.x86, $record.catalog.packages.edge.x64)) { $entry.url = $Vendor + $entry.file }
            $out = Join-Path $Temp "release-$n"
            $null = New-Item -ItemType Directory -Path $out -Force
            Set-Content -LiteralPath (Join-Path $out 'release.json') -Value (ConvertTo-Json $record -Depth 10)
        }
        # nginx answers a plain request on its TLS port with an HTTP status, as a real server does.
        $run = Join-Path $tls 'nginx'
        $null = New-Item -ItemType Directory -Path "$run/temp" -Force
        Set-Content -LiteralPath "$run/nginx.conf" -Value @(
            'daemon off;', 'master_process off;', "pid $run/nginx.pid;", 'events { worker_connections 16; }'
            "http { access_log off; client_body_temp_path $run/temp; proxy_temp_path $run/temp; fastcgi_temp_path $run/temp;"
            "uwsgi_temp_path $run/temp; scgi_temp_path $run/temp; $($nginxServers -join ' ') }"
        )
        $start = [Diagnostics.ProcessStartInfo]::new('nginx')
        foreach ($argument in @('-p', $run, '-c', "$run/nginx.conf", '-e', "$run/error.log")) { $start.ArgumentList.Add($argument) }
        $script:FaultServers += [Diagnostics.Process]::Start($start)

        # Redirects the setup refuses, each from an address it accepts: to another host, to http, and
        # Edge away from Microsoft's domain.
        $record = ConvertFrom-Json $release
        $record.catalog.packages.anydesk.url = "$Origin/app/tavrik_print/to-other/x.exe"
        $record.catalog.packages.net48.url = $Vendor + 'to-http/NDP48-x86-x64-AllOS-ENU.exe'
        $record.catalog.packages.edge.x86.url = $Vendor + 'to-origin/MicrosoftEdgeEnterpriseX86.msi'
        # A missing file whose address holds the words of the other classes: its class is the answer's.
        $record.catalog.packages.edge.x64.url = $Vendor + 'no-DNS-TLS-certificate-timed-out/MicrosoftEdgeEnterpriseX64.msi'
        $null = New-Item -ItemType Directory -Path (Join-Path $Temp 'release-redirects') -Force
        Set-Content -LiteralPath (Join-Path $Temp 'release-redirects/release.json') -Value (ConvertTo-Json $record -Depth 10)

        foreach ($fault in $faults) {
            if (-not $fault.ContainsKey('address')) { continue }
            if ($fault.ContainsKey('server')) { $fault.process.StandardOutput.ReadLine() | Should -Be 'ready'; continue }
            $deadline = [DateTime]::UtcNow.AddSeconds(15)
            while ($true) {
                $client = [Net.Sockets.TcpClient]::new()
                try { $client.Connect($fault.address, 443); break } catch { if ([DateTime]::UtcNow -gt $deadline) { throw "the server $($fault.name) did not start" } }
                finally { $client.Dispose() }
                Start-Sleep -Milliseconds 100
            }
        }
        # The checks are independent (a server and a release folder each): they run side by side, the
        # ones that wait on a silent server first.
        $planned = [ordered]@{}
        foreach ($name in @('hung', 'stall', 'bursts') + @($faults.name | Where-Object { $_ -notin 'hung', 'stall', 'bursts' }) + 'redirects') {
            $planned[$name] = @('--check', '--out', (Join-Path $Temp "release-$name"))
        }
        $planned['redirects-json'] = @('--check', '--json', '--out', (Join-Path $Temp 'release-redirects'))
        $script:Checks = Invoke-DeploysSideBySide -Arguments $planned
    }

    AfterAll {
        foreach ($server in $FaultServers) { if (-not $server.HasExited) { $server.Kill() }; $server.Dispose() }
    }

    It 'says <cause> for <case>, exit code <code>' -ForEach @(
        @{ case = 'an expired certificate'; name = 'expired'; code = 4; entry = 'feed'; cause = 'https://expired.brivanta.test/app/tavrik_print/updates.json: TLS: the server certificate has expired or is not yet valid*; the request said: *' }
        @{ case = 'a certificate of an untrusted authority'; name = 'untrusted'; code = 4; entry = 'feed'; cause = 'https://untrusted.brivanta.test/app/tavrik_print/updates.json: TLS: the server certificate is not from a trusted authority*; the request said: *' }
        @{ case = 'TLS 1.0 only'; name = 'tls10'; code = 4; entry = 'feed'; cause = 'https://tls10.brivanta.test/app/tavrik_print/updates.json: TLS: the server offers TLS 1.0 only, not TLS 1.2, the one version the setup speaks; the request said: *' }
        @{ case = 'TLS 1.0 only, from a server that answers plain HTTP on its TLS port'; name = 'nginx10'; code = 4; entry = 'feed'
            cause = 'https://nginx10.brivanta.test/app/tavrik_print/updates.json: TLS: the server offers TLS 1.0 only, not TLS 1.2, the one version the setup speaks; the request said: *' }
        @{ case = 'TLS 1.3 only'; name = 'nginx13'; code = 4; entry = 'feed'
            cause = 'https://nginx13.brivanta.test/app/tavrik_print/updates.json: TLS: the server offers TLS 1.3 only, not TLS 1.2, the one version the setup speaks; the request said: *' }
        @{ case = 'a host name with no address'; name = 'nodns'; code = 3; entry = 'feed'
            cause = 'https://nodns.brivanta.test/app/tavrik_print/updates.json: DNS: the host name nodns.brivanta.test does not resolve to an address (*); the request said: *' }
        @{ case = 'a print app that comes in bursts further apart than the wait'; name = 'bursts'; code = 3; entry = 'brivanta'
            cause = 'download https://bursts.brivanta.test/app/tavrik_print/Brivanta-Afdrukapp-Live-1.2.3.exe: the body stalled after 1000 of 5000 bytes: nothing more came within 30 s (the setup would wait 90 s, then fail); the request said: *' }
        @{ case = 'a server that sends its certificate without the intermediate'; name = 'nochain'; code = 4; entry = 'feed'
            cause = "https://nochain.brivanta.test/app/tavrik_print/updates.json: TLS: the server does not send its chain: it sends only its own certificate, issued by 'CN=Brivanta test intermediate', which is no trusted root*; the request said: *" }
        @{ case = 'plain HTTP on port 443'; name = 'plain'; code = 4; entry = 'feed'
            cause = 'https://plain.brivanta.test/app/tavrik_print/updates.json: TLS: the server speaks no TLS on port 443: it answers in plain HTTP there; the request said: *' }
        @{ case = 'a server that accepts and never answers'; name = 'hung'; code = 3; entry = 'anydesk'
            cause = 'download https://hung.brivanta.test/app/tavrik_print/x.exe: no answer from hung.brivanta.test within 30 s (the setup would wait 90 s, then fail)' }
        @{ case = 'the next request to a server that did not answer'; name = 'hung'; code = 3; entry = 'feed'
            cause = 'https://hung.brivanta.test/app/tavrik_print/updates.json: not asked: hung.brivanta.test did not answer within 30 s before' }
        @{ case = 'a server that stalls the kit''s own TLS probe'; name = 'stall'; code = 3; entry = 'anydesk'
            cause = 'download https://stall.brivanta.test/app/tavrik_print/x.exe: TLS: the server did not complete a TLS handshake within 10 s; the request said: *' }
        @{ case = 'a redirect to another host'; name = 'redirects'; code = 5; entry = 'anydesk'
            cause = 'download https://print.brivanta.test/app/tavrik_print/to-other/x.exe: redirected to https://other.brivanta.test/app/tavrik_print/x.exe, which the setup refuses: Het installatiebestand hoort niet bij deze Brivanta-omgeving.' }
        @{ case = 'a redirect to http'; name = 'redirects'; code = 5; entry = 'net48'
            cause = 'download https://download.test.microsoft.com/app/tavrik_print/to-http/NDP48-x86-x64-AllOS-ENU.exe: redirected to http://download.test.microsoft.com/app/tavrik_print/NDP48-x86-x64-AllOS-ENU.exe, which the setup refuses: Ongeldig beveiligd downloadadres.' }
        @{ case = 'Edge redirected away from Microsoft''s domain'; name = 'redirects'; code = 5; entry = 'edge.x86'
            cause = 'download https://download.test.microsoft.com/app/tavrik_print/to-origin/MicrosoftEdgeEnterpriseX86.msi: redirected to https://print.brivanta.test/app/tavrik_print/MicrosoftEdgeEnterpriseX86.msi, which the setup refuses: Het downloadadres hoort niet bij Microsoft of AnyDesk.' }
        @{ case = 'a missing file whose address holds the words of other faults'; name = 'redirects'; code = 5; entry = 'edge.x64'
            cause = 'download https://download.test.microsoft.com/app/tavrik_print/no-DNS-TLS-certificate-timed-out/MicrosoftEdgeEnterpriseX64.msi: *404*' }
    ) {
        $run = $Checks[$name]

        $run.Code | Should -Be $code -Because $run.Output
        $line = @($run.Output.Split("`n") | Where-Object { $_ -like "FAILED $entry *" })
        $line | Should -HaveCount 1
        $line[0] | Should -BeLike "FAILED *$([WildcardPattern]::Escape($entry)) *$cause"
        $line[0] | Should -Not -BeLike '*see inner exception*'
    }

    It 'prints one JSON line per check with --json, the failure''s class in it' {
        $run = $Checks['redirects-json']

        $run.Code | Should -Be 5
        $lines = @($run.Output.Split("`n") | Where-Object { $_ })
        $records = @($lines | ForEach-Object { ConvertFrom-Json -InputObject $_ })
        $records.Count | Should -Be $lines.Count
        $anydesk = @($records | Where-Object { $_.entry -eq 'anydesk' -and -not $_.ok })
        $anydesk | Should -HaveCount 1
        $anydesk[0].class | Should -BeExactly 'content'
        $anydesk[0].text | Should -BeLike 'download https://print.brivanta.test/app/tavrik_print/to-other/x.exe: redirected to https://other.brivanta.test/*'
        @($records | Where-Object { $_.ok -and $_.class -eq $null }).Count | Should -BeGreaterThan 0
        $run.Errors | Should -Match '\d+ of \d+ checks passed\.'
    }

    It 'shows what it waits for while a server does not answer' {
        $Checks['hung'].Errors | Should -Match 'waiting for an answer from https://hung\.brivanta\.test/app/tavrik_print/x\.exe: \d+ s of at most 30'
    }
}

Describe 'deploy.sh for another environment, then the plain Live command' {
    It 'builds a Test exe beside the Live one, then a Live exe again, the Test release left byte-identical' {
        $testApp = Join-Path $Files 'Brivanta-Afdrukapp-Test-2.0.0.exe'
        Copy-Item -LiteralPath $PrintApp -Destination $testApp

        # File names relative to the folder deploy.sh is started in, as people type them.
        Push-Location -LiteralPath $Files
        try {
            $arguments = @($Deploy | ForEach-Object { if ($_ -eq $AnyDesk) { './AnyDesk_Orvella.exe' } else { $_ } })
            $run = Invoke-Deploy @arguments --environment test --label Test --app-id BrivantaPrintTest `
                --print-app ./Brivanta-Afdrukapp-Test-2.0.0.exe
        }
        finally { Pop-Location }

        $run.Code | Should -Be 0 -Because $run.Errors
        $testOut = Join-Path $Repo 'dist/test'
        # The version resource's strings are UTF-16; they lie at an even offset.
        $exe = [Text.Encoding]::Unicode.GetString([IO.File]::ReadAllBytes((Join-Path $testOut $ExeName)))
        $exe.Contains('Brivanta Ruzuvezovozur installeren Test') | Should -BeTrue
        $exe.Contains('Brivanta Ruzuvezovozur installeren Live') | Should -BeFalse
        $run.Output | Should -Match 'Not signed'
        $names = [ordered]@{
            'work root'        = '%LOCALAPPDATA%\BrivantaVidodezazazuzSetup\test'
            'lock'             = 'Local\BrivantaVidodezazazuzSetup-test'
            'RunOnce value'    = 'BrivantaVidodezazazuzSetup-test'
            'feed file name'   = '^Brivanta-Afdrukapp-Test-[0-9]+\.[0-9]+\.[0-9]+\.exe\z'
            'shortcut'         = 'Brivanta Printen Test.lnk'
            'print app folder' = '%LOCALAPPDATA%\BrivantaPrintTest'
            'window title'     = 'Brivanta Ruzuvezovozur · Test · 1.0.1'
        }
        foreach ($key in $names.Keys) {
            $run.Output | Should -Match ('(?m)^ +' + [regex]::Escape($key) + ' +' + [regex]::Escape($names[$key]) + '$')
        }
        $testRelease = Get-TreeDigests $testOut

        # The Live command of docs/releasing.md, without --environment: the tracked script's environment, not the last deploy's.
        $run = Invoke-Deploy @Deploy --print-app $PrintApp

        $run.Code | Should -Be 0 -Because $run.Errors
        $exe = [Text.Encoding]::Unicode.GetString([IO.File]::ReadAllBytes((Join-Path $Repo "dist/live/$ExeName")))
        $exe.Contains('Brivanta Ruzuvezovozur installeren Live') | Should -BeTrue
        $run.Output | Should -Match "Environment 'live', label 'Live', appId 'BrivantaPrintLive'"
        Get-TreeDigests $testOut | Should -BeExactly $testRelease
        Get-GitStatus | Should -BeNullOrEmpty
    }

    It 'refuses a release folder holding <case>, and changes nothing' -ForEach @(
        @{ case = 'a page added to upload/'; path = 'upload/index.html'; listed = $null
            message = '*/dist/test/upload/index.html: not written by the kit; the release folder holds only the release*' }
        @{ case = 'a file added beside the served files'; path = 'upload/app/tavrik_print/notes.txt'; listed = $null
            message = '*/dist/test/upload/app/tavrik_print/notes.txt: not written by the kit*' }
        @{ case = 'an empty folder'; path = 'upload/drafts/'; listed = $null
            message = '*/dist/test/upload/drafts: not written by the kit*' }
        @{ case = 'a list of written files naming a file outside it'; path = $null; listed = '../victim.txt'
            message = '*/dist/test/.release-files: names a path outside the folder*' }
        @{ case = 'a FIFO as its list of written files'; path = $null; listed = 'fifo'
            message = '*/dist/test/.release-files: not a regular file*' }
        @{ case = 'a link to /dev/zero as its list of written files'; path = $null; listed = 'zero'
            message = '*/dist/test/.release-files: not a regular file*' }
    ) {
        $testOut = Join-Path $Repo 'dist/test'
        $list = Join-Path $testOut '.release-files'
        $victim = Join-Path $Repo 'dist/victim.txt'
        Set-Content -LiteralPath $victim -Value 'kept'
        $listBefore = [IO.File]::ReadAllBytes($list)
        if ($path -and $path.EndsWith('/')) { $null = New-Item -ItemType Directory -Path (Join-Path $testOut $path) }
        elseif ($path) { Set-Content -LiteralPath (Join-Path $testOut $path) -Value 'the maintainer''s own' }
        switch ($listed) {
            $null {}
            'fifo' { Remove-Item -LiteralPath $list -Force; & mkfifo $list }
            'zero' { Remove-Item -LiteralPath $list -Force; $null = New-Item -ItemType SymbolicLink -Path $list -Target /dev/zero }
            default { [IO.File]::WriteAllBytes($list, $listBefore + [Text.Encoding]::UTF8.GetBytes("$listed`0")) }
        }
        $before = if ($listed -in 'fifo', 'zero') { $null } else { Get-TreeDigests $testOut }
        try {
            # A run that hangs on what it reads is ended after the time a refusal takes.
            $run = Wait-Deploy (Start-Deploy -Arguments (@('--environment', 'test', '--label', 'Test', '--app-id', 'BrivantaPrintTest') + $Deploy)) -Seconds 120
            if ($null -ne $before) { Get-TreeDigests $testOut | Should -BeExactly $before }
            if ($path) { Test-Path -LiteralPath (Join-Path $testOut $path) | Should -BeTrue }
        }
        finally {
            if ($path) { Remove-Item -LiteralPath (Join-Path $testOut $path) -Recurse -ErrorAction SilentlyContinue }
            Remove-Item -LiteralPath $list -Force
            [IO.File]::WriteAllBytes($list, $listBefore)
        }
        $run.Code | Should -Be 1 -Because $run.Output
        $run.Errors | Should -BeLike "*deploy: refused: $message"
        Get-Content -LiteralPath $victim | Should -Be 'kept'
        Remove-Item -LiteralPath $victim
    }

    It 'rebuilds the same release from the kept release file, with only what this release holds' {
        $testOut = Join-Path $Repo 'dist/test'
        Copy-Item -LiteralPath (Join-Path $testOut 'release.json') -Destination (Join-Path $Repo 'deploy/test.json')
        $before = Get-Sha256 (Join-Path $testOut $ExeName)

        $run = Invoke-Deploy --environment test --anydesk $AnyDesk --edge-x64-file $EdgeX64

        $run.Code | Should -Be 0 -Because $run.Errors
        $run.Output | Should -Match "Environment 'test', label 'Test', appId 'BrivantaPrintTest', origin $([regex]::Escape($Origin))"
        Get-Sha256 (Join-Path $testOut $ExeName) | Should -Be $before
        # This time without a print app: its feed and installer go.
        @(Get-ChildItem -LiteralPath $testOut -Recurse -File -Force -Name | Sort-Object) |
            Should -Be @('.release-files', 'Brivanta-Ruzuvezovozur-Setup.exe', 'release.json', ('upload/app/tavrik_print/AnyDesk-Orvella-' + (Get-Sha256 $AnyDesk).Substring(0, 16) + '.exe'))
        Remove-Item -LiteralPath (Join-Path $Repo 'deploy/test.json')
    }

    It 'leaves a folder beside the release under the kit''s naming that the kit did not write, and names it' {
        $testOut = Join-Path $Repo 'dist/test'
        $notes = Join-Path $Repo 'dist/.test.new-notes'
        $null = New-Item -ItemType Directory -Path $notes -Force
        Set-Content -LiteralPath (Join-Path $notes 'notes.txt') -Value 'the maintainer''s own'

        $run = Invoke-Deploy --environment test --label Test --app-id BrivantaPrintTest @Deploy

        $run.Code | Should -Be 0 -Because $run.Errors
        Get-Content -LiteralPath (Join-Path $notes 'notes.txt') | Should -Be 'the maintainer''s own'
        $run.Errors | Should -BeLike "*deploy: warning: ${notes}: lies beside the release folder under the name of the kit's new releases, but the kit did not write it*$([WildcardPattern]::Escape('[out-foreign-beside]'))*"
        Remove-Item -LiteralPath $notes -Recurse -Force
    }

    It 'leaves nothing of a deploy killed <case>, and the next deploy of the folder runs at once' -ForEach @(
        @{ case = 'while it measures the files'; stage = 'tmp-killed/brivanta-deploy-run.*/values.json'; poll = 100 }
        @{ case = 'while it builds'; stage = 'tmp-killed/brivanta-deploy-run.*/build.log'; poll = 100 }
        # Signed: the summary then judges the signature, which takes a while.
        @{ case = 'while it writes the release or shows the summary'; stage = 'repo/dist/.killed.new-*'; poll = 5; signed = $true }
    ) {
        $killedTemp = Join-Path $Temp 'tmp-killed'
        $null = New-Item -ItemType Directory -Path $killedTemp -Force
        $out = Join-Path $Repo 'dist/killed'
        $arguments = $Deploy + '--out', $out
        if ($signed) { $arguments += @('--sign', (Join-Path $Keys 'publisher.pfx'), '--sign-password-file', (Join-Path $Keys 'publisher.pass')) }
        $started = Start-Deploy -Arguments $arguments -Environment @{ TMPDIR = $killedTemp }
        Wait-DeployStage -Started $started -Pattern (Join-Path $Temp $stage) -Milliseconds $poll
        & kill -KILL $started.Process.Id
        $null = Wait-Deploy $started

        # At once: no process of the killed run holds the folder.
        $run = Wait-Deploy (Start-Deploy -Arguments $arguments -Environment @{ TMPDIR = $killedTemp })

        $run.Code | Should -Be 0 -Because $run.Errors
        # No process of the killed run is left (they all carry its TMPDIR), nor anything it made.
        $left = @(Get-ChildItem /proc -Directory | Where-Object { $_.Name -match '^\d+$' } | Where-Object {
                try { [IO.File]::ReadAllText("$($_.FullName)/environ").Split([char]0) -contains "TMPDIR=$killedTemp" } catch { $false } })
        $left | Should -HaveCount 0
        @(Get-ChildItem -LiteralPath $killedTemp -Force) | Should -HaveCount 0
        @(Get-ChildItem -LiteralPath (Join-Path $Repo 'dist') -Force -Filter '.killed.new-*') | Should -HaveCount 0
        @(Get-ChildItem -LiteralPath $env:XDG_RUNTIME_DIR -Recurse -File -Force) | Should -HaveCount 0
    }

    It 'gives each of two deploys of one environment the exe built from its own script, though both build in one folder' {
        # The first deploy stopped (SIGSTOP) while it builds: its build, in a session of its own, ends
        # and frees the folder; the second then builds there and ends before the first goes on.
        $firstTemp = Join-Path $Temp 'tmp-race'
        $null = New-Item -ItemType Directory -Path $firstTemp -Force
        $first = Start-Deploy -Arguments ($Deploy + '--app-id', 'BrivantaPrintRaceA', '--out', (Join-Path $Temp 'race-a')) -Environment @{ TMPDIR = $firstTemp }
        Wait-DeployStage -Started $first -Pattern (Join-Path $firstTemp 'brivanta-deploy-run.*/build.log') -Milliseconds 20
        & kill -STOP $first.Process.Id
        try {
            $work = @(Get-ChildItem -Path (Join-Path $firstTemp 'brivanta-deploy-run.*') -Directory)[0].FullName
            $deadline = [DateTime]::UtcNow.AddSeconds(120)
            while (@(Get-ChildItem /proc -Directory | Where-Object { $_.Name -match '^\d+$' } | Where-Object {
                        try { [IO.File]::ReadAllText("$($_.FullName)/environ").Split([char]0) -contains "TMPDIR=$work" } catch { $false } }).Count -gt 0) {
                if ([DateTime]::UtcNow -gt $deadline) { throw 'the first deploy''s build did not end' }
                Start-Sleep -Milliseconds 100
            }
            $second = Invoke-Deploy @Deploy --app-id BrivantaPrintRaceB --out (Join-Path $Temp 'race-b')
        }
        finally { & kill -CONT $first.Process.Id }
        $firstRun = Wait-Deploy $first

        $firstRun.Code | Should -Be 0 -Because $firstRun.Errors
        $second.Code | Should -Be 0 -Because $second.Errors
        foreach ($case in @(@('race-a', 'BrivantaPrintRaceA', 'BrivantaPrintRaceB'), @('race-b', 'BrivantaPrintRaceB', 'BrivantaPrintRaceA'))) {
            $bytes = [Text.Encoding]::Latin1.GetString([IO.File]::ReadAllBytes((Join-Path $Temp "$($case[0])/$ExeName")))
            $bytes.Contains($case[1]) | Should -BeTrue -Because "$($case[0]) was deployed with --app-id $($case[1])"
            $bytes.Contains($case[2]) | Should -BeFalse -Because "$($case[0]) was deployed with --app-id $($case[1])"
        }
        Remove-Item -LiteralPath (Join-Path $Temp 'race-a'), (Join-Path $Temp 'race-b'), $firstTemp -Recurse -Force
    }

    It 'sweeps the work folders of runs killed with their guard, and keeps those a running deploy holds or is still making' {
        $sweptTemp = Join-Path $Temp 'tmp-swept'
        $null = New-Item -ItemType Directory -Path $sweptTemp -Force
        $folders = @{}
        foreach ($name in 'brivanta-deploy-run.unheld', 'brivanta-deploy-run.held', 'brivanta-deploy-new.fresh', 'brivanta-deploy-new.old') {
            $folders[$name] = New-Item -ItemType Directory -Path (Join-Path $sweptTemp $name)
            Set-Content -LiteralPath (Join-Path $folders[$name].FullName 'run.lock') -Value ''
        }
        $folders['brivanta-deploy-new.old'].LastWriteTimeUtc = [DateTime]::UtcNow.AddMinutes(-11)
        # The lock a running deploy holds: .NET's exclusive open is the same flock.
        $held = [IO.FileStream]::new((Join-Path $folders['brivanta-deploy-run.held'].FullName 'run.lock'), 'Open', 'ReadWrite', 'None')
        try {
            $run = Wait-Deploy (Start-Deploy -Arguments ($Deploy + '--out', (Join-Path $Repo 'dist/swept')) -Environment @{ TMPDIR = $sweptTemp })
        }
        finally { $held.Dispose() }

        $run.Code | Should -Be 0 -Because $run.Errors
        @(Get-ChildItem -LiteralPath $sweptTemp -Force -Name | Sort-Object) | Should -Be @('brivanta-deploy-new.fresh', 'brivanta-deploy-run.held')
        Remove-Item -LiteralPath $sweptTemp, (Join-Path $Repo 'dist/swept') -Recurse -Force
    }

    It 'leaves one build folder per environment and no lock file or work folder behind' {
        # The environments deployed in this file: live, test, and LIVE (a name of its own on Linux).
        $builds = @(Get-ChildItem -LiteralPath (Join-Path $Repo 'build/deploy') -Directory -Name)
        $builds | Should -HaveCount 3
        foreach ($name in 'live', 'test', 'LIVE') { $builds -ccontains $name | Should -BeTrue -Because ($builds -join ', ') }
        @(Get-ChildItem -LiteralPath $env:XDG_RUNTIME_DIR -Recurse -File -Force) | Should -HaveCount 0
        @(Get-ChildItem -LiteralPath $env:TMPDIR -Force -Filter 'brivanta-deploy*') | Should -HaveCount 0
    }
}
