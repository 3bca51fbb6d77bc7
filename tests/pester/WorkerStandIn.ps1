# The elevated worker as the tests run it: started with the worker command line that the window side
# built, it loads the setup script and runs the script's own worker code. Only what needs Windows is
# replaced, by the model of WindowsModel.ps1 (the seams the model was made with); it takes over the
# test's catalog, and installers run as real processes.
param(
    [string]$LauncherPath,
    [switch]$Resume,
    [switch]$Worker,
    [string]$WorkRoot,
    [string]$Parts,
    [string]$RunId
)
$parameters = @{ LauncherPath = $LauncherPath; Resume = $Resume; Worker = $Worker; WorkRoot = $WorkRoot; Parts = $Parts; RunId = $RunId }
# In a child scope, as in a test: the loader moves the script-wide variables up into the script scope.
& {
    . $PSScriptRoot/../../tooling/SetupScript.ps1 -SetupScriptParameters $parameters
    . $PSScriptRoot/WindowsModel.ps1

    Import-ModelCatalog
    . Set-ModelSeams

    if ($Worker) {
        exit (Invoke-WorkerMode)
    }
    exit 2
}
