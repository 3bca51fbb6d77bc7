# The elevated worker of the first-setup road test: started with the worker command line that the
# window side built, it loads the setup script, puts the simulated Windows (RoadModel.ps1) behind the
# script's seams, takes over the test's catalog and runs the script's own worker code.
param(
    [string]$LauncherPath,
    [switch]$Resume,
    [switch]$Worker,
    [string]$WorkRoot,
    [string]$Parts
)
$parameters = @{ LauncherPath = $LauncherPath; Resume = $Resume; Worker = $Worker; WorkRoot = $WorkRoot; Parts = $Parts }
& {
    . $PSScriptRoot/../../tooling/SetupScript.ps1 -SetupScriptParameters $parameters
    . $PSScriptRoot/RoadModel.ps1
    . Set-RoadSeams
    $script:Config = Get-Content -Raw -LiteralPath (Get-RoadPath 'config.json') | ConvertFrom-Json
    exit (Invoke-WorkerMode)
}
