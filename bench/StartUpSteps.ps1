# Replays window mode's start-up with the setup script's own statements and functions, in the order the
# script runs them, in a fresh PowerShell process of the Win32 runtime, and prints one line per step:
# "<name>|<milliseconds>" into the file -Out. Nothing of the script is changed; the replay stops where
# the window has been shown (its Shown event) and closes it. Run by bench/win32_start.py inside the prefix.
param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][string]$Out)
$clock = [Diagnostics.Stopwatch]::StartNew()
function Write-Step {
    param([string]$Name, [double]$Milliseconds = $clock.Elapsed.TotalMilliseconds)
    [IO.File]::AppendAllText($Out, ('{0}|{1:F1}' -f $Name, $Milliseconds) + "`n")
    $clock.Restart()
}
# From the process's start to the first line of a script.
Write-Step 'host' ((Get-Date) - [Diagnostics.Process]::GetCurrentProcess().StartTime).TotalMilliseconds

$tokens = $null; $errors = $null
$ast = [Management.Automation.Language.Parser]::ParseFile($Path, [ref]$tokens, [ref]$errors)
if ($errors.Count -gt 0) { throw "$Path does not parse: $($errors[0])" }
Write-Step 'parse'

# The script's top level up to its mode dispatch: the catalog statement, then the rest (settings,
# script-wide variables, function definitions), each run as the script runs it.
$LauncherPath = ''; $Resume = [switch]$false; $Worker = [switch]$false; $WorkRoot = ''; $Parts = ''
$isExit = { param($node) $node -is [Management.Automation.Language.ExitStatementAst] }
$statements = @($ast.EndBlock.Statements | Where-Object {
        $_ -is [Management.Automation.Language.FunctionDefinitionAst] -or $null -eq $_.Find($isExit, $true) })
$catalog = @($statements | Where-Object { $_.Extent.Text.StartsWith('$Config', [StringComparison]::Ordinal) })
$rest = @($statements | Where-Object { -not $_.Extent.Text.StartsWith('$Config', [StringComparison]::Ordinal) })
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'
. ([scriptblock]::Create(($catalog | ForEach-Object { $_.Extent.Text }) -join "`n"))
Write-Step 'catalog'
. ([scriptblock]::Create(($rest | ForEach-Object { $_.Extent.Text }) -join "`n"))
Write-Step 'definitions'

# Invoke-WindowMode and Show-SetupWindow, step by step.
Import-WindowLibraries
Write-Step 'libraries'
$null = Test-SupportedWindows -Build (Get-WindowsBuildNumber) `
    -ProcessorArchitecture ([Environment]::GetEnvironmentVariable('PROCESSOR_ARCHITECTURE')) `
    -Wow64Architecture ([Environment]::GetEnvironmentVariable('PROCESSOR_ARCHITEW6432'))
Write-Step 'Windows gate'
$script:WorkRoot = Get-WorkRootPath -LocalAppData ([Environment]::GetEnvironmentVariable('LOCALAPPDATA'))
$null = [IO.Directory]::CreateDirectory((Join-Path $WorkRoot 'cache'))
Set-SecureProtocol
$lock = New-SetupLock -Name ('Local\BrivantaVidodezazazuzSetup-' + $Config.environment)
$null = Enter-SetupLock -Lock $lock
Write-Step 'work root, lock'
$window = New-SetupWindow
Write-Step 'window build'
$window.Preferences = Get-SetupPreferences
$window.Support.Checked = ($window.Preferences.IncludeAnyDesk -eq $true)
$window.Shortcut.Checked = ($window.Preferences.CreateShortcut -eq $true)
Write-Step 'preferences'
Update-SetupState -Window $window
Write-Step 'detection'
$null = Test-SetupNeedsReboot
Write-Step 'reboot gate'
$window.Form.Add_Shown({ param($form, $shown) Write-Step 'show'; $form.Close() })
$null = $window.Form.ShowDialog()
$window.Form.Dispose()
$lock.ReleaseMutex()
$lock.Dispose()
