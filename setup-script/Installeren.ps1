param(
    [string]$LauncherPath,
    [switch]$Resume,
    [switch]$Worker,
    [string]$WorkRoot,
    [string]$Parts
)

Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'

$Config = @'
{"environment":"live","origin":"https://print.brivanta.example","label":"Live","appId":"BrivantaPrintLive","packages":{"net48":{"id":"net48","file":"NDP48-x86-x64-AllOS-ENU.exe","url":"https://download.visualstudio.microsoft.com/download/pr/2d6bb6b2-226a-4baa-bdec-798822606ff1/8494001c276a4b96804cde7829c04d7f/NDP48-x86-x64-AllOS-ENU.exe","sha256":"68c9986a8dcc0214d909aa1f31bee9fb5461bb839edca996a75b08ddffc1483f","bytes":121307088},"anydesk":{"id":"anydesk","file":"AnyDesk_Orvella.exe","url":"https://print.brivanta.example/app/tavrik_print/AnyDesk-Orvella-0000000000000000.exe","sha256":"0000000000000000000000000000000000000000000000000000000000000000","bytes":1000,"source":"local user download (original URL returned HTTP 403)"},"edge":{"x86":{"id":"edge","file":"MicrosoftEdgeEnterpriseX86.msi","url":"https://msedge.sf.dl.delivery.mp.microsoft.com/filestreamingservice/files/00000000-0000-0000-0000-000000000086/MicrosoftEdgeEnterpriseX86.msi","sha256":"8686868686868686868686868686868686868686868686868686868686868686","bytes":1000,"version":"157.0.4341.46"},"x64":{"id":"edge","file":"MicrosoftEdgeEnterpriseX64.msi","url":"https://msedge.sf.dl.delivery.mp.microsoft.com/filestreamingservice/files/00000000-0000-0000-0000-000000000064/MicrosoftEdgeEnterpriseX64.msi","sha256":"6464646464646464646464646464646464646464646464646464646464646464","bytes":1000,"version":"157.0.4341.46"}}}}
'@ | ConvertFrom-Json

$StatusLabel = $null
$LauncherPath = $LauncherPath
$EntryPath = $PSCommandPath
$Architecture = if ([Environment]::Is64BitOperatingSystem) { 'x64' } else { 'x86' }

# --- Catalog -----------------------------------------------------------------------------------

function Get-CatalogPackage {
    param([Parameter(Mandatory)][string]$Id)
    # "edge" picks the entry of the computer's architecture; the record keeps the id "edge".
    if ($Id -eq 'edge') {
        return $Config.packages.edge.PSObject.Properties[$Architecture].Value
    }
    $entry = $Config.packages.PSObject.Properties[$Id]
    if ($null -eq $entry) { throw "Onbekend installatieonderdeel." }
    return $entry.Value
}

# --- Modes -------------------------------------------------------------------------------------

function Invoke-WorkerMode {
    return 1
}

function Invoke-WindowMode {
    return 0
}

if ($Worker) {
    exit (Invoke-WorkerMode)
}
exit (Invoke-WindowMode)
