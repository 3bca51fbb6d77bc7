# Downloads in a fresh process, as window mode runs them (status label and message pump of the
# WinForms stand-in); prints the process's peak working set in bytes after each download, one line each.
# Called by bench/downloads.ps1 from the repository root.
param(
    # One address or several joined by ",".
    [Parameter(Mandatory)][string]$Url,
    [Parameter(Mandatory)][string]$Path
)
$ErrorActionPreference = 'Stop'
$repo = Split-Path -Parent $PSScriptRoot

& {
    . (Join-Path $repo 'tooling/SetupScript.ps1')
    . (Join-Path $repo 'tests/winforms/WinFormsStandIn.ps1')
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
    $addresses = $Url.Split(',')
    $script:Config.origin = ([Uri]$addresses[0]).GetLeftPart([UriPartial]::Authority)
    $script:StatusLabel = New-Object Windows.Forms.Label
    $process = [Diagnostics.Process]::GetCurrentProcess()
    foreach ($address in $addresses) {
        Get-Download -Url $address -Path $Path -Brivanta $true
        Remove-Item -LiteralPath $Path
        $process.Refresh()
        $process.PeakWorkingSet64
    }
}
