# The kit's own rules for the values a maintainer types (origin, environment, label, appId): pure
# functions, no I/O, dot-sourced by Kit.ps1 and by the kit's tests.

function Show-Text {
    # A value as the maintainer must see it: anything outside printable ASCII as \uXXXX.
    param([AllowEmptyString()][string]$Value)
    $text = New-Object System.Text.StringBuilder
    foreach ($character in $Value.ToCharArray()) {
        if ([int]$character -ge 0x20 -and [int]$character -le 0x7E) { $null = $text.Append($character) }
        else { $null = $text.AppendFormat('\u{0:X4}', [int]$character) }
    }
    return $text.ToString()
}

$DeviceNames = @('CON', 'PRN', 'AUX', 'NUL', 'CONIN$', 'CONOUT$') + @(0..9 | ForEach-Object { "COM$_"; "LPT$_" })

function Assert-KitName {
    # Environment, label and appId become folder, lock, registry and file names and part of the feed
    # pattern; letters, digits and inner hyphens are safe in all of them, except Windows' device names.
    param([Parameter(Mandatory)][string]$Option, [AllowEmptyString()][string]$Value)
    if ($Value -cnotmatch '^[A-Za-z0-9]+(-[A-Za-z0-9]+)*\z' -or $Value.Length -gt 40) {
        throw "${Option}: must be letters and digits (A-Z, a-z, 0-9) with inner hyphens, at most 40; got '$(Show-Text $Value)'"
    }
    foreach ($device in $DeviceNames) {
        if ([string]::Equals($Value, $device, [StringComparison]::OrdinalIgnoreCase)) {
            throw "${Option}: '$Value' is a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9), which Windows will not take as a file or folder name"
        }
    }
}

function Assert-KitOrigin {
    # The setup compares the feed's origin with this text as a whole, so only the plain form will do.
    param([AllowEmptyString()][string]$Value)
    $label = '[a-z0-9]([a-z0-9-]*[a-z0-9])?'
    if ($Value -cnotmatch "^https://$label(\.$label)*\z") {
        throw ("--origin: must be https:// and a lower-case ASCII host name of letters, digits, dots and " +
            "hyphens, with no trailing dot, port, path or '/'; got '$(Show-Text $Value)'")
    }
}

function Assert-KitEdgeAddress {
    # An Edge address must keep serving the file measured for it: the MSI's own address on Microsoft's
    # domain, named for its platform. A forwarding address moves to newer builds while the catalog's
    # digest stays.
    param([Parameter(Mandatory)][ValidateSet('x86', 'x64')][string]$Architecture, [AllowEmptyString()][string]$Value)
    $option = "--edge-$Architecture"
    $uri = $null
    if (-not [Uri]::TryCreate($Value, [UriKind]::Absolute, [ref]$uri) -or $uri.Scheme -ne 'https') {
        throw "${option}: must be an https address; got '$(Show-Text $Value)'"
    }
    $hostName = $uri.Host.ToLowerInvariant()
    if ($hostName -ne 'microsoft.com' -and -not $hostName.EndsWith('.microsoft.com', [StringComparison]::Ordinal)) {
        throw "$option ${Value}: Edge comes from Microsoft's domain (microsoft.com), not from $($uri.Host)"
    }
    $name = $uri.Segments[-1]
    if ($name -match '\.exe\z') {
        throw "$option ${Value}: names a program (.exe); Edge is installed from an MSI, give the address of the .msi file"
    }
    if ($uri.Query -or $name -notmatch '\.msi\z') {
        throw ("$option ${Value}: a forwarding address (it names no .msi file); the catalog pins the file's digest, so it " +
            'needs the address of the MSI itself, which keeps serving that file')
    }
    $other = if ($Architecture -eq 'x86') { 'x64|amd64|win64' } else { 'x86|win32|i386' }
    if ($name -match $other) {
        throw "$option ${Value}: the file name '$name' names the platform '$($Matches[0])'; $option wants the $Architecture build"
    }
}
