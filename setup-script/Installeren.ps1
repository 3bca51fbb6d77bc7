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

# --- Work root and setup log ------------------------------------------------------------------

function Get-WorkRootPath {
    # Per user and environment; the launcher's final message points people to the parent folder.
    param([Parameter(Mandatory)][string]$LocalAppData)
    return ($LocalAppData.TrimEnd('\') + '\BrivantaVidodezazazuzSetup\' + $Config.environment)
}

function Write-SetupLog {
    param([AllowEmptyString()][string]$Text)
    $stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss', [Globalization.CultureInfo]::InvariantCulture)
    $path = Join-Path $WorkRoot 'setup.log'
    # Opened and closed per line: the elevated worker appends to the same file between our lines.
    # The writer emits the byte order mark only when the file is new (empty).
    [IO.File]::AppendAllText($path, $stamp + ' ' + $Text + "`r`n", (New-Object System.Text.UTF8Encoding($true)))
}

function Set-SetupStatus {
    param([AllowEmptyString()][string]$Text)
    if ($null -ne $StatusLabel) {
        $StatusLabel.Text = $Text
        Invoke-WindowMessages
    }
    Write-SetupLog -Text $Text
}

# --- Window toolkit ----------------------------------------------------------------------------

function Invoke-WindowMessages {
    # Lets the window repaint and take input while the script's single thread is busy.
    [Windows.Forms.Application]::DoEvents()
}

function Show-MessageBox {
    # No owner window; OK only. The plain form has no icon, -Warning adds the warning icon.
    param(
        [AllowEmptyString()][string]$Text,
        [Parameter(Mandatory)][string]$Caption,
        [switch]$Warning
    )
    if ($Warning) {
        $null = [Windows.Forms.MessageBox]::Show($Text, $Caption, [Windows.Forms.MessageBoxButtons]::OK, [Windows.Forms.MessageBoxIcon]::Warning)
    }
    else {
        $null = [Windows.Forms.MessageBox]::Show($Text, $Caption)
    }
}

# --- Package policy ----------------------------------------------------------------------------

function Test-SameOriginPackage {
    param([AllowEmptyString()][string]$Id)
    return ($Id -eq 'brivanta' -or $Id -eq 'anydesk')
}

function Assert-DownloadUrl {
    param(
        [AllowEmptyString()][string]$Url,
        [bool]$Brivanta = $false
    )
    $uri = $null
    $parsed = [Uri]::TryCreate($Url, [UriKind]::Absolute, [ref]$uri)
    if (-not $parsed -or $uri.Scheme -ne 'https' -or $uri.UserInfo.Length -gt 0 -or $uri.Port -ne 443) {
        throw 'Ongeldig beveiligd downloadadres.'
    }
    if ($Brivanta) {
        $origin = New-Object System.Uri($Config.origin)
        # The path prefix is exact (case matters); the parser has already resolved "." and "..".
        if ($uri.Host -ne $origin.Host -or -not $uri.AbsolutePath.StartsWith('/app/tavrik_print/', [StringComparison]::Ordinal)) {
            throw 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.'
        }
    }
    else {
        $vendor = $false
        foreach ($domain in @('microsoft.com', 'anydesk.com')) {
            if ($uri.Host -eq $domain -or $uri.Host.EndsWith('.' + $domain, [StringComparison]::OrdinalIgnoreCase)) {
                $vendor = $true
            }
        }
        if (-not $vendor) {
            throw 'Het downloadadres hoort niet bij Microsoft of AnyDesk.'
        }
    }
    return $uri
}

function Assert-Package {
    param([Parameter(Mandatory)]$Package)
    $invalid = 'Het installatiepakket heeft ongeldige gegevens.'
    # \z rather than $: "$" would also accept a name or digest followed by a line break.
    if ([string]$Package.file -notmatch '^[A-Za-z0-9._-]+\.(exe|msi)\z') { throw $invalid }
    if (([string]$Package.file).Contains('..')) { throw $invalid }
    if ([string]$Package.sha256 -notmatch '^[a-fA-F0-9]{64}\z') { throw $invalid }
    $bytes = [long]$Package.bytes
    if ($bytes -lt 1000) { throw $invalid }
    if ($bytes -gt 629145600) { throw $invalid }
    $null = Assert-DownloadUrl -Url $Package.url -Brivanta (Test-SameOriginPackage -Id $Package.id)
}

function Test-PackageFile {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)]$Package
    )
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) { return $false }
    # Only a file of exactly the right size is worth reading whole.
    if ((Get-Item -LiteralPath $Path -Force).Length -ne [long]$Package.bytes) { return $false }
    $digest = (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash
    return ($digest -eq [string]$Package.sha256)
}

function Get-FileSignature {
    # Authenticode verification by Windows: status and signer certificate.
    param([Parameter(Mandatory)][string]$Path)
    return (Get-AuthenticodeSignature -LiteralPath $Path)
}

function Test-PublisherSubject {
    param(
        [AllowEmptyString()][string]$Subject,
        [Parameter(Mandatory)][string[]]$Names
    )
    $alternatives = ($Names | ForEach-Object { [regex]::Escape($_) }) -join '|'
    return ($Subject -match ('(^|,\s*)O="?(' + $alternatives + ')"?(,|$)'))
}

function Get-PublisherNames {
    param([AllowEmptyString()][string]$Id)
    if ($Id -eq 'anydesk') { return @('AnyDesk Software GmbH', 'philandro Software GmbH') }
    return @('Microsoft Corporation')
}

function Assert-VendorSignature {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$Id
    )
    $signature = Get-FileSignature -Path $Path
    if ([string]$signature.Status -ne 'Valid' -or $null -eq $signature.SignerCertificate) {
        throw ('De Windows-handtekening van ' + $Id + ' is niet geldig. Er is niets gestart.')
    }
    if (-not (Test-PublisherSubject -Subject $signature.SignerCertificate.Subject -Names (Get-PublisherNames -Id $Id))) {
        throw ('Onverwachte uitgever voor ' + $Id + '. Er is niets gestart.')
    }
}

# --- Download and package cache ----------------------------------------------------------------

# --- App update feed ---------------------------------------------------------------------------

# --- Component detection -----------------------------------------------------------------------

# --- System package installers -----------------------------------------------------------------

# --- Elevation bridge --------------------------------------------------------------------------

# --- Preferences -------------------------------------------------------------------------------

# --- Restart and resume ------------------------------------------------------------------------

# --- Setup stages ------------------------------------------------------------------------------

# --- Setup window ------------------------------------------------------------------------------

# --- Worker mode -------------------------------------------------------------------------------

function Invoke-WorkerMode {
    return 1
}

# --- Window mode start-up ----------------------------------------------------------------------

function Invoke-WindowMode {
    return 0
}

if ($Worker) {
    exit (Invoke-WorkerMode)
}
exit (Invoke-WindowMode)
