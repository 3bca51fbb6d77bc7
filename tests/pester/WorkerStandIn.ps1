# The elevated worker as the tests run it: started with the worker command line that the window side
# built, it loads the setup script and runs the script's own worker code. Only what needs Windows is
# replaced (the elevation check, the Authenticode check, the detection of installed components, the
# real vendor digests) by the stand-in model of InstallerStandIns.ps1; installers run as real processes.
param(
    [string]$LauncherPath,
    [switch]$Resume,
    [switch]$Worker,
    [string]$WorkRoot,
    [string]$Parts
)
$parameters = @{ LauncherPath = $LauncherPath; Resume = $Resume; Worker = $Worker; WorkRoot = $WorkRoot; Parts = $Parts }
# In a child scope, as in a test: the loader moves the script-wide variables up into the script scope.
& {
    . $PSScriptRoot/../../tooling/SetupScript.ps1 -SetupScriptParameters $parameters
    . $PSScriptRoot/InstallerStandIns.ps1

    Import-StandInPackages
    function Test-Administrator { Test-StandInAdministrator }
    function Get-FileSignature { param([string]$Path) Get-StandInSignature -Path $Path }
    function Get-Net48Installed { Test-StandInMarker 'net48' }
    function Get-EdgePath { Get-StandInEdgePath }
    function Get-AnyDeskInstalled { Test-StandInMarker 'anydesk' }
    function Get-AnyDeskFolder { Get-StandInAnyDeskFolder }
    function Start-InstallerProcess { param([string]$FilePath, [string]$ArgumentList) Invoke-StandInInstaller -FilePath $FilePath -ArgumentList $ArgumentList }

    if ($Worker) {
        exit (Invoke-WorkerMode)
    }
    exit 2
}
