BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
}

Describe 'The catalog' {
    BeforeAll {
        $script:Entries = @(
            $Config.packages.net48
            $Config.packages.anydesk
            $Config.packages.edge.x86
            $Config.packages.edge.x64
        )
    }

    It 'describes the live environment with an https origin without port, path or trailing slash' {
        $Config.environment | Should -BeExactly 'live'
        $Config.label | Should -BeExactly 'Live'
        $Config.appId | Should -BeExactly 'BrivantaPrintLive'
        $Config.origin | Should -Match '^https://[a-z0-9.-]+$'
    }

    It 'gives each entry the id of its key, and both Edge entries the id edge' {
        @($script:Entries | ForEach-Object { $_.id }) -join ',' | Should -BeExactly 'net48,anydesk,edge,edge'
    }

    It 'keeps the four cache file names apart' {
        @($script:Entries | ForEach-Object { $_.file.ToLowerInvariant() } | Select-Object -Unique).Count | Should -Be 4
    }

    It 'names the AnyDesk build after the first 16 digits of its own digest, on the app server' {
        $anyDesk = $Config.packages.anydesk
        $anyDesk.file | Should -BeExactly 'AnyDesk_Orvella.exe'
        $anyDesk.url | Should -BeExactly ($Config.origin + '/app/tavrik_print/AnyDesk-Orvella-' + $anyDesk.sha256.Substring(0, 16) + '.exe')
    }

    It 'holds the published figures of the .NET Framework 4.8 offline installer' {
        $net48 = $Config.packages.net48
        $net48.url | Should -BeExactly 'https://download.visualstudio.microsoft.com/download/pr/2d6bb6b2-226a-4baa-bdec-798822606ff1/8494001c276a4b96804cde7829c04d7f/NDP48-x86-x64-AllOS-ENU.exe'
        $net48.sha256 | Should -BeExactly '68c9986a8dcc0214d909aa1f31bee9fb5461bb839edca996a75b08ddffc1483f'
        $net48.bytes | Should -Be 121307088
    }

    It 'places each Edge build on the download service under its own file name' -TestCases @(
        @{ Arch = 'x86'; File = 'MicrosoftEdgeEnterpriseX86.msi' }
        @{ Arch = 'x64'; File = 'MicrosoftEdgeEnterpriseX64.msi' }
    ) {
        $edge = $Config.packages.edge.PSObject.Properties[$Arch].Value
        $edge.file | Should -BeExactly $File
        $edge.version | Should -BeExactly '157.0.4341.46'
        ([Uri]$edge.url).AbsolutePath | Should -Match ('^/filestreamingservice/files/[0-9a-f-]{36}/' + [regex]::Escape($File) + '$')
    }

    It 'passes the package record rule with every entry, in lower-case digests' {
        foreach ($entry in $script:Entries) {
            { Assert-Package -Package $entry } | Should -Not -Throw
            $entry.sha256 | Should -MatchExactly '^[0-9a-f]{64}$'
        }
    }
}

Describe 'The catalog lookup rule' {
    It 'picks the Edge entry of the computer architecture and keeps the id edge' -TestCases @(
        @{ Arch = 'x64'; File = 'MicrosoftEdgeEnterpriseX64.msi' }
        @{ Arch = 'x86'; File = 'MicrosoftEdgeEnterpriseX86.msi' }
    ) {
        $script:Architecture = $Arch
        $record = Get-CatalogPackage -Id 'EDGE'
        $record.file | Should -Be $File
        $record.id | Should -BeExactly 'edge'
    }

    It 'finds the other entries by their id in any letter case' -TestCases @(
        @{ Id = 'NET48'; File = 'NDP48-x86-x64-AllOS-ENU.exe' }
        @{ Id = 'AnyDesk'; File = 'AnyDesk_Orvella.exe' }
    ) {
        (Get-CatalogPackage -Id $Id).file | Should -BeExactly $File
    }
}
