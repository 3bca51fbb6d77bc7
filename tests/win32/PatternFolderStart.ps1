# An installer in a folder whose name holds pattern characters, started with the script's own functions
# as the worker starts it and as the user's process starts it (-UserInstaller, whose name may hold
# pattern characters too). Writes {worker, user} as JSON into -Answer.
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
[IO.File]::WriteAllText($Answer, (@{ worker = $worker; user = $user.ExitCode } | ConvertTo-Json -Compress))
