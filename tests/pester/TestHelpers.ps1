# Helpers that several test files share. Dot-source it after tooling/SetupScript.ps1:
#   New-WorkRoot [-WithCache] a new empty folder under $TestDrive (with its cache folder); returns its path
#   Get-LogTexts              the lines of $WorkRoot/setup.log without their time stamps
#   Start-CatalogTestServer   the HTTPS test server (tests/server/TestServer.psm1) as the catalog's
#                             origin, with TLS as window mode sets it; Stop-CatalogTestServer undoes both
#   Read-SetupWindow          what the setup window shows, and its start button

function New-WorkRoot {
    param([switch]$WithCache)
    $path = (New-Item -ItemType Directory -Path (Join-Path $TestDrive ([guid]::NewGuid().ToString('N')))).FullName
    if ($WithCache) { $null = New-Item -ItemType Directory -Path (Join-Path $path 'cache') }
    return $path
}

function Get-LogTexts {
    # Each line starts with its time stamp, "yyyy-MM-dd HH:mm:ss ".
    $log = Join-Path $WorkRoot 'setup.log'
    if (-not (Test-Path -LiteralPath $log)) { return @() }
    return @(Get-Content -LiteralPath $log | ForEach-Object { $_.Substring(20) })
}

function Start-CatalogTestServer {
    # The catalog is a copy, so a test that changes a record changes nothing of the loaded script.
    Import-Module (Join-Path $PSScriptRoot '../server/TestServer.psm1') -Force -Scope Global
    $server = Start-TestServer
    $script:SavedSecurityProtocol = [Net.ServicePointManager]::SecurityProtocol
    Set-SecureProtocol
    $script:Config = $script:Config | ConvertTo-Json -Depth 6 | ConvertFrom-Json
    $script:Config.origin = $server.Origin
    return $server
}

function Stop-CatalogTestServer {
    param([Parameter(Mandatory)]$Server)
    Stop-TestServer -Server $Server
    [Net.ServicePointManager]::SecurityProtocol = $script:SavedSecurityProtocol
}

function Read-SetupWindow {
    # The window's controls by their place in its panel, as New-SetupWindow adds them.
    param([Parameter(Mandatory)]$Form)
    $controls = $Form.Controls[0].Controls
    return [pscustomobject]@{
        State           = $controls[2].Text
        SupportChecked  = $controls[3].Checked
        SupportEnabled  = $controls[3].Enabled
        ShortcutChecked = $controls[4].Checked
        ShortcutEnabled = $controls[4].Enabled
        Status          = $controls[5].Text
        StartText       = $controls[6].Text
        StartEnabled    = $controls[6].Enabled
        StartButton     = $controls[6]
    }
}
