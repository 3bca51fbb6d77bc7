# Defines a setup script's catalog, settings, script-wide variables and functions in the caller's
# scope without running its top level (the mode dispatch, which calls exit), so a test runs the
# script's own functions in a Windows PowerShell process of its own.
# Dot-source it:  . ScriptFunctions.ps1 -Path <a copy of Installeren.ps1>
param([Parameter(Mandatory)][string]$Path)

$tokens = $null; $errors = $null
$ast = [Management.Automation.Language.Parser]::ParseFile($Path, [ref]$tokens, [ref]$errors)
if ($errors.Count -gt 0) { throw "$Path does not parse: $($errors[0])" }
$isExit = { param($node) $node -is [Management.Automation.Language.ExitStatementAst] }
$kept = foreach ($statement in $ast.EndBlock.Statements) {
    if ($statement -is [Management.Automation.Language.FunctionDefinitionAst] -or
        $null -eq $statement.Find($isExit, $true)) { $statement.Extent.Text }
}
# The parameters as the script sees them when none is given.
$LauncherPath = ''; $Resume = [switch]$false; $Worker = [switch]$false; $WorkRoot = ''; $Parts = ''
. ([scriptblock]::Create($kept -join "`n"))
Remove-Variable -Name tokens, errors, ast, isExit, kept, statement -ErrorAction SilentlyContinue
