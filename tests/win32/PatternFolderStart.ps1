# An installer in a folder whose name holds pattern characters, started with the script's own functions
# as the worker starts it, as the user's process starts it (-UserInstaller, whose name may hold
# pattern characters too) and as the window starts the elevated worker, from inside that folder.
# Writes {worker, user, elevated} as JSON into -Answer.
param(
    [Parameter(Mandatory)][string]$ScriptPath,
    [Parameter(Mandatory)][string]$Installer,
    [Parameter(Mandatory)][string]$UserInstaller,
    [Parameter(Mandatory)][string]$Answer
)
. (Join-Path $PSScriptRoot '../../tooling/SetupScript.ps1') -SetupScriptPath $ScriptPath
$worker = Start-InstallerProcess -FilePath $Installer -ArgumentList '/quiet 3010'
$user = Start-UserProcess -FilePath $UserInstaller
if (-not $user.WaitForExit(30000)) { Write-Output 'the user start did not end'; exit 3 }
Push-Location -LiteralPath ([IO.Path]::GetDirectoryName($Installer))
try { $elevated = Start-ElevatedWorker -FilePath $Installer -ArgumentList '/quiet 1641' }
finally { Pop-Location }
if (-not $elevated.WaitForExit(30000)) { Write-Output 'the elevated start did not end'; exit 3 }
$result = @{ worker = $worker; user = $user.ExitCode; elevated = $elevated.ExitCode }
[IO.File]::WriteAllText($Answer, ($result | ConvertTo-Json -Compress))
