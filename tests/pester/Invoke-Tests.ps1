# Runs Pester tests and writes "passed failed skipped" for ./test.sh. Without paths it runs every test
# file of this folder; -FullName keeps the tests whose full name ("Describe Context It", wildcards)
# matches. A selection that runs no test fails: a mistyped name must not pass as zero failures.
# -ScriptProfile names a file that the loader dot-sources over the setup script's functions (the
# pester suite gives the Windows PowerShell 5.1 profile).
[CmdletBinding(PositionalBinding = $false)]
param(
    [string]$ResultFile,
    [string]$FullName,
    [string]$ScriptProfile,
    [Parameter(ValueFromRemainingArguments)][string[]]$Path = @($PSScriptRoot)
)
$ErrorActionPreference = 'Stop'
# Every test file, and every process a test starts, then loads the setup script under that profile.
if ($ScriptProfile) {
    $env:SETUP_SCRIPT_PROFILE = (Resolve-Path -LiteralPath $ScriptProfile).ProviderPath
    $env:SETUP_SCRIPT_PROFILE_RUNNER = $PID
}
. (Join-Path $PSScriptRoot '../../tooling/PinnedPackages.ps1')
Import-Module (Join-Path (Get-PinnedPackageFolder -Name Pester) 'tools/Pester.psd1') -Force

foreach ($file in $Path) {
    if (-not (Test-Path -LiteralPath $file)) { throw "no such test file or folder: $file" }
}
$config = New-PesterConfiguration
$config.Run.Path = $Path
$config.Run.PassThru = $true
$config.Output.Verbosity = 'Normal'
if ($FullName) { $config.Filter.FullName = $FullName }
$result = Invoke-Pester -Configuration $config

$failed = $result.FailedCount + $result.FailedBlocksCount + $result.FailedContainersCount
$selected = $FullName -or $PSBoundParameters.ContainsKey('Path')
if ($selected -and $result.PassedCount + $result.FailedCount + $result.SkippedCount -eq 0) {
    Write-Host "no test matched the selection"
    $failed += 1
}
if ($ResultFile) {
    Set-Content -LiteralPath $ResultFile -Value ("{0} {1} {2}" -f $result.PassedCount, $failed, $result.SkippedCount)
}
if ($failed -gt 0) { exit 1 }
exit 0
