BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/Signers.ps1
    . $PSScriptRoot/TestHelpers.ps1
    Import-Module (Join-Path $PSScriptRoot '../server/TestServer.psm1') -Force

    $server = Start-CatalogTestServer
    $files = $server.Files
    $served = $server.Origin + '/app/tavrik_print/'

    function New-Bytes {
        param([int]$Length, [int]$Variant)
        $bytes = New-Object byte[] $Length
        (New-Object System.Random $Variant).NextBytes($bytes)
        return , $bytes
    }

    function Get-Digest {
        param([byte[]]$Bytes)
        return [Convert]::ToHexString([Security.Cryptography.SHA256]::HashData($Bytes)).ToLowerInvariant()
    }

    function Get-FileDigest {
        param([string]$Path)
        return Get-Digest ([IO.File]::ReadAllBytes($Path))
    }

    function New-Record {
        param([string]$Id, [string]$File, [byte[]]$Bytes, [string]$Url)
        return [pscustomobject]@{ id = $Id; file = $File; url = $Url; sha256 = (Get-Digest $Bytes); bytes = $Bytes.Length }
    }

    function Get-RequestCount {
        return @(Get-TestServerRequests -Server $server).Count
    }

    function Test-FileReleased {
        param([string]$Path)
        try {
            [IO.File]::Open($Path, 'Open', 'Read', 'ReadWrite').Dispose()
            return $true
        }
        catch {
            return $false
        }
    }

    function New-FakeResponse {
        # Records, in $Log, the moment each of file, response stream and response is closed.
        # ReadFailure: the exception that a read after the first throws; OddHeaders: in place of a header collection;
        # ContentLength: the length the server announced (-1: none). Chunk: the most a read gives (0: as
        # asked); Silence: milliseconds before the first read and, with SilenceEvery, before the read at
        # each multiple of that many bytes.
        param([int]$Status, [byte[]]$Body = @(), [string]$Location, [switch]$FailRead, $ReadFailure, $OddHeaders, [string]$Path, $Log, [long]$ContentLength = -1,
            [int]$Chunk = 0, [int]$Silence = 0, [int]$SilenceEvery = 0)
        $headers = New-Object System.Net.WebHeaderCollection
        if ($Location) { $headers.Add('Location', $Location) }
        if ($PSBoundParameters.ContainsKey('OddHeaders')) { $headers = $OddHeaders }
        if ($FailRead) { $ReadFailure = 'connection reset' }
        $stream = [pscustomobject]@{ Body = $Body; Position = 0; ReadFailure = $ReadFailure; Path = $Path; Log = $Log; Chunk = $Chunk; Silence = $Silence; SilenceEvery = $SilenceEvery }
        $stream | Add-Member -MemberType ScriptMethod -Name Read -Value {
            param($buffer, $offset, $count)
            if ($null -ne $this.ReadFailure -and $this.Position -gt 0) { throw $this.ReadFailure }
            if ($this.Silence -gt 0 -and ($this.Position -eq 0 -or ($this.SilenceEvery -gt 0 -and $this.Position % $this.SilenceEvery -eq 0))) {
                Start-Sleep -Milliseconds $this.Silence
            }
            if ($this.Chunk -gt 0) { $count = [Math]::Min($count, $this.Chunk) }
            $n = [Math]::Min($count, $this.Body.Length - $this.Position)
            [Array]::Copy($this.Body, $this.Position, $buffer, $offset, $n)
            $this.Position += $n
            return $n
        }
        $stream | Add-Member -MemberType ScriptMethod -Name Close -Value {
            if ((Test-Path -LiteralPath $this.Path) -and (Test-FileReleased -Path $this.Path)) { $this.Log.Add('file') }
            $this.Log.Add('stream')
        }
        $response = [pscustomobject]@{ StatusCode = $Status; Headers = $headers; ContentLength = $ContentLength; Stream = $stream; Log = $Log }
        $response | Add-Member -MemberType ScriptMethod -Name GetResponseStream -Value { return $this.Stream }
        $response | Add-Member -MemberType ScriptMethod -Name Close -Value { $this.Log.Add('response') }
        return $response
    }

    $small = New-Bytes -Length 5000 -Variant 1
    $null = New-TestServerFile -Server $server -Name 'small.bin' -Bytes $small
    $json = [Text.Encoding]::UTF8.GetBytes(('{"text":"' + ('compressible ' * 400) + '"}'))
    $null = New-TestServerFile -Server $server -Name 'text.json' -Bytes $json
}

AfterAll {
    Stop-CatalogTestServer -Server $server
}

Describe 'Get-Download against the HTTPS test server' {
    BeforeEach {
        $script:WorkRoot = New-WorkRoot -WithCache
        $script:StatusLabel = $null
        $target = Join-Path $script:WorkRoot 'target.bin'
    }
    AfterEach {
        Remove-Item -LiteralPath $script:WorkRoot -Recurse -Force
    }

    It 'stores the body byte for byte, asking for no encoding, with its user agent, over TLS 1.2' {
        Get-Download -Url ($served + 'text.json') -Path $target -Brivanta $true

        Get-FileDigest $target | Should -Be (Get-Digest $json)
        $request = @(Get-TestServerRequests -Server $server)[-1]
        $request.Method | Should -Be 'GET'
        $request.Path | Should -Be '/app/tavrik_print/text.json'
        $request.UserAgent | Should -BeExactly 'Brivanta-Ruzuvezovozur-Setup/1.0.1'
        $request.AcceptEncoding | Should -Be '-'
        $request.Protocol | Should -Be 'TLSv1.2'
    }

    It 'sends one GET without redirects followed for it, credentials or decompression, with 90 s limits' {
        $request = New-DownloadRequest -Uri ($served + 'small.bin')

        $request.Method | Should -Be 'GET'
        $request.AllowAutoRedirect | Should -BeFalse
        $request.Timeout | Should -Be 90000
        $request.ReadWriteTimeout | Should -Be 90000
        $request.Credentials | Should -BeNullOrEmpty
        $request.UseDefaultCredentials | Should -BeFalse
        $request.AutomaticDecompression | Should -Be ([Net.DecompressionMethods]::None)
    }

    It 'replaces the content of an existing file at the target path' {
        [IO.File]::WriteAllBytes($target, (New-Bytes -Length 9000 -Variant 2))

        Get-Download -Url ($served + 'small.bin') -Path $target -Brivanta $true

        Get-FileDigest $target | Should -Be (Get-Digest $small)
    }

    It 'follows <Hops> redirects with <Requests> requests in all' -TestCases @(
        @{ Hops = 6; Requests = 7; Failure = $null }
        @{ Hops = 7; Requests = 7; Failure = 'Te veel doorverwijzingen tijdens het downloaden.' }
    ) {
        $before = Get-RequestCount
        $download = { Get-Download -Url ($served + "hops/$Hops/small.bin") -Path $target -Brivanta $true }

        if ($Failure) {
            $download | Should -Throw -ExpectedMessage $Failure
            Test-Path -LiteralPath $target | Should -BeFalse
        }
        else {
            & $download
            Get-FileDigest $target | Should -Be (Get-Digest $small)
        }
        (Get-RequestCount) - $before | Should -Be $Requests
    }

    It 'resolves a relative Location against the address that produced it' {
        Get-Download -Url ($served + 'relative/small.bin') -Path $target -Brivanta $true

        Get-FileDigest $target | Should -Be (Get-Digest $small)
        @(Get-TestServerRequests -Server $server)[-1].Path | Should -Be '/app/tavrik_print/small.bin'
    }

    It 'refuses <Case> with "<Message>" and never asks the refused address' -TestCases @(
        @{ Case = 'a redirect from https to http'; Path = 'to-http/small.bin'; Message = 'Ongeldig beveiligd downloadadres.'; Requests = 1 }
        @{ Case = 'a redirect to another host'; Path = 'to-other/small.bin'; Message = 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.'; Requests = 1 }
        @{ Case = 'a redirect without a new address'; Path = 'no-location'; Message = 'De downloadserver verwees door zonder nieuw adres.'; Requests = 1 }
        @{ Case = 'status 204'; Path = 'status-204'; Message = 'De downloadserver gaf geen geldig antwoord.'; Requests = 1 }
        @{ Case = 'status 206'; Path = 'status-206'; Message = 'De downloadserver gaf geen geldig antwoord.'; Requests = 1 }
        @{ Case = 'a first address outside the folder'; Path = '../small.bin'; Message = 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.'; Requests = 0 }
    ) {
        $before = Get-RequestCount

        { Get-Download -Url ($served + $Path) -Path $target -Brivanta $true } | Should -Throw -ExpectedMessage $Message

        $asked = @(Get-TestServerRequests -Server $server | Select-Object -Skip $before)
        $asked.Count | Should -Be $Requests
        @($asked | Where-Object { $_.Host -ne $server.OriginHost }).Count | Should -Be 0
        Test-Path -LiteralPath $target | Should -BeFalse
    }

    It 'ends a 404 answer with the platform error text and writes nothing' {
        $failure = { Get-Download -Url ($served + 'missing.bin') -Path $target -Brivanta $true } | Should -Throw -PassThru

        $failure.Exception.Message | Should -Match '\(404\)'
        $failure.Exception.Message | Should -Not -Match 'Exception calling'
        Test-Path -LiteralPath $target | Should -BeFalse
    }

    It 'cannot reach a server that speaks only TLS 1.3 while the process is held to TLS 1.2' {
        $url = 'https://' + $server.Tls13Host + '/app/tavrik_print/small.bin'

        { Get-Download -Url $url -Path $target } | Should -Throw -ExpectedMessage '*SSL*'
        Test-Path -LiteralPath $target | Should -BeFalse

        # The same request succeeds once TLS 1.3 is allowed, so the restriction is what refused it.
        [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls13
        try { Get-Download -Url $url -Path $target }
        finally { [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12 }
        Get-FileDigest $target | Should -Be (Get-Digest $small)
    }

    It 'accepts a body of exactly 629 145 600 bytes' {
        $null = New-TestServerFile -Server $server -Name 'cap.bin' -Length 629145600
        try {
            Get-Download -Url ($served + 'cap.bin') -Path $target -Brivanta $true
            (Get-Item -LiteralPath $target).Length | Should -Be 629145600
        }
        finally {
            Remove-Item -LiteralPath (Join-Path $files 'cap.bin')
        }
    }

    It 'handles the window messages before the request, then shows progress naming the target file only after 200 ms and then more than 200 ms apart' {
        $null = New-TestServerFile -Server $server -Name 'slow.bin' -Bytes (New-Bytes -Length 1600000 -Variant 3)
        # A label that notes every text it is given.
        $label = [pscustomobject]@{ Shown = 'Downloaden ...'; Given = (New-Object System.Collections.Generic.List[object]) }
        $label | Add-Member -MemberType ScriptProperty -Name Text -Value { $this.Shown } -SecondValue {
            param($Value)
            $this.Shown = $Value
            $this.Given.Add([pscustomobject]@{ At = [DateTime]::UtcNow; Text = $Value })
        }
        $script:StatusLabel = $label
        $pumps = New-Object System.Collections.Generic.List[object]
        Mock Invoke-WindowMessages { $pumps.Add([pscustomobject]@{ At = [DateTime]::UtcNow; Text = $script:StatusLabel.Text }) }
        # As if the window had just handled its messages and shown a text.
        $PumpClock.Restart()
        $StatusClock.Restart()
        $started = [DateTime]::UtcNow

        Get-Download -Url ($served + 'slow/slow.bin') -Path (Join-Path $script:WorkRoot 'slow.bin.download') -Brivanta $true

        # Waiting for the response cannot pump, so the window is let in just before, its text untouched.
        $pumps[0].Text | Should -BeExactly 'Downloaden ...'
        $texts = $label.Given
        $texts.Count | Should -BeGreaterThan 2
        ($texts[0].At - $started).TotalMilliseconds | Should -BeGreaterThan 200
        for ($i = 1; $i -lt $texts.Count; $i++) {
            ($texts[$i].At - $texts[$i - 1].At).TotalMilliseconds | Should -BeGreaterThan 200
        }
        $texts | ForEach-Object { $_.Text | Should -Match '^Downloaden: slow\.bin\.download \([0-2] MB\)$' }
    }

    It 'shows nothing and pumps no messages without a status label' {
        $null = New-TestServerFile -Server $server -Name 'slow2.bin' -Bytes (New-Bytes -Length 600000 -Variant 4)
        Mock Invoke-WindowMessages { }

        Get-Download -Url ($served + 'slow/slow2.bin') -Path $target -Brivanta $true

        Should -Invoke Invoke-WindowMessages -Times 0 -Exactly
    }
}

Describe 'Removing an old cache file' {
    BeforeAll {
        class UnreadableLinkType {
            static [string] Get([psobject]$Instance) { throw [UnauthorizedAccessException]::new('Access to the path is denied.') }
        }
    }
    BeforeEach {
        $script:WorkRoot = New-WorkRoot -WithCache
    }
    AfterEach {
        $script:StatusLabel = $null
        $script:PumpClock = [Diagnostics.Stopwatch]::StartNew()
        Remove-Item -LiteralPath $script:WorkRoot -Recurse -Force
    }

    It 'empties a large file 16 MB at a time, letting the window handle its messages before and in between, then deletes it' {
        $old = Join-Path $script:WorkRoot 'old.exe'
        $file = [IO.File]::Create($old)
        $file.SetLength(40 * 1048576 + 1)
        $file.Dispose()
        $script:StatusLabel = [pscustomobject]@{ Text = 'Downloaden ...' }
        # A clock that always says a handling is due.
        $clock = [pscustomobject]@{ ElapsedMilliseconds = 200 }
        $clock | Add-Member -MemberType ScriptMethod -Name Restart -Value { }
        $script:PumpClock = $clock
        $lengths = New-Object System.Collections.Generic.List[long]
        Mock Invoke-WindowMessages { $lengths.Add((New-Object IO.FileInfo($old)).Length) }

        Remove-FileInSlices -Path $old

        Test-Path -LiteralPath $old | Should -BeFalse
        $lengths | Should -Be @((40 * 1048576 + 1), (24 * 1048576 + 1), (8 * 1048576 + 1))
    }

    It 'removes only the name when the cached file is <Case>, and empties nothing' -TestCases @(
        @{ Case = 'a symbolic link to a shared copy'; Kind = 'SymbolicLink'; Unreadable = $false }
        @{ Case = 'one of two names of a shared copy'; Kind = 'HardLink'; Unreadable = $false }
        @{ Case = 'one of two names whose link type cannot be read'; Kind = 'HardLink'; Unreadable = $true }
    ) {
        # The shared copy beside the work root: a hard link needs the same file system.
        $shared = $script:WorkRoot + '-shared.exe'
        $file = [IO.File]::Create($shared)
        $file.SetLength(20 * 1048576)
        $file.Dispose()
        $old = Join-Path $script:WorkRoot 'cache/old.exe'
        $null = New-Item -ItemType $Kind -Path $old -Target $shared
        Mock Invoke-WindowMessages { }
        if ($Unreadable) {
            # Windows PowerShell opens the file for reading to tell its link type; a scanner holding it
            # fails the getter, which member access then reads as no link.
            Mock Get-Item -ParameterFilter { $LiteralPath -eq $old } {
                $item = [pscustomobject]@{ FullName = $old }
                $item | Add-Member -MemberType CodeProperty -Name LinkType -Value ([UnreadableLinkType].GetMethod('Get'))
                $item
            }
        }

        try {
            Remove-FileInSlices -Path $old

            Test-Path -LiteralPath $old | Should -BeFalse
            (New-Object IO.FileInfo($shared)).Length | Should -Be (20 * 1048576)
        }
        finally { [IO.File]::Delete($shared) }
    }
}

Describe 'The download progress text' {
    It 'rounds <Bytes> bytes to <Text>' -TestCases @(
        @{ Bytes = 0; Text = 'Downloaden: a.exe.download (0 MB)' }
        @{ Bytes = 524288; Text = 'Downloaden: a.exe.download (0 MB)' }
        @{ Bytes = 1572864; Text = 'Downloaden: a.exe.download (2 MB)' }
        @{ Bytes = 2621440; Text = 'Downloaden: a.exe.download (2 MB)' }
        @{ Bytes = 2621441; Text = 'Downloaden: a.exe.download (3 MB)' }
        @{ Bytes = 38797312; Text = 'Downloaden: a.exe.download (37 MB)' }
    ) {
        Get-DownloadProgressText -Name 'a.exe.download' -Bytes $Bytes | Should -BeExactly $Text
    }
}

Describe 'Get-Download with made-up answers' {
    BeforeEach {
        $script:WorkRoot = New-WorkRoot -WithCache
        $script:StatusLabel = $null
        $target = Join-Path $script:WorkRoot 'target.bin'
        $log = New-Object System.Collections.Generic.List[string]
        $responses = New-Object System.Collections.Generic.Queue[object]
        Mock Get-DownloadResponse { $log.Add('request'); $responses.Dequeue() }
    }
    AfterEach {
        Remove-Item -LiteralPath $script:WorkRoot -Recurse -Force
    }

    It 'handles the window messages after a read once 50 ms have passed, and shows a new text only when the last is 200 ms old: <Case>' -TestCases @(
        @{ Case = 'both are due'; Pump = 50; Status = 200; Pumps = 4; Texts = 4 }
        @{ Case = 'only the messages are due'; Pump = 50; Status = 199; Pumps = 4; Texts = 0 }
        @{ Case = 'nothing is due'; Pump = 49; Status = 5000; Pumps = 0; Texts = 0 }
    ) {
        # Four reads of at most 64 KiB; clocks that always read the same time since the last handling or text.
        $responses.Enqueue((New-FakeResponse -Status 200 -Body (New-Bytes -Length 200000 -Variant 6) -Path $target -Log $log))
        $label = [pscustomobject]@{ Shown = 'Downloaden ...'; Given = 0 }
        $label | Add-Member -MemberType ScriptProperty -Name Text -Value { $this.Shown } -SecondValue { param($Value) $this.Shown = $Value; $this.Given++ }
        $script:StatusLabel = $label
        $clocks = foreach ($since in @($Pump, $Status)) {
            $clock = [pscustomobject]@{ ElapsedMilliseconds = $since }
            $clock | Add-Member -MemberType ScriptMethod -Name Restart -Value { }
            $clock
        }
        $script:PumpClock, $script:StatusClock = $clocks
        Mock Invoke-WindowMessages { }
        try {
            Get-Download -Url ($served + 'a.bin') -Path $target -Brivanta $true
        }
        finally {
            $script:StatusLabel = $null
            $script:PumpClock = [Diagnostics.Stopwatch]::StartNew()
            $script:StatusClock = [Diagnostics.Stopwatch]::StartNew()
        }

        # One more before the request, which cannot pump while it waits.
        Should -Invoke Invoke-WindowMessages -Times ($Pumps + 1) -Exactly
        $label.Given | Should -Be $Texts
    }

    It 'closes file, response stream and response in that order when <Case>' -TestCases @(
        @{ Case = 'the copy succeeds'; Answers = @(@{ Status = 200 }); Failure = $null
            Order = 'request file stream response' }
        @{ Case = 'a read fails during the copy'; Answers = @(@{ Status = 200; FailRead = $true }); Failure = 'connection reset'
            Order = 'request file stream response' }
        @{ Case = 'a redirect comes first'; Answers = @(@{ Status = 302; Location = '/app/tavrik_print/b.bin' }, @{ Status = 200 }); Failure = $null
            Order = 'request response request file stream response' }
        @{ Case = 'the status is 204'; Answers = @(@{ Status = 204 }); Failure = 'De downloadserver gaf geen geldig antwoord.'
            Order = 'request response' }
        @{ Case = 'a redirect names no address'; Answers = @(@{ Status = 302 }); Failure = 'De downloadserver verwees door zonder nieuw adres.'
            Order = 'request response' }
        @{ Case = 'a redirect is refused'; Answers = @(@{ Status = 301; Location = 'https://elsewhere.test/app/tavrik_print/b.bin' })
            Failure = 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.'; Order = 'request response' }
    ) {
        foreach ($answer in $Answers) {
            $splat = @{ Status = $answer.Status; Body = (New-Bytes -Length 200000 -Variant 5); Path = $target; Log = $log }
            if ($answer.ContainsKey('Location')) { $splat.Location = $answer.Location }
            if ($answer.ContainsKey('FailRead')) { $splat.FailRead = $true }
            $responses.Enqueue((New-FakeResponse @splat))
        }
        $download = { Get-Download -Url ($served + 'a.bin') -Path $target -Brivanta $true }

        if ($Failure) { $download | Should -Throw -ExpectedMessage "*$Failure*" } else { & $download }

        $log -join ' ' | Should -Be $Order
    }

    It 'keeps the platform''s own text when <Case> during the copy' -TestCases @(
        @{ Case = 'the connection is reset'; Type = 'System.IO.IOException'
            Message = 'Unable to read data from the transport connection: Connection reset by peer.' }
        @{ Case = 'the read times out'; Type = 'System.Net.WebException'; Message = 'The operation has timed out.' }
    ) {
        $broken = New-Object $Type($Message)
        $responses.Enqueue((New-FakeResponse -Status 200 -Body (New-Bytes -Length 200000 -Variant 6) -ReadFailure $broken -Path $target -Log $log))

        $failure = { Get-Download -Url ($served + 'a.bin') -Path $target -Brivanta $true } | Should -Throw -PassThru

        $failure.Exception.Message | Should -BeExactly $Message
        $log -join ' ' | Should -Be 'request file stream response'
    }

    It 'judges the floor on the real average when <Case>' -TestCases @(
        @{ Case = 'a body held back past the first step''s floor arrives whole'; Body = 1048576; Every = 0; TimedOut = $false }
        @{ Case = 'each step comes after the same silence'; Body = 262144; Every = 65536; TimedOut = $true }
    ) {
        # The product's minute of grace, 4 KiB/s, 90 s and 16 KiB reads over TLS, at a 60th of the time:
        # a first step of 64 KiB would be due by 1.5 s, the second by 2 s; the silence is 1.65 s.
        $script:DownloadFloorGraceMilliseconds = 1000
        $script:DownloadFloorBytesPerSecond = 131072
        $script:DownloadStallMilliseconds = 1800
        try {
            $splat = @{ Status = 200; Body = (New-Bytes -Length $Body -Variant 8); Path = $target; Log = $log; Chunk = 16384; Silence = 1650; SilenceEvery = $Every }
            $responses.Enqueue((New-FakeResponse @splat))
            $download = { Get-Download -Url ($served + 'a.bin') -Path $target -Brivanta $true }

            if ($TimedOut) {
                $failure = $download | Should -Throw -PassThru
                $failure.Exception.Status | Should -Be ([Net.WebExceptionStatus]::Timeout)
            }
            else {
                & $download
                (New-Object IO.FileInfo($target)).Length | Should -Be $Body
            }
        }
        finally {
            $script:DownloadStallMilliseconds = 90000
            $script:DownloadFloorGraceMilliseconds = 60000
            $script:DownloadFloorBytesPerSecond = 4096
        }
    }

    It 'ends a body of <Body> bytes announced as <Announced> <Outcome>' -TestCases @(
        # .NET Framework's read returns 0 once the connection closes, even before the announced length.
        @{ Body = 150000; Announced = 200000; Outcome = 'as a closed connection'; Closed = $true }
        @{ Body = 0; Announced = 1; Outcome = 'as a closed connection'; Closed = $true }
        @{ Body = 200000; Announced = 200000; Outcome = 'complete'; Closed = $false }
        @{ Body = 200000; Announced = -1; Outcome = 'complete, nothing announced'; Closed = $false }
    ) {
        $splat = @{ Status = 200; Body = (New-Bytes -Length $Body -Variant 7); ContentLength = $Announced; Path = $target; Log = $log }
        $responses.Enqueue((New-FakeResponse @splat))
        $download = { Get-Download -Url ($served + 'a.bin') -Path $target -Brivanta $true }

        if ($Closed) {
            $failure = $download | Should -Throw -PassThru
            # The platform's words for a connection the server ended, not a Dutch text of ours.
            $failure.Exception | Should -BeOfType ([Net.WebException])
            $failure.Exception.Status | Should -Be ([Net.WebExceptionStatus]::ConnectionClosed)
            $failure.Exception.Message | Should -BeExactly (New-Object Net.Sockets.SocketException 10054).Message
        }
        else {
            & $download
            (Get-Item -LiteralPath $target).Length | Should -Be $Body
        }
        $log -join ' ' | Should -Be 'request file stream response'
    }

    It 'ends a redirect whose Location cannot be read with the redirect message, when <Case>' -TestCases @(
        @{ Case = 'the platform gives no headers'; Headers = $null }
        @{ Case = 'the headers cannot be looked up'; Headers = [pscustomobject]@{ Location = 'https://print.brivanta.test/app/tavrik_print/b.bin' } }
    ) {
        $responses.Enqueue((New-FakeResponse -Status 302 -OddHeaders $Headers -Path $target -Log $log))

        { Get-Download -Url ($served + 'a.bin') -Path $target -Brivanta $true } |
            Should -Throw -ExpectedMessage 'De downloadserver verwees door zonder nieuw adres.'

        $log -join ' ' | Should -Be 'request response'
    }

    It 'refuses a redirect to <Location>, whose separators a web server would decode' -TestCases @(
        @{ Location = '/app/tavrik_print/..%2f..%2fsecret.exe' }
        @{ Location = '/app/tavrik_print/..%5C..%5Csecret.exe' }
        @{ Location = 'https://print.brivanta.test/app/tavrik_print/..%2F..%2Fsecret.exe' }
        @{ Location = '..\b.exe' }
        @{ Location = '/app/tavrik_print/x\..\b.exe' }
    ) {
        $responses.Enqueue((New-FakeResponse -Status 302 -Location $Location -Path $target -Log $log))

        { Get-Download -Url ($served + 'sub/a.bin') -Path $target -Brivanta $true } |
            Should -Throw -ExpectedMessage 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.'

        $log -join ' ' | Should -Be 'request response'
    }
}

Describe 'Receive-Package' {
    BeforeEach {
        $script:WorkRoot = New-WorkRoot -WithCache
        $script:StatusLabel = $null
        $cache = Join-Path $script:WorkRoot 'cache'
        $content = New-Bytes -Length 4000 -Variant 10
        $null = New-TestServerFile -Server $server -Name 'AnyDesk_Test.exe' -Bytes $content
        $record = New-Record -Id 'anydesk' -File 'AnyDesk_Test.exe' -Bytes $content -Url ($served + 'AnyDesk_Test.exe')
        $cachePath = Join-Path $cache 'AnyDesk_Test.exe'
        $partialPath = $cachePath + '.download'
        Mock Get-FileSignature {
            New-SignatureAnswer -Subject 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE'
        }
    }
    AfterEach {
        Remove-Item -LiteralPath $script:WorkRoot -Recurse -Force
    }

    It 'downloads through the partial file into the cache and tests the signature of the cache file' {
        Receive-Package -Package $record | Should -Be $cachePath

        Get-FileDigest $cachePath | Should -Be (Get-Digest $content)
        Test-Path -LiteralPath $partialPath | Should -BeFalse
        Should -Invoke Get-FileSignature -Times 1 -Exactly -ParameterFilter { $Path -eq $cachePath }
    }

    It 'never writes or empties through a <Kind> at the partial file, whether the download passes or fails' -ForEach @(
        @{ Kind = 'symbolic link'; Digest = $null }
        @{ Kind = 'hard link'; Digest = $null }
        @{ Kind = 'symbolic link'; Digest = ('0' * 64) }
        @{ Kind = 'hard link'; Digest = ('0' * 64) }
    ) {
        # A shared copy elsewhere that someone linked into the cache to save a download.
        $shared = Join-Path $script:WorkRoot 'shared.bin'
        $kept = New-Bytes -Length 3000 -Variant 11
        [IO.File]::WriteAllBytes($shared, $kept)
        $itemType = if ($Kind -eq 'hard link') { 'HardLink' } else { 'SymbolicLink' }
        $null = New-Item -ItemType $itemType -Path $partialPath -Value $shared
        $package = $record.PSObject.Copy()
        if ($null -ne $Digest) { $package.sha256 = $Digest }

        if ($null -eq $Digest) { Receive-Package -Package $package | Should -Be $cachePath }
        else { { Receive-Package -Package $package } | Should -Throw -ExpectedMessage 'Downloadcontrole mislukt voor anydesk. Er is niets gestart.' }

        Get-FileDigest $shared | Should -Be (Get-Digest $kept)
        Test-Path -LiteralPath $partialPath | Should -BeFalse
    }

    It 'reuses an exact cache file without any request, yet tests its signature again' {
        [IO.File]::WriteAllBytes($cachePath, $content)
        $before = Get-RequestCount

        Receive-Package -Package $record | Should -Be $cachePath
        Receive-Package -Package $record | Should -Be $cachePath

        Get-RequestCount | Should -Be $before
        Should -Invoke Get-FileSignature -Times 2 -Exactly
        Test-Path -LiteralPath $partialPath | Should -BeFalse
    }

    It 'replaces a cache file of the wrong size and rewrites a stale partial file' {
        [IO.File]::WriteAllBytes($cachePath, (New-Bytes -Length 3999 -Variant 11))
        [IO.File]::WriteAllBytes($partialPath, (New-Bytes -Length 90000 -Variant 12))

        Receive-Package -Package $record | Should -Be $cachePath

        Get-FileDigest $cachePath | Should -Be (Get-Digest $content)
        Test-Path -LiteralPath $partialPath | Should -BeFalse
    }

    It 'judges a download by what it moves within the time allowed: <Case>' -TestCases @(
        @{ Case = 'a trickling server ends as a time-out'; Route = 'trickle/'; Floor = 4096; TimedOut = $true }
        @{ Case = 'a slow server that keeps moving completes'; Route = 'steady/'; Floor = 4096; TimedOut = $false }
        @{ Case = 'a server that keeps moving but averages below the floor ends as a time-out'; Route = 'steady/'; Floor = 327680; TimedOut = $true }
        @{ Case = 'a server that averages above the floor completes'; Route = 'steady/'; Floor = 65536; TimedOut = $false }
    ) {
        # 90 s, a minute's grace and 4 KiB/s in the product; shorter spans and, beside the steady server
        # (160 KiB/s), other floors keep the test short: the rules are the same.
        $script:DownloadStallMilliseconds = 1500
        $script:DownloadFloorGraceMilliseconds = 500
        $script:DownloadFloorBytesPerSecond = $Floor
        try {
            $slow = New-Bytes -Length 400000 -Variant 15
            $null = New-TestServerFile -Server $server -Name 'AnyDesk_Slow.exe' -Bytes $slow
            $slowRecord = New-Record -Id 'anydesk' -File 'AnyDesk_Slow.exe' -Bytes $slow -Url ($served + $Route + 'AnyDesk_Slow.exe')
            $slowPath = Join-Path $cache 'AnyDesk_Slow.exe'
            $damaged = New-Bytes -Length 100 -Variant 16
            [IO.File]::WriteAllBytes($slowPath, $damaged)

            if ($TimedOut) {
                $failure = { Receive-Package -Package $slowRecord } | Should -Throw -PassThru
                # The platform's time-out text, as a request that times out gives it.
                $failure.Exception | Should -BeOfType ([Net.WebException])
                $failure.Exception.Status | Should -Be ([Net.WebExceptionStatus]::Timeout)
                $failure.Exception.Message | Should -BeExactly (New-Object TimeoutException).Message
                Get-FileDigest $slowPath | Should -Be (Get-Digest $damaged)
            }
            else {
                Receive-Package -Package $slowRecord | Should -Be $slowPath
                Get-FileDigest $slowPath | Should -Be (Get-Digest $slow)
            }
            Test-Path -LiteralPath ($slowPath + '.download') | Should -BeFalse
        }
        finally {
            $script:DownloadStallMilliseconds = 90000
            $script:DownloadFloorGraceMilliseconds = 60000
            $script:DownloadFloorBytesPerSecond = 4096
        }
    }

    It 'fails when <Case>, leaving the cache file as it was and no partial file' -TestCases @(
        @{ Case = 'the server sends other content'; Url = 'Other.exe'; Message = 'Downloadcontrole mislukt voor anydesk. Er is niets gestart.' }
        @{ Case = 'the server answers 404'; Url = 'missing.exe'; Message = '*(404)*' }
        @{ Case = 'there are too many redirects'; Url = 'hops/7/AnyDesk_Test.exe'; Message = 'Te veel doorverwijzingen tijdens het downloaden.' }
        @{ Case = 'a redirect leaves the origin'; Url = 'to-other/AnyDesk_Test.exe'; Message = 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.' }
    ) {
        $null = New-TestServerFile -Server $server -Name 'Other.exe' -Bytes (New-Bytes -Length 4000 -Variant 13)
        $damaged = New-Bytes -Length 4000 -Variant 14
        [IO.File]::WriteAllBytes($cachePath, $damaged)
        [IO.File]::WriteAllBytes($partialPath, (New-Bytes -Length 100 -Variant 15))
        $record.url = $served + $Url

        { Receive-Package -Package $record } | Should -Throw -ExpectedMessage $Message

        Get-FileDigest $cachePath | Should -Be (Get-Digest $damaged)
        Test-Path -LiteralPath $partialPath | Should -BeFalse
        Should -Invoke Get-FileSignature -Times 0 -Exactly
    }

    It 'removes the verified partial file when moving it over the cache file fails' {
        Mock Move-ReplacingFile { throw 'disk trouble' }

        { Receive-Package -Package $record } | Should -Throw -ExpectedMessage 'disk trouble'

        Test-Path -LiteralPath $partialPath | Should -BeFalse
        Test-Path -LiteralPath $cachePath | Should -BeFalse
    }

    It 'refuses a folder at the cache path before any request, leaving it as it was' {
        $null = New-Item -ItemType Directory -Path $cachePath
        [IO.File]::WriteAllBytes((Join-Path $cachePath 'inside.txt'), [byte[]](1, 2, 3))
        $before = Get-RequestCount

        { Receive-Package -Package $record } |
            Should -Throw -ExpectedMessage 'In de pakketmap staat een map met de naam AnyDesk_Test.exe. Verwijder die map en probeer opnieuw.'

        Get-RequestCount | Should -Be $before
        @(Get-ChildItem -LiteralPath $cachePath -Name) | Should -BeExactly @('inside.txt')
        Test-Path -LiteralPath $partialPath | Should -BeFalse
        Should -Invoke Get-FileSignature -Times 0 -Exactly
    }

    It 'never moves the download into a folder that took the cache path meanwhile' {
        $download = ${function:Get-Download}
        Mock Get-Download {
            & $download -Url $Url -Path $Path -Brivanta $Brivanta
            $null = New-Item -ItemType Directory -Path $cachePath
        }

        { Receive-Package -Package $record } | Should -Throw

        @(Get-ChildItem -LiteralPath $cachePath) | Should -BeNullOrEmpty
        Test-Path -LiteralPath $partialPath | Should -BeFalse
        Should -Invoke Get-FileSignature -Times 0 -Exactly
    }

    It 'refuses an invalid record before touching anything' {
        [IO.File]::WriteAllBytes($partialPath, (New-Bytes -Length 100 -Variant 16))
        $record.bytes = 999
        $before = Get-RequestCount

        { Receive-Package -Package $record } | Should -Throw -ExpectedMessage 'Het installatiepakket heeft ongeldige gegevens.'

        Get-RequestCount | Should -Be $before
        (Get-Item -LiteralPath $partialPath).Length | Should -Be 100
    }

    It 'keeps a verified cache file whose signature is refused' {
        Mock Get-FileSignature { [pscustomobject]@{ Status = 'NotSigned'; SignerCertificate = $null } }

        { Receive-Package -Package $record } | Should -Throw -ExpectedMessage 'De Windows-handtekening van anydesk is niet geldig. Er is niets gestart.'

        Get-FileDigest $cachePath | Should -Be (Get-Digest $content)
        Test-Path -LiteralPath $partialPath | Should -BeFalse
    }

    It 'never tests a signature on the print app installer' {
        $null = New-TestServerFile -Server $server -Name 'Brivanta-Afdrukapp-Live-1.0.0.exe' -Bytes $content
        $app = New-Record -Id 'Brivanta' -File 'Brivanta-Afdrukapp-Live-1.0.0.exe' -Bytes $content -Url ($served + 'Brivanta-Afdrukapp-Live-1.0.0.exe')

        Receive-Package -Package $app | Should -Be (Join-Path $cache 'Brivanta-Afdrukapp-Live-1.0.0.exe')
        Receive-Package -Package $app | Out-Null

        Should -Invoke Get-FileSignature -Times 0 -Exactly
    }

    It 'downloads a vendor package in vendor mode and checks its Microsoft signature' {
        $null = New-TestServerFile -Server $server -Name 'NDP-test.exe' -Bytes $content
        $vendor = New-Record -Id 'net48' -File 'NDP-test.exe' -Bytes $content -Url ('https://' + $server.VendorHost + '/app/tavrik_print/NDP-test.exe')
        Mock Get-FileSignature {
            New-SignatureAnswer -Subject 'CN=Microsoft Corporation, O=Microsoft Corporation, C=US'
        }

        Receive-Package -Package $vendor | Should -Be (Join-Path $cache 'NDP-test.exe')

        @(Get-TestServerRequests -Server $server)[-1].Host | Should -Be $server.VendorHost
        Should -Invoke Get-FileSignature -Times 1 -Exactly
    }

    It 'refuses a body one byte over 600 MB and leaves no partial file' {
        $null = New-TestServerFile -Server $server -Name 'Huge.exe' -Length 629145601
        try {
            $huge = [pscustomobject]@{ id = 'anydesk'; file = 'Huge.exe'; url = ($served + 'Huge.exe'); sha256 = ('0' * 64); bytes = 629145600 }

            { Receive-Package -Package $huge } | Should -Throw -ExpectedMessage 'Het downloadbestand is te groot.'

            Test-Path -LiteralPath (Join-Path $cache 'Huge.exe.download') | Should -BeFalse
            Test-Path -LiteralPath (Join-Path $cache 'Huge.exe') | Should -BeFalse
        }
        finally {
            Remove-Item -LiteralPath (Join-Path $files 'Huge.exe')
        }
    }
}
