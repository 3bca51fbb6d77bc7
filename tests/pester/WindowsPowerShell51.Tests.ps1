# The 5.1 profile's models (WindowsPowerShell51.ps1) answer as Windows PowerShell 5.1 does, and as
# PowerShell 7 where 5.1 does not differ.
BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/TestHelpers.ps1
}

Describe 'Start-Process under the 5.1 profile' {
    # Removed after each case by its literal path: the test drive's own clean-up reads paths as patterns.
    BeforeEach {
        $script:Outside = New-WorkRoot
        foreach ($name in @('[ab', 'p1q', 'p[1]q', 'r[1]s', 'm1n', 'm2n', 'm[12]n')) {
            $null = New-Item -ItemType Directory -Path (Join-Path $Outside $name)
        }
        $script:Program = Join-Path $Outside 'where.sh'
        [IO.File]::WriteAllText($Program, "#!/bin/sh`npwd > ""`$1""`n")
        & chmod +x $Program
    }
    AfterEach {
        Remove-Item -LiteralPath $Outside -Recurse -Force
    }

    It 'takes <Folder> as a pattern, <Given>: <Outcome>' -TestCases @(
        @{ Folder = 'r[1]s'; Given = 'as the working folder'; Outcome = 'it matches nothing'; Ran = $null }
        @{ Folder = 'p[1]q'; Given = 'as the working folder'; Outcome = 'it matches another folder, which is taken'; Ran = 'p1q' }
        @{ Folder = 'p[1]q'; Given = 'as the current location'; Outcome = 'it matches another folder, which is taken'; Ran = 'p1q' }
        @{ Folder = '[ab'; Given = 'as the working folder'; Outcome = 'not a valid pattern'; Ran = $null }
        @{ Folder = '[ab'; Given = 'as the current location'; Outcome = 'not a valid pattern'; Ran = $null }
        @{ Folder = 'm[12]n'; Given = 'as the current location'; Outcome = 'more than one folder'; Ran = $null }
    ) {
        $record = Join-Path $Outside 'ran-in.txt'
        $start = @{ FilePath = $Program; ArgumentList = @($record); Wait = $true; PassThru = $true }
        $folder = Join-Path $Outside $Folder
        if ($Given -eq 'as the working folder') { $start.WorkingDirectory = $folder }
        Push-Location -LiteralPath $folder
        try {
            if ($null -eq $Ran) {
                { Start-Process @start } | Should -Throw
                $record | Should -Not -Exist
            }
            else {
                (Start-Process @start).ExitCode | Should -Be 0
                (Get-Content -Raw -LiteralPath $record).TrimEnd() | Should -BeExactly (Join-Path $Outside $Ran)
            }
        }
        finally { Pop-Location }
    }

    It 'runs the tests from a folder under a temporary folder holding "[", where a start without a working folder fails' {
        (Get-Location).ProviderPath | Should -BeLike '*`[1`]*'
        { Start-Process -FilePath $Program -ArgumentList (Join-Path $Outside 'ran-in.txt') -Wait } | Should -Throw '*did not resolve to a file*'
    }

    It 'starts a RunAs start as after an accepted elevation prompt' {
        $record = Join-Path $Outside 'ran-in.txt'
        $process = Start-Process -FilePath $Program -ArgumentList $record -WorkingDirectory $Outside -Verb RunAs -PassThru
        $process.WaitForExit()
        (Get-Content -Raw -LiteralPath $record).TrimEnd() | Should -BeExactly $Outside
    }
}

Describe 'Remove-Item under the 5.1 profile' {
    BeforeEach {
        $script:Kept = Join-Path $TestDrive ('kept-' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType Directory -Path (Join-Path $Kept 'inner')
        Set-Content -LiteralPath (Join-Path $Kept 'inner/file.txt') -Value 'eigen inhoud'
        $script:Link = Join-Path $TestDrive ('link-' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType SymbolicLink -Path $Link -Target $Kept
    }

    It 'asks before it removes a folder link with content, and removes nothing' {
        { Remove-Item -LiteralPath $Link -Force } | Should -Throw '*has children and the Recurse parameter was not specified*'
        Test-LinkPath -Path $Link | Should -BeTrue
        Join-Path $Kept 'inner/file.txt' | Should -Exist
    }

    It 'empties the folder a link points to when it recurses' {
        Remove-Item -LiteralPath $Link -Recurse -Force
        Test-Path -LiteralPath $Link | Should -BeFalse
        @(Get-ChildItem -LiteralPath $Kept -Force) | Should -HaveCount 0
    }

    It 'removes a link to an empty folder, and a file, as PowerShell 7 does' {
        Remove-Item -LiteralPath (Join-Path $Kept 'inner/file.txt')
        $empty = Join-Path $TestDrive ('empty-' + [guid]::NewGuid().ToString('N'))
        $null = New-Item -ItemType SymbolicLink -Path $empty -Target (Join-Path $Kept 'inner')
        Remove-Item -LiteralPath $empty
        Test-Path -LiteralPath $empty | Should -BeFalse
        Join-Path $Kept 'inner' | Should -Exist
    }
}

Describe 'ConvertFrom-Json under the 5.1 profile' {
    It 'refuses <Case> with the JavaScriptSerializer''s text' -TestCases @(
        @{ Case = 'text of zeros'; Text = [string][char]0 * 8 }
        @{ Case = 'zeros after a whole object'; Text = '{"a":1}' + [string][char]0 * 4 }
    ) {
        { ConvertFrom-Json -InputObject $Text } | Should -Throw -ExpectedMessage 'Invalid JSON primitive: .'
        { $Text | ConvertFrom-Json } | Should -Throw -ExpectedMessage 'Invalid JSON primitive: .'
    }

    It 'reads a NUL inside a string' {
        (ConvertFrom-Json -InputObject ('{"a":"x' + '\u0000' + [char]0 + 'y"}')).a.Length | Should -Be 4
    }

    It 'keeps a one-element list a list' {
        $read = ConvertFrom-Json -InputObject '[{"a":1}]'
        , $read | Should -BeOfType [object[]]
        $read.Count | Should -Be 1
    }

    It 'leaves text that looks like a date as text' {
        (ConvertFrom-Json -InputObject '{"at":"2026-12-14T10:00:00"}').at | Should -BeExactly '2026-12-14T10:00:00'
    }
}

Describe 'Files another program holds, under the 5.1 profile' {
    BeforeEach {
        $script:Shared = Join-Path $TestDrive ('shared-' + [guid]::NewGuid().ToString('N'))
        Set-Content -LiteralPath $Shared -Value 'gedeeld'
        $script:Name = $Shared + '.second'
        $null = New-Item -ItemType HardLink -Path $Name -Target $Shared
    }
    AfterEach {
        Clear-WindowsFileHolders
    }

    It 'tells the link type while the holder shares reading, and fails the getter while it does not' {
        Add-WindowsFileHolder -Path $Name -Share ReadWrite
        (Get-Item -LiteralPath $Name).LinkType | Should -Be 'HardLink'

        Add-WindowsFileHolder -Path $Name -Share Write
        $item = Get-Item -LiteralPath $Name
        $item.LinkType | Should -BeNullOrEmpty
        { $item.PSObject.Properties['LinkType'].GetterCodeReference.Invoke($null, @($item)) } | Should -Throw '*being used by another process*'
    }

    It 'replaces a file <Case>' -TestCases @(
        @{ Case = 'whose holder shares reading and deleting'; Share = 'Read, Delete'; ReadOnly = $false; Refusal = $null }
        @{ Case = 'whose holder shares reading only'; Share = 'Read'; ReadOnly = $false; Refusal = '*being used by another process*' }
        @{ Case = 'marked read-only'; Share = $null; ReadOnly = $true; Refusal = '*Access to the path*is denied*' }
    ) {
        $new = $Shared + '.tmp'
        Set-Content -LiteralPath $new -Value 'nieuw'
        if ($Share) { Add-WindowsFileHolder -Path $Shared -Share $Share }
        if ($ReadOnly) { Set-ItemProperty -LiteralPath $Shared -Name IsReadOnly -Value $true }

        if ($Refusal) {
            { Move-ReplacingFile -Source $new -Destination $Shared } | Should -Throw $Refusal
            Get-Content -LiteralPath $Shared | Should -Be 'gedeeld'
        }
        else {
            Move-ReplacingFile -Source $new -Destination $Shared
            Get-Content -LiteralPath $Shared | Should -Be 'nieuw'
        }
    }
}
