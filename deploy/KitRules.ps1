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
