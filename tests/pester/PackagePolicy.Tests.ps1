BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/TestHelpers.ps1

    # Test cases name the expected outcome; these are the exact messages behind the names.
    $script:Messages = @{
        ok        = $null
        address   = 'Ongeldig beveiligd downloadadres.'
        foreign   = 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.'
        vendor    = 'Het downloadadres hoort niet bij Microsoft of AnyDesk.'
        record    = 'Het installatiepakket heeft ongeldige gegevens.'
        notvalid  = 'De Windows-handtekening van {0} is niet geldig. Er is niets gestart.'
        publisher = 'Onverwachte uitgever voor {0}. Er is niets gestart.'
    }

    function New-TestRecord {
        param([hashtable]$Change = @{})
        $record = [pscustomobject]@{
            id     = 'net48'
            file   = 'NDP48-x86-x64-AllOS-ENU.exe'
            url    = 'https://download.microsoft.com/download/NDP48-x86-x64-AllOS-ENU.exe'
            sha256 = 'a' * 64
            bytes  = 121307088
        }
        foreach ($key in $Change.Keys) { $record.$key = $Change[$key] }
        return $record
    }

    function Get-Refusal {
        param([scriptblock]$Action)
        try { $null = & $Action; return $null }
        catch { return $_.Exception.Message }
    }
}

Describe 'The download-address rule' {
    It 'answers <Url> (app server: <Brivanta>) with <Expected>' -TestCases @(
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/a.exe'; Expected = 'ok' }
        @{ Brivanta = $true; Url = 'https://PRINT.Brivanta.EXAMPLE/app/tavrik_print/a.exe'; Expected = 'ok' }
        @{ Brivanta = $true; Url = 'HTTPS://print.brivanta.example:443/app/tavrik_print/a.exe?v=1#x'; Expected = 'ok' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/sub/./a.exe'; Expected = 'ok' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example:8443/app/tavrik_print/a.exe'; Expected = 'address' }
        @{ Brivanta = $true; Url = 'http://print.brivanta.example/app/tavrik_print/a.exe'; Expected = 'address' }
        @{ Brivanta = $true; Url = 'http://print.brivanta.example:443/app/tavrik_print/a.exe'; Expected = 'address' }
        @{ Brivanta = $true; Url = 'https://user@print.brivanta.example/app/tavrik_print/a.exe'; Expected = 'address' }
        @{ Brivanta = $true; Url = 'https://user:secret@print.brivanta.example/app/tavrik_print/a.exe'; Expected = 'address' }
        @{ Brivanta = $true; Url = 'app/tavrik_print/a.exe'; Expected = 'address' }
        @{ Brivanta = $true; Url = ''; Expected = 'address' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/APP/tavrik_print/a.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/TAVRIK_PRINT/a.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/../secret.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print_old/a.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://other.brivanta.example/app/tavrik_print/a.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example.evil.example/app/tavrik_print/a.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://download.microsoft.com/app/tavrik_print/a.exe'; Expected = 'foreign' }
        # A web server decodes escaped separators, so these would climb out of the folder there.
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/..%2f..%2fsecret.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/..%2F..%2Fsecret.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/..%5c..%5csecret.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/sub%5Ca.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/sub\a.exe'; Expected = 'foreign' }
        @{ Brivanta = $true; Url = "https://print.brivanta.example/app/tavrik_print/sub\$([char]0x0301)a.exe"; Expected = 'foreign' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/a.exe?next=%2f..%2fb'; Expected = 'ok' }
        @{ Brivanta = $true; Url = 'https://print.brivanta.example/app/tavrik_print/a%20b.exe'; Expected = 'ok' }
        # Invisible characters count in a host: a comparison by culture would pass over them.
        @{ Brivanta = $true; Url = "https://print.brivanta$([char]0x200C).example/app/tavrik_print/a.exe"; Expected = 'foreign' }
        @{ Brivanta = $true; Url = "https://print.$([char]0x00AD)brivanta.example/app/tavrik_print/a.exe"; Expected = 'foreign' }
        @{ Brivanta = $false; Url = 'https://download.microsoft.com/download/a.exe'; Expected = 'ok' }
        @{ Brivanta = $false; Url = 'https://msedge.sf.dl.delivery.mp.microsoft.com/files/a.msi'; Expected = 'ok' }
        @{ Brivanta = $false; Url = 'https://microsoft.com/a.exe'; Expected = 'ok' }
        @{ Brivanta = $false; Url = 'https://Download.MICROSOFT.com/a.exe'; Expected = 'ok' }
        @{ Brivanta = $false; Url = 'https://anydesk.com/a.exe'; Expected = 'ok' }
        @{ Brivanta = $false; Url = 'https://download.anydesk.com:443/a.exe'; Expected = 'ok' }
        @{ Brivanta = $false; Url = 'https://download.microsoft.com:444/a.exe'; Expected = 'address' }
        @{ Brivanta = $false; Url = 'http://download.microsoft.com/a.exe'; Expected = 'address' }
        @{ Brivanta = $false; Url = 'https://someone@download.microsoft.com/a.exe'; Expected = 'address' }
        @{ Brivanta = $false; Url = 'ftp://download.microsoft.com/a.exe'; Expected = 'address' }
        @{ Brivanta = $false; Url = 'https://evilmicrosoft.com/a.exe'; Expected = 'vendor' }
        @{ Brivanta = $false; Url = 'https://download.evilanydesk.com/a.exe'; Expected = 'vendor' }
        @{ Brivanta = $false; Url = 'https://microsoft.com.evil.example/a.exe'; Expected = 'vendor' }
        @{ Brivanta = $false; Url = 'https://download.microsoft.community/a.exe'; Expected = 'vendor' }
        @{ Brivanta = $false; Url = 'https://print.brivanta.example/app/tavrik_print/a.exe'; Expected = 'vendor' }
        @{ Brivanta = $false; Url = "https://micro$([char]0x200C)soft.com/a.exe"; Expected = 'vendor' }
        @{ Brivanta = $false; Url = "https://any$([char]0x200D)desk.com/a.exe"; Expected = 'vendor' }
    ) {
        Get-Refusal { Assert-DownloadUrl -Url $Url -Brivanta $Brivanta } | Should -BeExactly $Messages[$Expected]
    }

    It 'returns the parsed address and refuses in vendor mode by default' {
        $uri = Assert-DownloadUrl -Url 'https://download.microsoft.com/a.exe'
        $uri | Should -BeOfType [Uri]
        $uri.AbsoluteUri | Should -BeExactly 'https://download.microsoft.com/a.exe'
        Get-Refusal { Assert-DownloadUrl -Url 'https://print.brivanta.example/app/tavrik_print/a.exe' } | Should -BeExactly $Messages.vendor
    }
}

Describe 'The package record rule' {
    It 'answers a record with <Field> = <Value> with <Expected>' -TestCases @(
        @{ Field = 'bytes'; Value = 999; Expected = 'record' }
        @{ Field = 'bytes'; Value = 1000; Expected = 'ok' }
        @{ Field = 'bytes'; Value = 629145600; Expected = 'ok' }
        @{ Field = 'bytes'; Value = 629145601; Expected = 'record' }
        @{ Field = 'bytes'; Value = 1000.0; Expected = 'ok' }
        # A size must be a whole JSON number that fits 64 bits; none of these gets the platform's cast error.
        @{ Field = 'bytes'; Value = '1000'; Expected = 'record' }
        @{ Field = 'bytes'; Value = '0x1388'; Expected = 'record' }
        @{ Field = 'bytes'; Value = $true; Expected = 'record' }
        @{ Field = 'bytes'; Value = @(5000); Expected = 'record' }
        @{ Field = 'bytes'; Value = 1000.5; Expected = 'record' }
        @{ Field = 'bytes'; Value = 1e20; Expected = 'record' }
        @{ Field = 'bytes'; Value = -1e20; Expected = 'record' }
        @{ Field = 'bytes'; Value = (ConvertFrom-Json '{"b":9223372036854775808}').b; Expected = 'record' }
        @{ Field = 'bytes'; Value = [decimal]::Parse('9223372036854775808'); Expected = 'record' }
        @{ Field = 'bytes'; Value = $null; Expected = 'record' }
        @{ Field = 'bytes'; Value = -5; Expected = 'record' }
        @{ Field = 'file'; Value = 'SETUP.EXE'; Expected = 'ok' }
        @{ Field = 'file'; Value = 'Setup_1.2-x64.Msi'; Expected = 'ok' }
        @{ Field = 'file'; Value = 'setup.zip'; Expected = 'record' }
        @{ Field = 'file'; Value = 'my setup.exe'; Expected = 'record' }
        @{ Field = 'file'; Value = 'sub\setup.exe'; Expected = 'record' }
        @{ Field = 'file'; Value = 'sub/setup.exe'; Expected = 'record' }
        @{ Field = 'file'; Value = 'a..exe'; Expected = 'record' }
        @{ Field = 'file'; Value = '..setup.exe'; Expected = 'record' }
        @{ Field = 'file'; Value = '.exe'; Expected = 'record' }
        @{ Field = 'file'; Value = 'setup.exe.zip'; Expected = 'record' }
        @{ Field = 'file'; Value = "setup.exe`n"; Expected = 'record' }
        @{ Field = 'file'; Value = "ta$([char]0x212A)e.exe"; Expected = 'record' }
        @{ Field = 'file'; Value = "setup.$([char]0x212A).exe"; Expected = 'record' }
        @{ Field = 'file'; Value = ''; Expected = 'record' }
        @{ Field = 'sha256'; Value = 'ABCDEF0123456789' * 4; Expected = 'ok' }
        @{ Field = 'sha256'; Value = 'a' * 63; Expected = 'record' }
        @{ Field = 'sha256'; Value = 'a' * 65; Expected = 'record' }
        @{ Field = 'sha256'; Value = ('a' * 63) + 'g'; Expected = 'record' }
        @{ Field = 'sha256'; Value = ('a' * 64) + "`n"; Expected = 'record' }
        @{ Field = 'sha256'; Value = ' ' + ('a' * 64); Expected = 'record' }
        @{ Field = 'sha256'; Value = @('a' * 64); Expected = 'record' }
        @{ Field = 'file'; Value = @('setup.exe'); Expected = 'record' }
        @{ Field = 'url'; Value = 'https://print.brivanta.example/app/tavrik_print/a.exe'; Expected = 'vendor' }
        @{ Field = 'url'; Value = 'http://download.microsoft.com/a.exe'; Expected = 'address' }
    ) {
        $record = New-TestRecord -Change @{ $Field = $Value }
        Get-Refusal { Assert-Package -Package $record } | Should -BeExactly $Messages[$Expected]
    }

    It 'chooses the app-server mode for the ids <Id>' -TestCases @(
        @{ Id = 'anydesk' }
        @{ Id = 'ANYDESK' }
        @{ Id = 'Brivanta' }
    ) {
        $own = New-TestRecord -Change @{ id = $Id; url = 'https://print.brivanta.example/app/tavrik_print/a.exe' }
        Get-Refusal { Assert-Package -Package $own } | Should -BeNullOrEmpty
        $vendor = New-TestRecord -Change @{ id = $Id }
        Get-Refusal { Assert-Package -Package $vendor } | Should -BeExactly $Messages.foreign
    }

    It 'reports a fault of the record itself before a fault of its address' {
        $record = New-TestRecord -Change @{ bytes = 999; url = 'http://elsewhere.example/a.exe' }
        Get-Refusal { Assert-Package -Package $record } | Should -BeExactly $Messages.record
    }

    It 'raises an error for a size that is not a number at all' {
        $record = New-TestRecord -Change @{ bytes = 'many' }
        { Assert-Package -Package $record } | Should -Throw
    }

    It 'accepts every catalog entry' -TestCases @(
        @{ Path = 'net48' }, @{ Path = 'anydesk' }, @{ Path = 'edge.x86' }, @{ Path = 'edge.x64' }
    ) {
        $record = $Config.packages
        foreach ($key in $Path.Split('.')) { $record = $record.$key }
        { Assert-Package -Package $record } | Should -Not -Throw
    }
}

Describe 'The package file test' {
    BeforeAll {
        $script:Folder = New-WorkRoot
        $script:Content = [Text.Encoding]::ASCII.GetBytes('installer bytes for the file test')
        $script:FilePath = Join-Path $Folder 'setup.exe'
        [IO.File]::WriteAllBytes($FilePath, $Content)
        $sha = [Security.Cryptography.SHA256]::Create()
        $script:Digest = ([BitConverter]::ToString($sha.ComputeHash($Content)) -replace '-', '').ToLowerInvariant()
        $sha.Dispose()
    }
    AfterAll { Remove-Item -LiteralPath $Folder -Recurse -Force }

    It 'matches the file against a <Case> digest' -TestCases @(
        @{ Case = 'lower-case'; Upper = $false }
        @{ Case = 'upper-case'; Upper = $true }
    ) {
        $digest = if ($Upper) { $Digest.ToUpperInvariant() } else { $Digest }
        $record = New-TestRecord -Change @{ sha256 = $digest; bytes = $Content.Length }
        Test-PackageFile -Path $FilePath -Package $record | Should -BeTrue
    }

    It 'answers false for a file of the right size with other content' {
        $record = New-TestRecord -Change @{ sha256 = 'b' * 64; bytes = $Content.Length }
        Test-PackageFile -Path $FilePath -Package $record | Should -BeFalse
    }

    It 'answers false without hashing for <Case>' -TestCases @(
        @{ Case = 'a folder'; Name = 'folder.exe'; Size = 0 }
        @{ Case = 'a missing file'; Name = 'missing.exe'; Size = 0 }
        @{ Case = 'a file one byte short'; Name = 'setup.exe'; Size = 1 }
    ) {
        $null = New-Item -ItemType Directory -Path (Join-Path $Folder 'folder.exe') -Force
        Mock Get-StreamDigest { throw 'hashed' }
        $record = New-TestRecord -Change @{ sha256 = $Digest; bytes = $Content.Length + $Size }
        Test-PackageFile -Path (Join-Path $Folder $Name) -Package $record | Should -BeFalse
        Should -Invoke Get-StreamDigest -Times 0 -Exactly
    }
}

Describe 'Hashing a package' {
    BeforeAll {
        $script:Megabytes = New-Object byte[] (3 * 1048576 + 5)
        (New-Object System.Random 7).NextBytes($Megabytes)
        $script:Expected = [Convert]::ToHexString([Security.Cryptography.SHA256]::HashData($Megabytes))
    }
    AfterEach {
        $script:StatusLabel = $null
        $script:PumpClock = [Diagnostics.Stopwatch]::StartNew()
    }

    It 'lets the window handle its messages <Pumps> times when <Case>' -TestCases @(
        @{ Case = 'each 1 MiB read comes 50 ms after the last handling'; Label = $true; Since = 50; Pumps = 4 }
        @{ Case = 'the last handling was 49 ms ago'; Label = $true; Since = 49; Pumps = 0 }
        @{ Case = 'there is no window'; Label = $false; Since = 5000; Pumps = 0 }
    ) {
        if ($Label) { $script:StatusLabel = [pscustomobject]@{ Text = 'Downloaden en controleren: net48' } }
        # A clock that always reads the same time since the last handling.
        $clock = [pscustomobject]@{ ElapsedMilliseconds = $Since }
        $clock | Add-Member -MemberType ScriptMethod -Name Restart -Value { }
        $script:PumpClock = $clock
        Mock Invoke-WindowMessages { }

        Get-StreamDigest -Stream (New-Object System.IO.MemoryStream(, $Megabytes)) | Should -BeExactly $Expected

        Should -Invoke Invoke-WindowMessages -Times $Pumps -Exactly
        if ($Label) { $StatusLabel.Text | Should -BeExactly 'Downloaden en controleren: net48' }
    }
}

Describe 'The vendor signature rule' {
    BeforeAll {
        . $PSScriptRoot/Signers.ps1
    }

    It 'answers <Id> signed <Status> by "<Subject>" with <Expected>' -TestCases @(
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US'; Expected = 'ok' }
        @{ Id = 'edge'; Status = 'Valid'; Subject = 'O=Microsoft Corporation'; Expected = 'ok' }
        @{ Id = 'edge'; Status = 'Valid'; Subject = 'CN=x,O=microsoft corporation'; Expected = 'ok' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'CN=x, O="Microsoft Corporation", C=US'; Expected = 'ok' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'O=Contoso Ltd, O=Microsoft Corporation'; Expected = 'ok' }
        @{ Id = 'anydesk'; Status = 'Valid'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE'; Expected = 'ok' }
        @{ Id = 'AnyDesk'; Status = 'Valid'; Subject = 'CN=philandro Software GmbH, O=philandro Software GmbH, C=DE'; Expected = 'ok' }
        @{ Id = 'net48'; Status = 'NotSigned'; Subject = 'O=Microsoft Corporation'; Expected = 'notvalid' }
        @{ Id = 'edge'; Status = 'HashMismatch'; Subject = 'O=Microsoft Corporation'; Expected = 'notvalid' }
        @{ Id = 'anydesk'; Status = 'NotTrusted'; Subject = 'O=AnyDesk Software GmbH'; Expected = 'notvalid' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = $null; Expected = 'notvalid' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'CN=Microsoft Corporation, O=Contoso Ltd, C=US'; Expected = 'publisher' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'CN=x, OU=Microsoft Corporation, O=Contoso Ltd'; Expected = 'publisher' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'CN=x, O=Microsoft Corporation Ltd, C=US'; Expected = 'publisher' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'CN=x, O=Not Microsoft Corporation'; Expected = 'publisher' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'CN=x, O=AnyDesk Software GmbH'; Expected = 'publisher' }
        @{ Id = 'anydesk'; Status = 'Valid'; Subject = 'CN=x, O=Microsoft Corporation'; Expected = 'publisher' }
        # The accepted name inside another attribute's quoted value, or as part of a quoted O value.
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'O=Evil Ltd, CN="x, O=Microsoft Corporation"'; Expected = 'publisher' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'O="Microsoft Corporation, Evil Ltd"'; Expected = 'publisher' }
        @{ Id = 'edge'; Status = 'Valid'; Subject = "O=Evil Ltd, CN=`"x`r`nO=Microsoft Corporation`""; Expected = 'publisher' }
        @{ Id = 'anydesk'; Status = 'Valid'; Subject = 'O=Evil, OU="a, O=AnyDesk Software GmbH, C=DE"'; Expected = 'publisher' }
        @{ Id = 'net48'; Status = 'Valid'; Subject = 'O="Microsoft Corporation"" "'; Expected = 'publisher' }
        # Invisible characters do not vanish in the comparison.
        @{ Id = 'net48'; Status = 'Valid'; Subject = ('O=Microsoft' + [char]0x200C + ' Corporation'); Expected = 'publisher' }
    ) {
        $answer = New-SignatureAnswer -Status $Status -Subject $Subject
        Mock Get-FileSignature { $answer }
        $message = Get-Refusal { Assert-VendorSignature -Path 'installer.exe' -Id $Id }
        if ($Expected -eq 'ok') { $message | Should -BeNullOrEmpty }
        else { $message | Should -BeExactly ($Messages[$Expected] -f $Id) }
        Should -Invoke Get-FileSignature -Times 1 -Exactly -ParameterFilter { $Path -eq 'installer.exe' }
    }
}
