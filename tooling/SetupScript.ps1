# Loads a setup script's settings, catalog, script-wide variables and functions into the caller's scope
# without running its top level (the mode dispatch, which calls exit). The one loader of the Pester
# tests, the win32 runs, the bench and the deployment kit. Dot-source it:
#
#   . tooling/SetupScript.ps1 [-SetupScriptPath <a copy of Installeren.ps1>] [-SetupScriptParameters @{ Worker = $true }]
#
# Without -SetupScriptPath it loads setup-script/Installeren.ps1. Besides the script's own names the
# caller then has:
#   $SetupScriptPath      the full path of the script loaded; $EntryPath names it too, as in the script
#   $SetupScriptDispatch  the top level left out, for tests that run it in a process of its own
# When $env:SETUP_SCRIPT_PROFILE names a file, it is dot-sourced last, over the script's functions: the
# Pester runner names the Windows PowerShell 5.1 profile (tests/pester/WindowsPowerShell51.ps1) there, and
# the processes the tests start inherit it.
# The script's parameters are what the script sees when none is given (a string is empty, a switch
# off), then the values in -SetupScriptParameters. Strict mode and the error preference are the
# script's own: the script's settings run like any other statement.
param(
    [string]$SetupScriptPath = (Join-Path $PSScriptRoot '../setup-script/Installeren.ps1'),
    [hashtable]$SetupScriptParameters = @{}
)
$SetupScriptPath = [IO.Path]::GetFullPath($SetupScriptPath)

$SetupScriptBody, $SetupScriptDispatch, $SetupScriptVariableNames = & {
    $tokens = $null; $errors = $null
    $ast = [Management.Automation.Language.Parser]::ParseFile($SetupScriptPath, [ref]$tokens, [ref]$errors)
    if ($errors.Count -gt 0) { throw "$SetupScriptPath does not parse: $($errors[0])" }

    $kept = New-Object System.Collections.Generic.List[string]
    $dispatch = New-Object System.Collections.Generic.List[string]
    $names = New-Object System.Collections.Generic.List[string]
    foreach ($parameter in $ast.ParamBlock.Parameters) { $names.Add($parameter.Name.VariablePath.UserPath) }
    foreach ($statement in $ast.EndBlock.Statements) {
        $hasExit = $null -ne $statement.Find({ param($n) $n -is [Management.Automation.Language.ExitStatementAst] }, $true)
        if ($hasExit -and $statement -isnot [Management.Automation.Language.FunctionDefinitionAst]) {
            $dispatch.Add($statement.Extent.Text)
            continue
        }
        $kept.Add($statement.Extent.Text)
        if ($statement -is [Management.Automation.Language.AssignmentStatementAst] -and
            $statement.Left -is [Management.Automation.Language.VariableExpressionAst] -and
            $statement.Left.VariablePath.UserPath -ne 'ErrorActionPreference') {
            $names.Add($statement.Left.VariablePath.UserPath)
        }
    }
    $kept -join "`n"
    $dispatch -join "`n"
    , @($names | Select-Object -Unique)
}

$LauncherPath = ''; $Resume = [switch]$false; $Worker = [switch]$false; $WorkRoot = ''; $Parts = ''; $RunId = ''
foreach ($SetupScriptParameter in $SetupScriptParameters.GetEnumerator()) {
    Set-Variable -Name $SetupScriptParameter.Key -Value $SetupScriptParameter.Value
}
Remove-Variable -Name SetupScriptParameter -ErrorAction SilentlyContinue

. ([scriptblock]::Create($SetupScriptBody))
$EntryPath = $SetupScriptPath

# Script-wide variables live in the script scope, as in the real script, so that the functions'
# "$script:" writes and their plain reads meet one variable (callers set them so: $script:WorkRoot = ...).
# Removed first: when the caller's scope is the script scope itself, the value stays.
foreach ($SetupScriptVariableName in $SetupScriptVariableNames) {
    $SetupScriptValue = Get-Variable -Name $SetupScriptVariableName -Scope 0 -ValueOnly
    Remove-Variable -Name $SetupScriptVariableName -Scope 0
    Set-Variable -Name $SetupScriptVariableName -Scope Script -Value $SetupScriptValue
}
Remove-Variable -Name SetupScriptVariableName, SetupScriptValue -ErrorAction SilentlyContinue

if ($env:SETUP_SCRIPT_PROFILE) { . $env:SETUP_SCRIPT_PROFILE }
