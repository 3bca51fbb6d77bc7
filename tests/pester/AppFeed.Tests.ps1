BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/TestHelpers.ps1
    Import-Module (Join-Path $PSScriptRoot '../server/TestServer.psm1') -Force

    $server = Start-CatalogTestServer
    $origin = $server.Origin
    $digest = 'ab' * 32
    $feedFile = Join-Path $server.Files 'updates.json'

    function Set-Feed {
        # Serves a feed: the valid one with the given fields changed ($null removes a field) or given
        # as JSON text (Literal), or raw text.
        param([hashtable]$Change, [hashtable]$Literal, [string]$Text, [switch]$ByteOrderMark)
        if ($null -eq $Change) { $Change = @{} }
        if ($null -eq $Literal) { $Literal = @{} }
        if (-not $PSBoundParameters.ContainsKey('Text')) {
            $feed = [ordered]@{ schema = 1; origin = $origin; file = 'Brivanta-Afdrukapp-Live-2.4.10.exe'; sha256 = $digest; bytes = 52428800 }
            foreach ($key in $Change.Keys) {
                if ($null -eq $Change[$key]) { $feed.Remove($key) } else { $feed[$key] = $Change[$key] }
            }
            foreach ($key in $Literal.Keys) { $feed[$key] = '@' + $key + '@' }
            $Text = $feed | ConvertTo-Json -Compress
            foreach ($key in $Literal.Keys) { $Text = $Text.Replace('"@' + $key + '@"', $Literal[$key]) }
        }
        [IO.File]::WriteAllText($feedFile, $Text, (New-Object System.Text.UTF8Encoding([bool]$ByteOrderMark)))
    }

    function Get-FeedRequests {
        return @(Get-TestServerRequests -Server $server | Where-Object { $_.Path -like '*/updates.json' })
    }
}

AfterAll {
    Stop-CatalogTestServer -Server $server
}

Describe 'Get-BrivantaPackage' {
    BeforeEach {
        $script:WorkRoot = New-WorkRoot -WithCache
        $script:StatusLabel = $null
        $script:Config.origin = $origin
    }
    AfterEach {
        Remove-Item -LiteralPath $script:WorkRoot -Recurse -Force
    }

    It 'builds the record from the configured origin and the fixed path, never from the feed''s own addresses' {
        Set-Feed -Change @{ url = 'https://elsewhere.test/evil.exe'; origin = $origin.ToUpperInvariant() } -ByteOrderMark

        $package = Get-BrivantaPackage

        ($package.PSObject.Properties.Name -join ',') | Should -Be 'id,file,url,sha256,bytes'
        $package.id | Should -BeExactly 'brivanta'
        $package.file | Should -BeExactly 'Brivanta-Afdrukapp-Live-2.4.10.exe'
        $package.url | Should -BeExactly ($origin + '/app/tavrik_print/Brivanta-Afdrukapp-Live-2.4.10.exe')
        $package.sha256 | Should -Be $digest
        $package.bytes | Should -Be 52428800
        $request = (Get-FeedRequests)[-1]
        $request.Path | Should -Be '/app/tavrik_print/updates.json'
        $request.Protocol | Should -Be 'TLSv1.2'
        $request.UserAgent | Should -BeExactly 'Brivanta-Ruzuvezovozur-Setup/1.0.1'
        [IO.File]::ReadAllBytes((Join-Path $script:WorkRoot 'updates.json')) | Should -Be ([IO.File]::ReadAllBytes($feedFile))
    }

    It 'accepts and keeps a name written in capitals' {
        Set-Feed -Change @{ file = 'BRIVANTA-AFDRUKAPP-LIVE-10.0.3.EXE'; sha256 = $digest.ToUpperInvariant() }

        $package = Get-BrivantaPackage

        $package.file | Should -BeExactly 'BRIVANTA-AFDRUKAPP-LIVE-10.0.3.EXE'
        $package.url | Should -BeExactly ($origin + '/app/tavrik_print/BRIVANTA-AFDRUKAPP-LIVE-10.0.3.EXE')
        $package.sha256 | Should -BeExactly $digest.ToUpperInvariant()
    }

    It 'refuses a feed of another environment when <Case>' -TestCases @(
        @{ Case = 'its origin ends with a slash'; Change = @{ origin = 'https://print.brivanta.test/' } }
        @{ Case = 'its origin names another host'; Change = @{ origin = 'https://other.brivanta.test' } }
        @{ Case = 'its schema is 2, whatever else it holds'; Change = @{ schema = 2; origin = $null; file = 'x'; sha256 = $null; bytes = $null } }
        @{ Case = 'its schema is not a number'; Change = @{ schema = 'one' } }
        # Only the number 1 is schema 1, and only text is an origin or a name.
        @{ Case = 'its schema is the text "1"'; Literal = @{ schema = '"1"' } }
        @{ Case = 'its schema is true'; Literal = @{ schema = 'true' } }
        @{ Case = 'its schema is a list holding 1'; Literal = @{ schema = '[1]' } }
        @{ Case = 'its origin is a list holding the origin'; Literal = @{ origin = '["https://print.brivanta.test"]' } }
        @{ Case = 'the name is a list holding a good name'; Literal = @{ file = '["Brivanta-Afdrukapp-Live-2.4.10.exe"]' } }
        # Invisible characters count: a comparison by culture would pass over them.
        @{ Case = 'its origin holds a zero-width non-joiner'; Change = @{ origin = "https://print.brivanta$([char]0x200C).test" } }
        @{ Case = 'its origin holds a soft hyphen'; Change = @{ origin = "https://print.bri$([char]0x00AD)vanta.test" } }
        @{ Case = 'the name carries another label'; Change = @{ file = 'Brivanta-Afdrukapp-Test-2.4.10.exe' } }
        @{ Case = 'the version has two numbers'; Change = @{ file = 'Brivanta-Afdrukapp-Live-2.4.exe' } }
        @{ Case = 'the version has four numbers'; Change = @{ file = 'Brivanta-Afdrukapp-Live-2.4.10.1.exe' } }
        @{ Case = 'the name ends with .msi'; Change = @{ file = 'Brivanta-Afdrukapp-Live-2.4.10.msi' } }
        @{ Case = 'the name is followed by a line break'; Change = @{ file = "Brivanta-Afdrukapp-Live-2.4.10.exe`n" } }
        @{ Case = 'the name climbs out of the folder'; Change = @{ file = '../Brivanta-Afdrukapp-Live-2.4.10.exe' } }
    ) {
        Set-Feed -Change $_['Change'] -Literal $_['Literal']

        { Get-BrivantaPackage } | Should -Throw -ExpectedMessage 'Het Brivanta-installatiepakket hoort niet bij deze omgeving.'

        # The refused document stays on disk as it came.
        [IO.File]::ReadAllText((Join-Path $script:WorkRoot 'updates.json')) | Should -Be ([IO.File]::ReadAllText($feedFile))
    }

    It 'passes the feed tests and then refuses the record when <Case>' -TestCases @(
        @{ Case = 'bytes is 999'; Change = @{ bytes = 999 } }
        @{ Case = 'bytes is one more than 600 MB'; Change = @{ bytes = 629145601 } }
        @{ Case = 'the digest has 63 digits'; Change = @{ sha256 = ('a' * 63) } }
        @{ Case = 'the digest is a list'; Literal = @{ sha256 = '["' + ('ab' * 32) + '"]' } }
        # A size must be a whole number that fits 64 bits; none of these shows the platform's cast error.
        @{ Case = 'bytes is the text "0x1388"'; Literal = @{ bytes = '"0x1388"' } }
        @{ Case = 'bytes is the text "52428800"'; Literal = @{ bytes = '"52428800"' } }
        @{ Case = 'bytes is 1e20'; Literal = @{ bytes = '1e20' } }
        @{ Case = 'bytes is -1e20'; Literal = @{ bytes = '-1e20' } }
        @{ Case = 'bytes is one more than the largest 64-bit number'; Literal = @{ bytes = '9223372036854775808' } }
        @{ Case = 'bytes is true'; Literal = @{ bytes = 'true' } }
    ) {
        Set-Feed -Change $_['Change'] -Literal $_['Literal']

        { Get-BrivantaPackage } | Should -Throw -ExpectedMessage 'Het installatiepakket heeft ongeldige gegevens.'
    }

    It 'ends with an error of its own when <Case>' -TestCases @(
        @{ Case = 'the body is no JSON'; Text = '<html>maintenance</html>' }
        @{ Case = 'the body is empty'; Text = '' }
        @{ Case = 'the body is a JSON list'; Text = '[1, 2]' }
        @{ Case = 'the body is a list holding one good feed'; Text = '[{"schema":1,"origin":"https://print.brivanta.test","file":"Brivanta-Afdrukapp-Live-1.0.0.exe","sha256":"' + ('ab' * 32) + '","bytes":5000}]' }
        @{ Case = 'the body is a JSON text'; Text = '"Brivanta-Afdrukapp-Live-1.0.0.exe"' }
        @{ Case = 'the schema is missing'; Text = '{"origin":"https://print.brivanta.test"}' }
        @{ Case = 'the file is missing after a good origin'; Text = '{"schema":1,"origin":"https://print.brivanta.test"}' }
        @{ Case = 'the digest is missing after a good name'; Text = '{"schema":1,"origin":"https://print.brivanta.test","file":"Brivanta-Afdrukapp-Live-1.0.0.exe","bytes":5000}' }
    ) {
        Set-Feed -Text $Text

        { Get-BrivantaPackage } | Should -Throw -ExpectedMessage 'Het updatebestand van Brivanta is onleesbaar.'
    }

    It 'refuses a feed download that the server redirects to another host' {
        $script:Config.origin = 'https://' + $server.RedirectingHost
        $before = @(Get-TestServerRequests -Server $server).Count

        { Get-BrivantaPackage } | Should -Throw -ExpectedMessage 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.'

        $requests = @(Get-TestServerRequests -Server $server | Select-Object -Skip $before)
        $requests.Count | Should -Be 1
        $requests[0].Host | Should -Be $server.RedirectingHost
        Test-Path -LiteralPath (Join-Path $script:WorkRoot 'updates.json') | Should -BeFalse
    }

    It 'leaves the feed file as it was when the server has no feed' {
        [IO.File]::WriteAllText((Join-Path $script:WorkRoot 'updates.json'), 'earlier')
        Remove-Item -LiteralPath $feedFile -ErrorAction SilentlyContinue

        { Get-BrivantaPackage } | Should -Throw -ExpectedMessage '*(404)*'

        [IO.File]::ReadAllText((Join-Path $script:WorkRoot 'updates.json')) | Should -Be 'earlier'
    }

    It 'fetches the feed anew on every call and replaces the feed file' {
        $before = (Get-FeedRequests).Count
        Set-Feed -Change @{ file = 'Brivanta-Afdrukapp-Live-1.0.0.exe' }
        (Get-BrivantaPackage).file | Should -Be 'Brivanta-Afdrukapp-Live-1.0.0.exe'

        Set-Feed -Change @{ file = 'Brivanta-Afdrukapp-Live-1.0.1.exe' }
        (Get-BrivantaPackage).file | Should -Be 'Brivanta-Afdrukapp-Live-1.0.1.exe'

        (Get-FeedRequests).Count - $before | Should -Be 2
        [IO.File]::ReadAllText((Join-Path $script:WorkRoot 'updates.json')) | Should -BeLike '*1.0.1.exe*'
    }
}
