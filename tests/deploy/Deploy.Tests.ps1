# The deployment kit end to end: deploy.sh in a throw-away copy of the repository, against the HTTPS
# test server, with vendor files signed at run time by throw-away signers whose subjects carry the
# accepted organisation names. Run through tests/suites/deploy.sh (which provides the test network).

BeforeAll {
    Import-Module (Join-Path $PSScriptRoot '../server/TestServer.psm1') -Force
    $script:Root = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../..'))
    $script:Temp = Join-Path ([IO.Path]::GetTempPath()) ('brivanta-deploy-test-' + [Guid]::NewGuid().ToString('N'))
    $script:Keys = Join-Path $Temp 'keys'
    $script:Files = Join-Path $Temp 'files'
    $script:Repo = Join-Path $Temp 'repo'
    $null = New-Item -ItemType Directory -Path $Keys, $Files, $Repo -Force

    function Invoke-Bash { param([string]$Command) & bash -c $Command; if ($LASTEXITCODE -ne 0) { throw "failed: $Command" } }

    # Tracked and new files as they are in the working tree; nothing of build/ or dist/.
    Invoke-Bash ("cd '$Root' && git ls-files -z --cached --others --exclude-standard | " +
        "tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C '$Repo'")
    $script:ScriptPath = Join-Path $Repo 'setup-script/Installeren.ps1'

    $script:SignerTool = Join-Path $Root 'tests/lib/test-signer.sh'
    Invoke-Bash "bash '$SignerTool' signer '$Keys' microsoft '/C=US/O=Microsoft Corporation/CN=Microsoft Corporation'"
    Invoke-Bash "bash '$SignerTool' signer '$Keys' anydesk '/C=DE/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH'"
    Invoke-Bash "bash '$SignerTool' signer '$Keys' publisher '/C=NL/O=Brivanta Test Publisher/CN=Brivanta Test Publisher'"

    function New-SignedFile {
        # A small Windows program, distinct per tag, signed by the named test signer.
        param([string]$Name, [string]$Signer, [int]$Tag)
        $source = Join-Path $Temp "tag$Tag.c"
        Set-Content -LiteralPath $source -Value "int main(void) { return $Tag; }"
        Invoke-Bash "i686-w64-mingw32-gcc -Os -s -o '$Temp/tag$Tag.exe' '$source'"
        $path = Join-Path $Files $Name
        Invoke-Bash "bash '$SignerTool' sign '$Keys' $Signer '$Temp/tag$Tag.exe' '$path'"
        return $path
    }
    $script:AnyDesk = New-SignedFile -Name 'AnyDesk_Orvella.exe' -Signer anydesk -Tag 1
    $script:EdgeX86 = New-SignedFile -Name 'MicrosoftEdgeEnterpriseX86.msi' -Signer microsoft -Tag 2
    $script:EdgeX64 = New-SignedFile -Name 'MicrosoftEdgeEnterpriseX64.msi' -Signer microsoft -Tag 3
    $script:Net48 = New-SignedFile -Name 'NDP48-x86-x64-AllOS-ENU.exe' -Signer microsoft -Tag 4
    $script:PrintApp = Join-Path $Files 'Brivanta-Afdrukapp-Live-1.2.3.exe'
    [IO.File]::WriteAllBytes($PrintApp, [byte[]](1..5000 | ForEach-Object { $_ % 251 }))

    $script:Server = Start-TestServer
    $script:Origin = $Server.Origin
    $script:Vendor = 'https://' + $Server.VendorHost + '/app/tavrik_print/'
    Copy-Item -LiteralPath $EdgeX86 -Destination $Server.Files

    function Invoke-Deploy {
        # deploy.sh in the copy: exit code, standard output and standard error.
        $errors = Join-Path $Temp 'stderr.txt'
        $output = @(& bash (Join-Path $Repo 'deploy.sh') @args 2> $errors)
        return [pscustomobject]@{
            Code   = $LASTEXITCODE
            Output = $output -join "`n"
            Errors = (Get-Content -LiteralPath $errors -Raw) + ''
        }
    }

    function Get-Sha256 { param([string]$Path) (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash.ToLowerInvariant() }

    function Get-CatalogLine {
        param([string]$Path)
        $lines = [IO.File]::ReadAllText($Path).Split("`n")
        return $lines[[Array]::IndexOf($lines, "`$Config = @'") + 1]
    }

    function Set-EntryText {
        # The catalog line with one entry's address, digest and size replaced in place (they stand
        # together in that order), to compare the kit's output against.
        param([string]$Line, $Entry, [string]$Url, [string]$Sha256, [long]$Bytes)
        $old = '"url":"' + $Entry.url + '","sha256":"' + $Entry.sha256 + '","bytes":' + $Entry.bytes
        $Line.IndexOf($old) | Should -BeGreaterOrEqual 0
        return $Line.Replace($old, '"url":"' + $Url + '","sha256":"' + $Sha256 + '","bytes":' + $Bytes)
    }

    $script:Deploy = @('--origin', $Origin, '--anydesk', $AnyDesk, '--edge-x86', ($Vendor + 'MicrosoftEdgeEnterpriseX86.msi'),
        '--edge-x64', ($Vendor + 'MicrosoftEdgeEnterpriseX64.msi'), '--edge-x64-file', $EdgeX64)
}

AfterAll {
    if (Get-Variable -Name Server -Scope Script -ErrorAction SilentlyContinue) { Stop-TestServer -Server $Server }
    Remove-Item -LiteralPath $Temp -Recurse -Force -ErrorAction SilentlyContinue
}

Describe 'deploy.sh refusals' {
    BeforeAll {
        $script:Altered = Join-Path $Files 'altered/AnyDesk_Orvella.exe'
        $null = New-Item -ItemType Directory -Path (Split-Path $Altered) -Force
        $bytes = [IO.File]::ReadAllBytes($AnyDesk); $bytes[1000] = $bytes[1000] -bxor 0xFF
        [IO.File]::WriteAllBytes($Altered, $bytes)
        $script:Oversized = Join-Path $Files 'oversized.msi'
        Invoke-Bash "truncate -s 629145601 '$Oversized'"
        $script:ForeignApp = Join-Path $Files 'Brivanta-Afdrukapp-Test-1.2.3.exe'
        Copy-Item -LiteralPath $PrintApp -Destination $ForeignApp
        $script:WrongPublisher = New-SignedFile -Name 'wrong-publisher.exe' -Signer microsoft -Tag 5
    }

    It 'refuses <case> in one line and leaves the script as it was' -ForEach @(
        @{ case = 'a file whose digest no longer matches its signature'; change = @{ '--anydesk' = '$Altered' }
            message = 'anydesk *De Windows-handtekening van anydesk is niet geldig. Er is niets gestart.' }
        @{ case = 'an AnyDesk build of another publisher'; change = @{ '--anydesk' = '$WrongPublisher' }
            message = 'anydesk *Onverwachte uitgever voor anydesk. Er is niets gestart.' }
        @{ case = 'a non-https origin'; change = @{ '--origin' = 'http://print.brivanta.test' }
            message = 'anydesk *Ongeldig beveiligd downloadadres.' }
        @{ case = 'an origin with a path'; change = @{ '--origin' = 'https://print.brivanta.test/print' }
            message = 'anydesk *Het installatiebestand hoort niet bij deze Brivanta-omgeving.' }
        @{ case = 'a file over the size cap'; change = @{ '--edge-x64-file' = '$Oversized' }
            message = 'edge.x64 *Het installatiepakket heeft ongeldige gegevens.' }
        @{ case = 'a print app of another environment'; change = @{ '--print-app' = '$ForeignApp' }
            message = 'feed for Brivanta-Afdrukapp-Test-1.2.3.exe: Het Brivanta-installatiepakket hoort niet bij deze omgeving.' }
        @{ case = 'a label the feed pattern cannot take'; change = @{ '--label' = 'Li.e' }
            message = "label must be *'Li.e'" }
    ) {
        $arguments = [Collections.Generic.List[string]]$Deploy
        foreach ($option in $change.Keys) {
            # "$Name" stands for a fixture made in BeforeAll.
            $value = $change[$option]
            if ($value.StartsWith('$')) { $value = Get-Variable -Name $value.Substring(1) -Scope Script -ValueOnly }
            $at = $arguments.IndexOf($option)
            if ($at -ge 0) { $arguments[$at + 1] = $value } else { $arguments.Add($option); $arguments.Add($value) }
        }
        $before = Get-Sha256 $ScriptPath

        $run = Invoke-Deploy @arguments

        $run.Code | Should -Be 1
        # Beside download progress, standard error holds the one refusal line.
        $said = @($run.Errors.Split("`n") | Where-Object { $_ -like 'deploy:*' })
        $said | Should -HaveCount 1
        $said[0] | Should -BeLike "deploy: refused: $message"
        Get-Sha256 $ScriptPath | Should -Be $before
        Test-Path -LiteralPath (Join-Path $Repo 'dist') | Should -BeFalse
    }
}

Describe 'deploy.sh for the Live environment, then --check' {
    BeforeAll {
        $script:Before = [IO.File]::ReadAllBytes($ScriptPath)
        $script:OldLine = Get-CatalogLine $ScriptPath
        $script:Old = ConvertFrom-Json $OldLine
        $script:Run = Invoke-Deploy @Deploy --print-app $PrintApp --sign (Join-Path $Keys 'publisher.pfx') `
            --sign-password-file (Join-Path $Keys 'publisher.pass')
        $script:Out = Join-Path $Repo 'dist/live'
        $script:Exe = Join-Path $Out 'Brivanta-Ruzuvezovozur-Setup.exe'
        $script:AnyDeskName = 'AnyDesk-Orvella-' + (Get-Sha256 $AnyDesk).Substring(0, 16) + '.exe'
    }

    It 'succeeds and shows the summary with the exe''s own digest' {
        $Run.Code | Should -Be 0 -Because $Run.Errors
        $Run.Output | Should -Match ('Launcher: .*SHA-256 ' + (Get-Sha256 $Exe))
        $Run.Output | Should -Match ([regex]::Escape("$Origin/app/tavrik_print/$AnyDeskName"))
        $Run.Output | Should -Match 'Local\\BrivantaVidodezazazuzSetup-live'
        $Run.Output | Should -Match 'Brivanta Printen Live\.lnk'
        # The Edge build without a local file was downloaded with the setup's own progress text.
        $Run.Errors | Should -Match 'Downloaden: MicrosoftEdgeEnterpriseX86\.msi \(0 MB\)'
    }

    It 'writes exactly the catalog line and keeps every other byte' {
        $expected = $OldLine.Replace('"origin":"' + $Old.origin + '"', '"origin":"' + $Origin + '"')
        $expected = Set-EntryText $expected $Old.packages.anydesk "$Origin/app/tavrik_print/$AnyDeskName" (Get-Sha256 $AnyDesk) (Get-Item $AnyDesk).Length
        $expected = Set-EntryText $expected $Old.packages.edge.x86 ($Vendor + 'MicrosoftEdgeEnterpriseX86.msi') (Get-Sha256 $EdgeX86) (Get-Item $EdgeX86).Length
        $expected = Set-EntryText $expected $Old.packages.edge.x64 ($Vendor + 'MicrosoftEdgeEnterpriseX64.msi') (Get-Sha256 $EdgeX64) (Get-Item $EdgeX64).Length

        $text = [Text.Encoding]::UTF8.GetString($Before)
        $start = [Text.Encoding]::UTF8.GetByteCount($text.Substring(0, $text.IndexOf($OldLine)))
        $head = $Before[0..($start - 1)]
        $tail = $Before[($start + [Text.Encoding]::UTF8.GetByteCount($OldLine))..($Before.Length - 1)]
        $want = [byte[]]($head + [Text.Encoding]::UTF8.GetBytes($expected) + $tail)
        $after = [IO.File]::ReadAllBytes($ScriptPath)
        $after.Length | Should -Be $want.Length
        [Linq.Enumerable]::SequenceEqual($after, $want) | Should -BeTrue
        $after[0..2] | Should -Be @(0xEF, 0xBB, 0xBF)
    }

    It 'lays out the upload folder with the feed, the print app and the AnyDesk build under its address name' {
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
    }

    It 'signs the exe: the signature verifies against the test CA and names the test signer' {
        $report = (& osslsigncode verify -CAfile (Join-Path $Keys 'ca.pem') -in $Exe 2>&1) -join "`n"
        $report | Should -Match 'Signature verification: ok'
        $report | Should -Match 'Subject: /C=NL/O=Brivanta Test Publisher'
        $Run.Output | Should -Match 'Signature: intact, signer CN=Brivanta Test Publisher, O=Brivanta Test Publisher, C=NL'
        # Signing is the last step: the build folder keeps the reproducible unsigned image.
        & osslsigncode verify -in (Join-Path $Repo 'build/windows-x86/Brivanta-Ruzuvezovozur-Setup.exe') 2>&1 |
            Out-String | Should -Match 'No signature found'
    }

    It 'build.sh signs last, time-stamped when given a time-stamp server, and leaves the unsigned image as it was' {
        $unsigned = Join-Path $Repo 'build/windows-x86/Brivanta-Ruzuvezovozur-Setup.exe'
        $before = Get-Sha256 $unsigned
        $folder = Join-Path $Temp 'tsa'
        $null = New-Item -ItemType Directory -Path $folder -Force
        $start = [Diagnostics.ProcessStartInfo]::new('python3')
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
        $report | Should -Match 'Issuer: /CN=Brivanta test TSA'
        Get-Sha256 $unsigned | Should -Be $before
    }

    Context '--check against the served folder' {
        BeforeAll {
            # The server serves what the kit laid out; net48 is pointed at the test vendor host.
            Copy-Item -Path (Join-Path $Out 'upload/app/tavrik_print/*') -Destination $Server.Files
            Copy-Item -LiteralPath $EdgeX64, $Net48 -Destination $Server.Files
            $line = Get-CatalogLine $ScriptPath
            $entry = (ConvertFrom-Json $line).packages.net48
            $pointed = Set-EntryText $line $entry ($Vendor + 'NDP48-x86-x64-AllOS-ENU.exe') (Get-Sha256 $Net48) (Get-Item $Net48).Length
            [IO.File]::WriteAllText($ScriptPath, [IO.File]::ReadAllText($ScriptPath).Replace($line, $pointed), [Text.UTF8Encoding]::new($true))
        }

        It 'passes every check against a correct server and says that chain trust is Windows'' judgement' {
            $run = Invoke-Deploy --check

            $run.Code | Should -Be 0 -Because $run.Output
            $run.Output | Should -Not -Match 'FAILED'
            foreach ($name in 'net48', 'anydesk', 'edge.x86', 'edge.x64') {
                $run.Output | Should -Match "ok +$([regex]::Escape($name)) +signature intact, accepted publisher: CN="
            }
            $run.Output | Should -Match 'ok +feed +.*TLS 1\.2, feed rules passed: Brivanta-Afdrukapp-Live-1\.2\.3\.exe'
            $run.Output | Should -Match 'ok +brivanta +size 5000 and SHA-256'
            $run.Output | Should -Match 'certificate chain is trusted is Windows'' judgement'
        }

        It 'fails with the right line for a wrong feed, a wrong digest and a missing file' {
            $served = $Server.Files
            Copy-Item -LiteralPath $EdgeX86 -Destination (Join-Path $served $AnyDeskName) -Force
            Remove-Item -LiteralPath (Join-Path $served 'MicrosoftEdgeEnterpriseX64.msi')
            $feed = Get-Content -LiteralPath (Join-Path $served 'updates.json') -Raw | ConvertFrom-Json
            $feed.origin = 'https://' + $Server.OtherHost
            Set-Content -LiteralPath (Join-Path $served 'updates.json') -Value (ConvertTo-Json $feed)

            $run = Invoke-Deploy --check

            $run.Code | Should -Be 1
            $failed = @($run.Output.Split("`n") | Where-Object { $_ -like 'FAILED*' })
            $failed | Should -HaveCount 3
            $failed[0] | Should -Match '^FAILED +anydesk +size and SHA-256: served'
            $failed[1] | Should -Match '^FAILED +edge\.x64 +download .*\(404\)'
            $failed[2] | Should -Match '^FAILED +feed .*Het Brivanta-installatiepakket hoort niet bij deze omgeving\.'
            $run.Output | Should -Match 'ok +net48 +signature intact'
        }
    }
}

Describe 'deploy.sh for another environment' {
    It 'builds a Test exe beside the Live one, with the label in its version resource and every name derived' {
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
        # The version resource's strings are UTF-16; they lie at an even offset.
        $exe = [Text.Encoding]::Unicode.GetString([IO.File]::ReadAllBytes((Join-Path $Repo 'dist/test/Brivanta-Ruzuvezovozur-Setup.exe')))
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
        $catalog = ConvertFrom-Json (Get-CatalogLine $ScriptPath)
        "$($catalog.environment) $($catalog.label) $($catalog.appId)" | Should -BeExactly 'test Test BrivantaPrintTest'
    }
}
