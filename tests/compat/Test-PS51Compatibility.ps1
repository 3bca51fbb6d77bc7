# Checks that a script would run on Windows PowerShell 5.1 on .NET Framework 4.8. Prints one line per
# finding ("file:line: construct: why") and a summary; exits 1 when anything is found, 0 when not.
# Without the 5.1 profile the command and parameter checks are skipped (said on one line) and the
# syntax and .NET checks still run.
#   dotnet pwsh -NoProfile -File tests/compat/Test-PS51Compatibility.ps1 [-LoadedPath setup.ps1] [-ListUsage] [script.ps1 ...]
[CmdletBinding(PositionalBinding = $false)]
param(
    # The scripts to check, also as the words after the options (-File passes no lists).
    [Parameter(ValueFromRemainingArguments)]
    [string[]]$Path = @((Join-Path $PSScriptRoot '../../setup-script/Installeren.ps1')),
    # Scripts whose functions the checked scripts load (dot-sourced through a loader).
    [string[]]$LoadedPath = @(),
    [string]$ProfilePath = (Join-Path $PSScriptRoot '../../../shared/windows-powershell-5.1/profile.json'),
    [string]$ReferencePath,
    # Also list the commands with their parameters and the types the script uses.
    [switch]$ListUsage,
    # A context loaded before (New-CompatibilityContext), so that tests load the profile and assemblies once.
    [hashtable]$Context
)
$ErrorActionPreference = 'Stop'
. (Join-Path $PSScriptRoot 'PS51Compatibility.ps1')

if ($null -eq $Context) {
    if (-not (Test-Path -LiteralPath $ProfilePath)) {
        Write-Output "Windows PowerShell 5.1 profile not found at ${ProfilePath}: command and parameter checks skipped."
        $ProfilePath = ''
    }
    $contextParameters = @{ ProfilePath = $ProfilePath }
    if ($ReferencePath) { $contextParameters.ReferencePath = $ReferencePath }
    $Context = New-CompatibilityContext @contextParameters
}

$loaded = @(foreach ($file in $LoadedPath) { Get-ScriptFunctionName -Path (Resolve-Path -LiteralPath $file).ProviderPath })
$total = 0
foreach ($file in $Path) {
    $fullPath = (Resolve-Path -LiteralPath $file).ProviderPath
    $findings = @(Find-CompatibilityIssue -Context $Context -Path $fullPath -LoadedFunctions $loaded)
    $display = [IO.Path]::GetFileName($fullPath)
    foreach ($finding in $findings) {
        Write-Output ('{0}:{1}: {2}: {3}' -f $display, $finding.Line, $finding.Construct, $finding.Reason)
    }
    if ($ListUsage) {
        Write-Output "Used by ${display}:"
        Get-CompatibilityUsage -Context $Context -Path $fullPath | ForEach-Object { "  $_" }
    }
    $byCategory = $findings | Group-Object -Property Category | ForEach-Object { '{0} {1}' -f $_.Count, $_.Name }
    $detail = if ($findings.Count -gt 0) { ' (' + (@($byCategory) -join ', ') + ')' } else { '' }
    Write-Output ('{0}: {1} finding(s){2}' -f $display, $findings.Count, $detail)
    $total += $findings.Count
}
if ($total -gt 0) { exit 1 }
exit 0
