# The shared loader of the setup script's functions (tooling/SetupScript.ps1), on a small script of the
# same shape: parameters, settings, a script-wide variable, functions and a mode dispatch that exits.
BeforeAll {
    $script:Loader = Join-Path $PSScriptRoot '../../tooling/SetupScript.ps1'

    function New-ShapedScript {
        param([string]$Settings)
        $path = Join-Path $TestDrive ('shaped-' + [guid]::NewGuid().ToString('N') + '.ps1')
        $lines = @(
            'param([string]$LauncherPath, [switch]$Resume, [switch]$Worker, [string]$WorkRoot, [string]$Parts)'
            $Settings
            '$Counter = 1'
            'function Get-Counter { return $Counter }'
            'function Add-Counter { $script:Counter++ }'
            'if ($Worker) { exit 5 }'
            'exit 3'
        )
        Set-Content -LiteralPath $path -Value $lines
        return $path
    }
}

Describe 'Loading the setup script without its top level' {
    It 'defines the functions and keeps the mode dispatch aside, so loading never exits' {
        $path = New-ShapedScript -Settings 'Set-StrictMode -Version 2'
        . $Loader -SetupScriptPath $path
        Get-Counter | Should -Be 1
        $SetupScriptDispatch | Should -BeExactly "if (`$Worker) { exit 5 }`nexit 3"
        $EntryPath | Should -BeExactly ([IO.Path]::GetFullPath($path))
    }

    It 'puts the script-wide variables where the functions'' script: writes and plain reads meet' {
        . $Loader -SetupScriptPath (New-ShapedScript -Settings '')
        Add-Counter
        Add-Counter
        Get-Counter | Should -Be 3
        $script:Counter | Should -Be 3
    }

    It 'gives the parameters the script''s defaults, then the values asked for' -TestCases @(
        @{ Given = @{}; Worker = $false; WorkRoot = '' }
        @{ Given = @{ Worker = [switch]$true; WorkRoot = '/w' }; Worker = $true; WorkRoot = '/w' }
    ) {
        . $Loader -SetupScriptPath (New-ShapedScript -Settings '') -SetupScriptParameters $Given
        [bool]$script:Worker | Should -Be $Worker
        $script:WorkRoot | Should -BeExactly $WorkRoot
        $script:Parts | Should -BeExactly ''
    }

    It 'applies the script''s own strict mode, as the shipped script runs under it' -TestCases @(
        @{ Settings = 'Set-StrictMode -Version 2'; Strict = $true }
        @{ Settings = ''; Strict = $false }
    ) {
        Set-StrictMode -Off
        . $Loader -SetupScriptPath (New-ShapedScript -Settings $Settings)
        $read = { $null -eq $neverAssignedAnywhere }
        if ($Strict) { $read | Should -Throw '*neverAssignedAnywhere*' } else { & $read | Should -BeTrue }
    }

    It 'refuses a script that does not parse, naming it' {
        $path = Join-Path $TestDrive 'broken.ps1'
        Set-Content -LiteralPath $path -Value 'function Broken {'
        { . $Loader -SetupScriptPath $path } | Should -Throw "*broken.ps1 does not parse*"
    }
}
