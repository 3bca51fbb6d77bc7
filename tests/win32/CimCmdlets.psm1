# The test environment's Get-CimInstance for the Wine prefix, where the native CIM layer is missing
# (PowerShell's own command fails or hangs there). It answers the two questions the setup asks:
#   Win32_Service, all or filtered by "Name LIKE '<pattern>'": the service keys in Wine's registry;
#   Win32_OperatingSystem: LastBootUpTime from wmic, which changes with every new Wine server
#   session, as the boot time changes with every Windows restart.
# Anything else is refused loudly, so a new question of the setup cannot pass unanswered.

Set-StrictMode -Version 2

function Get-CimInstance {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory, Position = 0)][string]$ClassName,
        [string]$Filter
    )
    $ErrorActionPreference = 'Stop'
    switch ($ClassName) {
        'Win32_Service' { return @(Get-TestServices -Filter $Filter) }
        'Win32_OperatingSystem' {
            if ($Filter) { throw "CIM stand-in: no filter on Win32_OperatingSystem" }
            return [pscustomobject]@{ LastBootUpTime = (Get-TestBootTime) }
        }
        default { throw "CIM stand-in: class $ClassName is not answered here" }
    }
}

function Get-TestServices {
    param([string]$Filter)
    $pattern = '*'
    if ($Filter) {
        if ($Filter -notmatch "^\s*Name\s+LIKE\s+'([^']*)'\s*$") { throw "CIM stand-in: filter not understood: $Filter" }
        # WQL's % and _ are the wildcard's * and ?; LIKE ignores letter case, as -like does.
        $pattern = $Matches[1].Replace('%', '*').Replace('_', '?')
    }
    $services = 'HKLM:\SYSTEM\CurrentControlSet\Services'
    foreach ($key in Get-ChildItem -LiteralPath $services) {
        if ($key.PSChildName -notlike $pattern) { continue }
        $type = $key.GetValue('Type')
        # Win32_Service lists services that run as processes (own or shared), not drivers.
        if ($null -eq $type -or ($type -band 0x30) -eq 0) { continue }
        [pscustomobject]@{
            Name     = $key.PSChildName
            PathName = [string]$key.GetValue('ImagePath', '', 'DoNotExpandEnvironmentNames')
        }
    }
}

function Get-TestBootTime {
    # wmic's output goes to a file: into a pipe it hangs under Wine.
    $file = [IO.Path]::GetTempFileName()
    try {
        $wmic = Join-Path ([Environment]::SystemDirectory) 'wbem\wmic.exe'
        $process = Start-Process -FilePath $wmic -ArgumentList 'os get LastBootUpTime' -NoNewWindow `
            -RedirectStandardOutput $file -PassThru
        if (-not $process.WaitForExit(30000)) { $process.Kill(); throw 'CIM stand-in: wmic did not answer in 30 s' }
        $text = [IO.File]::ReadAllText($file)
    }
    finally {
        Remove-Item -LiteralPath $file -Force -ErrorAction SilentlyContinue
    }
    if ($text -notmatch '(\d{14})\.(\d{6})([+-]\d{1,4})') { throw "CIM stand-in: wmic answered $text" }
    $local = [DateTime]::ParseExact($Matches[1], 'yyyyMMddHHmmss', [Globalization.CultureInfo]::InvariantCulture)
    $utc = [DateTime]::SpecifyKind($local.AddMinutes(-[int]$Matches[3]).AddTicks([long]$Matches[2] * 10), 'Utc')
    # CIM hands out local times, as DateTime of kind Local.
    return $utc.ToLocalTime()
}

Export-ModuleMember -Function Get-CimInstance
