# Where a pinned NuGet package of tooling/pinned-versions.props lies once tooling/setup-dotnet.sh has
# restored it. Dot-source it:
#
#   . tooling/PinnedPackages.ps1
#   Get-PinnedPackageFolder -Name Pester     # <NuGet cache>/pester/5.7.1
function Get-PinnedPackageFolder {
    param([Parameter(Mandatory)][string]$Name)
    $pins = [xml](Get-Content -Raw -LiteralPath (Join-Path $PSScriptRoot 'pinned-versions.props'))
    $pin = @($pins.Project.ItemGroup.PinnedPackage | Where-Object { $_.Include -eq $Name })
    if ($pin.Count -ne 1) { throw "tooling/pinned-versions.props pins no package $Name" }
    # NuGet's own rule: NUGET_PACKAGES, else the user's .nuget/packages.
    $cache = $env:NUGET_PACKAGES
    if (-not $cache) { $cache = Join-Path ([Environment]::GetFolderPath('UserProfile')) '.nuget/packages' }
    Join-Path $cache ('{0}/{1}' -f $Name.ToLowerInvariant(), $pin[0].Version)
}
