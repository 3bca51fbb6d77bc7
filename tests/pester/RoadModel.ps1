# A small simulated Windows for the first-setup road test, shared by the window process and the
# elevated worker process through the folder $env:ROAD_MODEL:
#   release         the .NET Framework Release value (no file: no key)
#   services.txt    registered services, one "Name|PathName" per line
#   boot.txt        the last boot time, UTC ticks
#   runonce.json    the user's RunOnce key as name/value pairs (no file: no key)
#   config.json     the catalog the test serves, which the worker takes over
#   windows-code    an exit code that a stand-in installer asks to report (codes above 255)
#   calls.log       one line per installer or program start
#   pf86, pf, local, desktop, windows   ProgramFiles(x86), ProgramFiles, LOCALAPPDATA, desktop, WINDIR
# Dot-source it after tooling/SetupScript.ps1; then ". Set-RoadSeams" (dot-sourced, so that the replacements land in
# the scope that holds the script's functions) puts the model behind the script's seams.
. $PSScriptRoot/Signers.ps1

function Get-RoadPath {
    param([Parameter(Mandatory)][string]$Name)
    return (Join-Path $env:ROAD_MODEL $Name)
}

function Add-RoadCall {
    param([Parameter(Mandatory)][string]$Text)
    [IO.File]::AppendAllText((Get-RoadPath 'calls.log'), $Text + "`n")
}

function Get-RoadCalls {
    $log = Get-RoadPath 'calls.log'
    if (-not (Test-Path -LiteralPath $log)) { return @() }
    return @(Get-Content -LiteralPath $log)
}

function Read-RoadRunOnce {
    $path = Get-RoadPath 'runonce.json'
    if (-not (Test-Path -LiteralPath $path)) { return $null }
    $values = [ordered]@{}
    foreach ($property in (Get-Content -Raw -LiteralPath $path | ConvertFrom-Json).PSObject.Properties) {
        $values[$property.Name] = $property.Value
    }
    return $values
}

function Write-RoadRunOnce {
    param([Parameter(Mandatory)][System.Collections.IDictionary]$Values)
    Set-Content -LiteralPath (Get-RoadPath 'runonce.json') -Value ([pscustomobject]$Values | ConvertTo-Json)
}

function Set-RoadSeams {
    # Replaces the script's functions that touch Windows by the model; dot-source the call.
    function Get-NetFrameworkRelease {
        param([string]$View)
        $path = Get-RoadPath 'release'
        if (Test-Path -LiteralPath $path) { return [int](Get-Content -Raw -LiteralPath $path) }
    }
    function Get-AnyDeskServices {
        $path = Get-RoadPath 'services.txt'
        if (-not (Test-Path -LiteralPath $path)) { return @() }
        return @(Get-Content -LiteralPath $path | ForEach-Object {
                $name, $command = $_.Split('|', 2)
                [pscustomobject]@{ Name = $name; PathName = $command }
            })
    }
    function Get-FileSignature {
        param([string]$Path)
        $subject = 'CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, C=US'
        if ((Split-Path -Leaf $Path) -like 'AnyDesk*') { $subject = 'CN=AnyDesk Software GmbH, O="AnyDesk Software GmbH", C=DE' }
        return (New-SignatureAnswer -Subject $subject)
    }
    function Get-OperatingSystemBootTime {
        return New-Object DateTime([long](Get-Content -Raw -LiteralPath (Get-RoadPath 'boot.txt')), ([DateTimeKind]::Utc))
    }
    function Test-RegistryKey {
        param([string]$Path)
        return ($null -ne (Read-RoadRunOnce))
    }
    function New-RegistryKey {
        param([string]$Path)
        Write-RoadRunOnce -Values ([ordered]@{})
    }
    function Set-RegistryString {
        param([string]$Path, [string]$Name, [string]$Value)
        $values = Read-RoadRunOnce
        $values[$Name] = $Value
        Write-RoadRunOnce -Values $values
    }
    function Remove-RegistryValue {
        param([string]$Path, [string]$Name)
        $values = Read-RoadRunOnce
        if ($null -eq $values -or -not $values.Contains($Name)) { throw "No value $Name" }
        $values.Remove($Name)
        Write-RoadRunOnce -Values $values
    }
    function Test-Administrator { return $true }
    function Start-InstallerProcess {
        # The stand-in installers are shell scripts; a code above 255 comes through the model.
        param([string]$FilePath, [string]$ArgumentList)
        Add-RoadCall -Text ('installer ' + (Split-Path -Leaf $FilePath) + ' ' + $ArgumentList)
        $process = Start-Process -FilePath '/bin/sh' -ArgumentList ('"' + $FilePath + '" ' + $ArgumentList) -Wait -PassThru
        $code = $process.ExitCode
        $wide = Get-RoadPath 'windows-code'
        if (Test-Path -LiteralPath $wide) {
            $code = [int](Get-Content -Raw -LiteralPath $wide)
            Remove-Item -LiteralPath $wide
        }
        return $code
    }
}

function Initialize-RoadModel {
    param([Parameter(Mandatory)][string]$Path)
    foreach ($name in @('pf86', 'pf', 'local', 'desktop', 'windows/System32')) {
        $null = New-Item -ItemType Directory -Path (Join-Path $Path $name) -Force
    }
    $env:ROAD_MODEL = $Path
    ${env:ProgramFiles(x86)} = Join-Path $Path 'pf86'
    $env:ProgramFiles = Join-Path $Path 'pf'
    $env:LOCALAPPDATA = Join-Path $Path 'local'
    $env:WINDIR = Join-Path $Path 'windows'
    Set-Content -LiteralPath (Join-Path $Path 'boot.txt') -Value ([DateTime]::UtcNow.AddHours(-3).Ticks)
}
