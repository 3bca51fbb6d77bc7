# Times window mode's start-up step by step in a fresh PowerShell process of the Win32 runtime: loads the
# script through tooling/SetupScript.ps1, wraps the script's own step functions so each records when it
# returns, runs the script's Invoke-WindowMode unchanged, and closes the window once it is shown.
# Writes one line per step, "<name>|<milliseconds since the step before>", into the file -Out. Run by
# bench/win32_start.py inside the prefix, which copies the loader beside this file (-LoaderPath).
param(
    [Parameter(Mandatory)][string]$Path,
    [Parameter(Mandatory)][string]$Out,
    [string]$LoaderPath = (Join-Path $PSScriptRoot '../tooling/SetupScript.ps1')
)
$clock = [Diagnostics.Stopwatch]::StartNew()
function Write-Step {
    param([string]$Name, [double]$Milliseconds = $clock.Elapsed.TotalMilliseconds)
    [IO.File]::AppendAllText($Out, ('{0}|{1:F1}' -f $Name, $Milliseconds) + "`n")
    $clock.Restart()
}
# From the process's start to the first line of a script.
Write-Step 'host' ((Get-Date) - [Diagnostics.Process]::GetCurrentProcess().StartTime).TotalMilliseconds

. $LoaderPath -SetupScriptPath $Path
Write-Step 'load (parse, catalog, definitions)'

# Each step ends when the script's function of that name returns; what runs between two of them counts
# towards the later one.
$steps = [ordered]@{
    'Import-WindowLibraries' = 'libraries'
    'Test-SupportedWindows'  = 'Windows gate'
    'Enter-SetupLock'        = 'work root, lock'
    'New-SetupWindow'        = 'window build'
    'Get-SetupPreferences'   = 'preferences'
    'Update-SetupState'      = 'detection'
    'Test-SetupNeedsReboot'  = 'reboot gate'
}
$originals = @{}
foreach ($function in $steps.Keys) {
    $originals[$function] = (Get-Item -LiteralPath "function:$function").ScriptBlock
    Set-Item -LiteralPath "function:script:$function" -Value ([scriptblock]::Create(
            "& `$originals['$function'] @args; Write-Step '$($steps[$function])'"))
}
# The window closes itself once shown; Invoke-WindowMode then ends as after a user's close.
$newWindow = $originals['New-SetupWindow']
$originals['New-SetupWindow'] = {
    $window = & $newWindow @args
    $window.Form.Add_Shown({ param($form, $shown) Write-Step 'show'; $form.Close() })
    $window
}
$code = Invoke-WindowMode
if ($code -ne 0) { throw "window mode ended with $code" }
