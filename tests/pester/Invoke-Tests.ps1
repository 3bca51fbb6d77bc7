# Runs the Pester suites and writes "passed failed skipped" for ./test.sh.
param(
    [string]$ResultFile,
    [string[]]$Path = @($PSScriptRoot)
)
$ErrorActionPreference = 'Stop'
$pester = Join-Path ([Environment]::GetFolderPath('UserProfile')) '.nuget/packages/pester/5.7.1/tools/Pester.psd1'
Import-Module $pester -Force

$config = New-PesterConfiguration
$config.Run.Path = $Path
$config.Run.PassThru = $true
$config.Output.Verbosity = 'Normal'
$result = Invoke-Pester -Configuration $config

$failed = $result.FailedCount + $result.FailedBlocksCount + $result.FailedContainersCount
if ($ResultFile) {
    Set-Content -LiteralPath $ResultFile -Value ("{0} {1} {2}" -f $result.PassedCount, $failed, $result.SkippedCount)
}
if ($failed -gt 0) { exit 1 }
exit 0
