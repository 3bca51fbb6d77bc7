BeforeAll {
    . $PSScriptRoot/SetupScript.ps1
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
}
