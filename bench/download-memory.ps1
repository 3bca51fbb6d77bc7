# One download in a fresh process, as window mode runs it (status label and message pump of the
# WinForms stand-in); prints the process's peak working set in bytes as its last line.
# Called by bench/downloads.ps1 from the repository root.
param(
    [Parameter(Mandatory)][string]$Url,
    [Parameter(Mandatory)][string]$Path
)
$ErrorActionPreference = 'Stop'
$repo = Split-Path -Parent $PSScriptRoot

& {
    . (Join-Path $repo 'tests/pester/SetupScript.ps1')
    . (Join-Path $repo 'tests/winforms/WinFormsStandIn.ps1')
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
    $script:Config.origin = ([Uri]$Url).GetLeftPart([UriPartial]::Authority)
    $script:StatusLabel = New-Object Windows.Forms.Label
    Get-Download -Url $Url -Path $Path -Brivanta $true
}
[Diagnostics.Process]::GetCurrentProcess().PeakWorkingSet64
