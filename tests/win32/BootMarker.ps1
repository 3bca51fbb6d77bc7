# The script's own Get-BootMarker in this Windows session, written into -Answer.
param(
    [Parameter(Mandatory)][string]$ScriptPath,
    [Parameter(Mandatory)][string]$Answer
)
. (Join-Path $PSScriptRoot '../../tooling/SetupScript.ps1') -SetupScriptPath $ScriptPath
[IO.File]::WriteAllText($Answer, (Get-BootMarker))
