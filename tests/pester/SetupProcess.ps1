# Runs the setup script's own mode dispatch (its top-level lines) in a process of its own, with the
# Windows-only steps replaced by recorders, so that tests can watch real processes meet at the lock.
# Records go into -Records: "messages.txt" (caption|text per box), "window-<pid>" when the window
# would open, "worker" when worker mode ran. With -Hold the window stays open until a file "close"
# appears in -Records.
param(
    [Parameter(Mandatory)][string]$Records,
    [Parameter(Mandatory)][string]$Environment,
    [switch]$Worker,
    [switch]$Hold
)
$ErrorActionPreference = 'Stop'

& {
    . $PSScriptRoot/../../tooling/SetupScript.ps1 -SetupScriptParameters @{ Worker = $Worker }
    $script:Config.environment = $Environment

    function Import-WindowLibraries { }
    function Get-WindowsBuildNumber { return 19045 }
    function Show-MessageBox {
        param([string]$Text, [string]$Caption, [switch]$Warning)
        Add-Content -LiteralPath (Join-Path $Records 'messages.txt') -Value ($Caption + '|' + $Text)
    }
    function Show-SetupWindow {
        Set-Content -LiteralPath (Join-Path $Records "window-$PID") -Value ''
        while ($Hold -and -not (Test-Path -LiteralPath (Join-Path $Records 'close'))) { Start-Sleep -Milliseconds 100 }
        return 0
    }
    function Invoke-WorkerMode {
        Set-Content -LiteralPath (Join-Path $Records 'worker') -Value ''
        return 0
    }

    . ([scriptblock]::Create($SetupScriptDispatch))
}
