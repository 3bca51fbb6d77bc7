# Runs Pester tests and writes "passed failed skipped" for ./test.sh. Without paths it runs every test
# file of this folder; -FullName keeps the tests whose full name ("Describe.Context.It", wildcards)
# matches, with the rows of a table named as they are shown ("finds <Case>" as "finds a mark out of
# form"). -List runs nothing and prints the selected tests. A selection that selects no test fails: a
# mistyped name must not pass as zero failures. -ScriptProfile names a file that the loader dot-sources
# over the setup script's functions (the pester suite gives the Windows PowerShell 5.1 profile).
[CmdletBinding(PositionalBinding = $false)]
param(
    [string]$ResultFile,
    [string]$FullName,
    [switch]$List,
    [string]$ScriptProfile,
    [Parameter(ValueFromRemainingArguments)][string[]]$Path = @($PSScriptRoot)
)
$ErrorActionPreference = 'Stop'
# Every test file, and every process a test starts, then loads the setup script under that profile.
if ($ScriptProfile) {
    $env:SETUP_SCRIPT_PROFILE = (Resolve-Path -LiteralPath $ScriptProfile).ProviderPath
    $env:SETUP_SCRIPT_PROFILE_RUNNER = $PID
    # A launcher's temporary folder under a %TEMP% that holds a pattern character, for the profile.
    $profileFolder = Join-Path ([IO.Path]::GetTempPath()) ('pattern [1] ' + [guid]::NewGuid().ToString('N'))
    $env:SETUP_SCRIPT_PROFILE_LOCATION = [IO.Directory]::CreateDirectory((Join-Path $profileFolder 'BRV1.tmp')).FullName
}
. (Join-Path $PSScriptRoot '../../tooling/PinnedPackages.ps1')
Import-Module (Join-Path (Get-PinnedPackageFolder -Name Pester) 'tools/Pester.psd1') -Force

foreach ($file in $Path) {
    if (-not (Test-Path -LiteralPath $file)) { throw "no such test file or folder: $file" }
}

function Expand-TestName {
    # A name with its "<Key>" items filled in from the row's data (innermost row first), the way
    # Pester names the test when it runs it; an item no row answers stays as it is.
    param([Parameter(Mandatory)][string]$Name, [object[]]$Rows = @())
    $evaluator = {
        param($match)
        $steps = $match.Groups[1].Value.Split('.')
        foreach ($row in $Rows) {
            if ($steps[0] -eq '_') { $value = $row }
            elseif ($row -is [System.Collections.IDictionary] -and $row.Contains($steps[0])) { $value = $row[$steps[0]] }
            else { continue }
            foreach ($step in ($steps | Select-Object -Skip 1)) { $value = $value.$step }
            return "$value"
        }
        return $match.Value
    }.GetNewClosure()
    return [regex]::Replace($Name, '(?<!`)<([^>^`]+)>', [System.Text.RegularExpressions.MatchEvaluator]$evaluator)
}

# Pester filters on the names before the rows fill them in, so the selection is made here once
# discovery has built the tests: the selected ones get a tag, and the run keeps that tag only.
$selectionTag = 'selected by its full name'
$script:ShownNames = New-Object 'System.Collections.Generic.Dictionary[object,string]'
function Select-DiscoveredTests {
    param([Parameter(Mandatory)]$Block, [string[]]$Names = @(), [object[]]$Rows = @(), [bool]$Chosen = $false)
    if ($null -ne $Block.Data) { $Rows = @(, $Block.Data) + $Rows }
    $Names += Expand-TestName -Name $Block.Name -Rows $Rows
    $Chosen = $Chosen -or (($Names -join '.') -like $FullName)
    foreach ($test in $Block.Tests) {
        $testRows = $Rows
        if ($null -ne $test.Data) { $testRows = @(, $test.Data) + $Rows }
        $shown = ($Names + (Expand-TestName -Name $test.Name -Rows $testRows)) -join '.'
        $ShownNames[$test] = $shown
        if ($FullName -and ($Chosen -or $shown -like $FullName)) { $test.Tag = @($test.Tag) + $selectionTag | Where-Object { $_ } }
    }
    foreach ($child in $Block.Blocks) { Select-DiscoveredTests -Block $child -Names $Names -Rows $Rows -Chosen $Chosen }
}
# Pester 5.7.1 (pinned) takes plug-ins of outside runners through its module's $additionalPlugins; a
# plug-in's ContainerDiscoveryEnd step runs before the filter is applied.
$selectionPlugin = & (Get-Module Pester) {
    param($Step)
    New-PluginObject -Name 'SelectionByShownName' -ContainerDiscoveryEnd $Step
} { param($Context) foreach ($block in $Context.Block.Blocks) { Select-DiscoveredTests -Block $block } }
# Only a selection or a listing needs the shown names.
if ($FullName -or $List) { & (Get-Module Pester) { param($Plugin) $script:additionalPlugins = @($Plugin) } $selectionPlugin }

$config = New-PesterConfiguration
$config.Run.Path = $Path
$config.Run.PassThru = $true
$config.Run.SkipRun = [bool]$List
$config.Output.Verbosity = if ($List) { 'None' } else { 'Normal' }
if ($FullName) { $config.Filter.Tag = $selectionTag }
try {
    $result = Invoke-Pester -Configuration $config
}
finally {
    if ($ScriptProfile) {
        Set-Location -LiteralPath $PSScriptRoot
        [IO.Directory]::Delete($profileFolder, $true)
    }
}

$selected = $FullName -or $PSBoundParameters.ContainsKey('Path')
if ($List) {
    $chosen = @($result.Tests | Where-Object { $_.ShouldRun })
    foreach ($test in $chosen) { Write-Host ('{0}: {1}' -f [IO.Path]::GetFileName($test.ScriptBlock.File), $ShownNames[$test]) }
    Write-Host ("{0} tests selected" -f $chosen.Count)
    $failed = $result.FailedContainersCount + $(if ($chosen.Count -eq 0) { 1 } else { 0 })
    if ($chosen.Count -eq 0) { Write-Host "no test matched the selection" }
    $counts = "0 {0} 0" -f $failed
}
else {
    $failed = $result.FailedCount + $result.FailedBlocksCount + $result.FailedContainersCount
    if ($selected -and $result.PassedCount + $result.FailedCount + $result.SkippedCount -eq 0) {
        Write-Host "no test matched the selection"
        $failed += 1
    }
    $counts = "{0} {1} {2}" -f $result.PassedCount, $failed, $result.SkippedCount
}
if ($ResultFile) { Set-Content -LiteralPath $ResultFile -Value $counts }
if ($failed -gt 0) { exit 1 }
exit 0
