# An installer held open by the script's own Open-PackageFile still starts, through the script's
# installer start and through RunAs. Writes {worker, elevated, held} as JSON into -Answer.
param(
    [Parameter(Mandatory)][string]$ScriptPath,
    [Parameter(Mandatory)][string]$Installer,
    [Parameter(Mandatory)][string]$Answer
)
. (Join-Path $PSScriptRoot '../../tooling/SetupScript.ps1') -SetupScriptPath $ScriptPath
if (-not (Get-Command Open-PackageFile -ErrorAction SilentlyContinue)) {
    [IO.File]::WriteAllText($Answer, '{"missing":"the script has no Open-PackageFile"}'); exit 0
}
$held = Open-PackageFile -Path $Installer
try {
    $code = Start-InstallerProcess -FilePath $Installer -ArgumentList '/quiet 3010'
    $elevated = Start-Process -FilePath $Installer -ArgumentList '/quiet 0' -Verb RunAs -PassThru
    if (-not $elevated.WaitForExit(30000)) { Write-Output 'the elevated start did not end'; exit 3 }
    $result = @{ worker = $code; elevated = $elevated.ExitCode; held = $held.CanRead }
}
finally { $held.Dispose() }
[IO.File]::WriteAllText($Answer, ($result | ConvertTo-Json -Compress))
