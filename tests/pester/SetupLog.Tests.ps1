BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/TestHelpers.ps1
    $script:Bom = [byte[]](0xEF, 0xBB, 0xBF)
}

Describe 'The work root rule' {
    It 'places the work root of <Environment> under <LocalAppData>' -TestCases @(
        @{ LocalAppData = 'C:\Users\anna\AppData\Local'; Environment = 'live'; Expected = 'C:\Users\anna\AppData\Local\BrivantaVidodezazazuzSetup\live' }
        @{ LocalAppData = 'C:\Users\anna\AppData\Local\'; Environment = 'live'; Expected = 'C:\Users\anna\AppData\Local\BrivantaVidodezazazuzSetup\live' }
        @{ LocalAppData = 'D:\Profiles\bo'; Environment = 'test'; Expected = 'D:\Profiles\bo\BrivantaVidodezazazuzSetup\test' }
    ) {
        $saved = $Config.environment
        try {
            $script:Config.environment = $Environment
            Get-WorkRootPath -LocalAppData $LocalAppData | Should -BeExactly $Expected
        }
        finally { $script:Config.environment = $saved }
    }

    It 'refuses a missing local application data folder' {
        { Get-WorkRootPath -LocalAppData '' } | Should -Throw
    }
}

Describe 'The setup log' {
    BeforeEach {
        $script:Root = New-WorkRoot
        $script:WorkRoot = $Root
        $script:LogPath = Join-Path $WorkRoot 'setup.log'
        $script:StatusLabel = $null
    }
    AfterEach {
        Remove-Item -LiteralPath $Root -Recurse -Force
        $script:StatusLabel = $null
    }

    It 'starts a new log with the byte order mark and adds none later, each line ending in CR LF' {
        Mock Get-Date { [datetime]::new(2024, 3, 5, 7, 8, 9) }
        Write-SetupLog -Text 'Eerste regel'
        Write-SetupLog -Text 'Tweede · regel'
        $bytes = [IO.File]::ReadAllBytes($LogPath)
        $expected = $Bom + [Text.Encoding]::UTF8.GetBytes("2024-03-05 07:08:09 Eerste regel`r`n2024-03-05 07:08:09 Tweede · regel`r`n")
        $bytes | Should -Be $expected
    }

    It 'writes the time stamp alone, followed by one blank, for an empty text' {
        Mock Get-Date { [datetime]::new(2024, 12, 31, 23, 59, 58) }
        Write-SetupLog -Text ''
        [IO.File]::ReadAllText($LogPath) | Should -BeExactly "2024-12-31 23:59:58 `r`n"
    }

    It 'keeps the fixed stamp form under a culture with another calendar and time separator' {
        Mock Get-Date { [datetime]::new(2024, 3, 5, 17, 8, 9) }
        $saved = [Threading.Thread]::CurrentThread.CurrentCulture
        try {
            [Threading.Thread]::CurrentThread.CurrentCulture = [Globalization.CultureInfo]::GetCultureInfo('th-TH')
            Write-SetupLog -Text 'x'
        }
        finally { [Threading.Thread]::CurrentThread.CurrentCulture = $saved }
        [IO.File]::ReadAllText($LogPath) | Should -BeExactly "2024-03-05 17:08:09 x`r`n"
    }

    It 'appends to a log left by an earlier run without a second byte order mark' {
        [IO.File]::WriteAllBytes($LogPath, $Bom + [Text.Encoding]::UTF8.GetBytes("old`r`n"))
        Write-SetupLog -Text 'new'
        $bytes = [IO.File]::ReadAllBytes($LogPath)
        $bytes[0..2] | Should -Be $Bom
        [Text.Encoding]::UTF8.GetString($bytes, 3, $bytes.Length - 3) | Should -Match "\Aold`r`n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d new`r`n\z"
    }

    It 'keeps one entry on one line when the text holds <Case>' -TestCases @(
        @{ Case = 'CR LF'; Text = "Eerste`r`nTweede"; Line = 'Eerste | Tweede' }
        @{ Case = 'a lone LF'; Text = "Eerste`nTweede"; Line = 'Eerste | Tweede' }
        @{ Case = 'a lone CR'; Text = "Eerste`rTweede"; Line = 'Eerste | Tweede' }
        @{ Case = 'a forged entry of its own'; Text = "Mislukt`r`n2024-03-05 07:08:09 Klaar. De printcomputer is ingericht."
            Line = 'Mislukt | 2024-03-05 07:08:09 Klaar. De printcomputer is ingericht.' }
        @{ Case = 'Unicode line and paragraph separators'; Text = "a$([char]0x2028)b$([char]0x2029)c$([char]0x85)d"; Line = 'a | b | c | d' }
        @{ Case = 'a break at either end'; Text = "`nmidden`r`n"; Line = ' | midden | ' }
        @{ Case = 'a vertical tab and a form feed'; Text = "a$([char]0x0B)b$([char]0x0C)c"; Line = 'a | b | c' }
        @{ Case = 'the file, group and record separators'; Text = "a$([char]0x1C)b$([char]0x1D)c$([char]0x1E)d"; Line = 'a | b | c | d' }
    ) {
        Mock Get-Date { [datetime]::new(2024, 3, 5, 7, 8, 9) }
        Write-SetupLog -Text $Text
        [IO.File]::ReadAllText($LogPath) | Should -BeExactly ("2024-03-05 07:08:09 $Line`r`n")
    }

    It 'starts the entry on a line of its own after a log that ends in <Case>' -TestCases @(
        @{ Case = 'a line cut short'; Before = "2024-03-05 07:08:08 eerste`r`n2024-03-05 07:08:08 afgebr"; After = "`r`n" }
        @{ Case = 'a CR alone'; Before = "2024-03-05 07:08:08 eerste`r"; After = "`r`n" }
        @{ Case = 'an LF alone'; Before = "2024-03-05 07:08:08 eerste`n"; After = "`r`n" }
        @{ Case = 'a single character'; Before = 'x'; After = "`r`n" }
        @{ Case = 'a whole line'; Before = "2024-03-05 07:08:08 eerste`r`n"; After = '' }
        @{ Case = 'the byte order mark alone'; Before = ''; After = '' }
    ) {
        Mock Get-Date { [datetime]::new(2024, 3, 5, 7, 8, 9) }
        [IO.File]::WriteAllBytes($LogPath, $Bom + [Text.Encoding]::UTF8.GetBytes($Before))
        Write-SetupLog -Text 'volgende'
        $expected = $Bom + [Text.Encoding]::UTF8.GetBytes($Before + $After + "2024-03-05 07:08:09 volgende`r`n")
        [IO.File]::ReadAllBytes($LogPath) | Should -Be $expected
    }

    It 'starts the next entry on a new line after an entry that a full disk cut short' {
        . $PSScriptRoot/FullDisk.ps1
        $disk = Join-Path $Root 'disk'
        Mount-SmallDisk -Path $disk
        try {
            $script:WorkRoot = $disk
            # Nearly a page: the next entry runs into a page the full disk cannot give.
            Write-SetupLog -Text ('eerste ' + ('x' * 3970))
            Set-SmallDiskFull -Path $disk
            { Write-SetupLog -Text ('afgebroken ' + ('y' * 200)) } | Should -Throw
            Clear-SmallDisk -Path $disk
            Write-SetupLog -Text 'volgende'

            $lines = [IO.File]::ReadAllText((Join-Path $disk 'setup.log')) -split "`r`n"
            $lines | Should -HaveCount 4
            $lines[0] | Should -Match '^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d eerste x{3970}$'
            $lines[1] | Should -Match '^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d afgebroken y{1,199}$'
            $lines[2] | Should -Match '^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d volgende$'
            $lines[3] | Should -BeExactly ''
        }
        finally {
            Dismount-SmallDisk -Path $disk
        }
    }

    It 'keeps appending to a log of 2 GiB or more' {
        # Sparse: the size without the disk space.
        $file = [IO.File]::Create($LogPath)
        $file.SetLength(2GB + 5)
        $file.Dispose()
        Mock Get-Date { [datetime]::new(2024, 3, 5, 7, 8, 9) }

        Write-SetupLog -Text 'volgende'

        $entry = [Text.Encoding]::UTF8.GetBytes("`r`n2024-03-05 07:08:09 volgende`r`n")
        $file = [IO.File]::OpenRead($LogPath)
        try {
            $file.Length | Should -Be (2GB + 5 + $entry.Length)
            $null = $file.Seek(-$entry.Length, [IO.SeekOrigin]::End)
            $tail = New-Object byte[] $entry.Length
            $null = $file.Read($tail, 0, $tail.Length)
        }
        finally { $file.Dispose() }
        $tail | Should -Be $entry
    }

    It 'lets the error reach the caller when the work root is gone' {
        $script:WorkRoot = Join-Path $WorkRoot 'gone'
        { Write-SetupLog -Text 'x' } | Should -Throw
    }
}

Describe 'The status line' {
    BeforeEach {
        $script:Root = New-WorkRoot
        $script:WorkRoot = $Root
        $script:LogPath = Join-Path $WorkRoot 'setup.log'
    }
    AfterEach {
        Remove-Item -LiteralPath $Root -Recurse -Force
        $script:StatusLabel = $null
    }

    It 'shows the text, lets the window paint it and only then logs it' {
        $script:StatusLabel = [pscustomobject]@{ Text = '' }
        $script:Seen = $null
        Mock Invoke-WindowMessages {
            $script:Seen = [pscustomobject]@{ Label = $StatusLabel.Text; Logged = (Test-Path -LiteralPath $LogPath) }
        }
        Set-SetupStatus -Text 'AnyDesk wordt gedownload.'
        $Seen.Label | Should -BeExactly 'AnyDesk wordt gedownload.'
        $Seen.Logged | Should -BeFalse
        [IO.File]::ReadAllText($LogPath) | Should -Match ' AnyDesk wordt gedownload\.\r\n\z'
    }

    It 'only logs when there is no status line, as in worker mode' {
        $script:StatusLabel = $null
        Mock Invoke-WindowMessages { }
        Set-SetupStatus -Text 'Bezig'
        Should -Invoke Invoke-WindowMessages -Times 0 -Exactly
        [IO.File]::ReadAllText($LogPath) | Should -Match '^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Bezig\r\n\z'
    }

    It 'leaves the text in the label when the log line cannot be written' {
        $script:StatusLabel = [pscustomobject]@{ Text = '' }
        Mock Invoke-WindowMessages { }
        $script:WorkRoot = Join-Path $WorkRoot 'gone'
        { Set-SetupStatus -Text 'Bezig' } | Should -Throw
        $StatusLabel.Text | Should -BeExactly 'Bezig'
    }
}
