# Loads the setup script's settings, catalog, script-wide variables and function definitions into the
# caller's scope without running its top level (the mode dispatch that calls exit).
# Dot-source it:  . $PSScriptRoot/SetupScript.ps1
# Optional before dot-sourcing: $SetupScriptParameters = @{ Resume = $true; WorkRoot = '...' }
$SetupScriptPath = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../../setup-script/Installeren.ps1'))

& {
    $tokens = $null; $errors = $null
    $ast = [Management.Automation.Language.Parser]::ParseFile($SetupScriptPath, [ref]$tokens, [ref]$errors)
    if ($errors.Count -gt 0) { throw "Installeren.ps1 does not parse: $($errors[0])" }

    $pieces = New-Object System.Collections.Generic.List[string]
    $dispatch = New-Object System.Collections.Generic.List[string]
    foreach ($statement in $ast.EndBlock.Statements) {
        $hasExit = $null -ne $statement.Find({ param($n) $n -is [Management.Automation.Language.ExitStatementAst] }, $true)
        $isFunction = $statement -is [Management.Automation.Language.FunctionDefinitionAst]
        if ($hasExit -and -not $isFunction) { $dispatch.Add($statement.Extent.Text) }
        else { $pieces.Add($statement.Extent.Text) }
    }
    $script:SetupScriptBody = $pieces -join "`n"
    # The top level left out, for tests that run it in a process of its own.
    $script:SetupScriptDispatch = $dispatch -join "`n"
    $names = @($ast.ParamBlock.Parameters | ForEach-Object { $_.Name.VariablePath.UserPath })
    foreach ($statement in $ast.EndBlock.Statements) {
        if ($statement -is [Management.Automation.Language.AssignmentStatementAst] -and
            $statement.Left -is [Management.Automation.Language.VariableExpressionAst]) {
            $names += $statement.Left.VariablePath.UserPath
        }
    }
    $script:SetupScriptVariableNames = @($names | Where-Object { $_ -ne 'ErrorActionPreference' } | Select-Object -Unique)
}

# Parameters: a string not given is empty, a switch not given is off.
$LauncherPath = ''; $Resume = [switch]$false; $Worker = [switch]$false; $WorkRoot = ''; $Parts = ''
if (Get-Variable -Name SetupScriptParameters -ErrorAction SilentlyContinue) {
    foreach ($key in $SetupScriptParameters.Keys) { Set-Variable -Name $key -Value $SetupScriptParameters[$key] }
}

. ([scriptblock]::Create($SetupScriptBody))
$EntryPath = $SetupScriptPath

# Script-wide variables live in the script scope, as they do in the real script, so that the
# functions' "$script:" writes and their plain reads meet the same variable. Tests set them the
# same way: $script:WorkRoot = ...
foreach ($name in $SetupScriptVariableNames) {
    Set-Variable -Name $name -Scope Script -Value (Get-Variable -Name $name -Scope 0 -ValueOnly)
    Remove-Variable -Name $name -Scope 0
}
