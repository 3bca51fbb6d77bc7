# A small model of the Windows side, shared by the test process and the elevated worker it starts
# (WorkerStandIn.ps1) through the folder $env:WINDOWS_MODEL. Dot-source it after tooling/SetupScript.ps1.
#   calls.log        one line per installer or program start
#   windows-code     an exit code outside 0..255, which no process can end with here: the installer
#                    leaves it, and the installer start reports it instead of the process's own
#   catalog.json     the test's catalog, which the worker takes over (it parses the script file's)
#   seams            which of the script's seams the worker replaces: "components" or "registry"
#   signer.txt       when present, the certificate subject of every signature
#   not-admin        when present, the process is not in the Administrators role
#   windows/System32/msiexec.exe   the Windows Installer stand-in (WINDIR points at model/windows)
# With the "components" seams (Set-ModelComponentSeams, for the installer tests) the components are
# answered by markers that the stand-in installers create: net48, edge, anydesk.
# With the "registry" seams (Set-ModelRegistrySeams, for the first-setup road) the script's own
# detection reads a simulated Windows:
#   release          the .NET Framework Release value (no file: no key)
#   services.txt     registered services, one "Name|PathName" per line
#   boot.txt         the last boot time, round-trip text that keeps its kind (Set-ModelBootTime)
#   runonce.json     the user's RunOnce key as name/value pairs (no file: no key); like the registry
#                    cmdlets, the seams refuse to make a key that exists, to write into one that
#                    does not, to remove what is absent, and any key but RunOnce
#   pf86, pf, local, desktop   ProgramFiles(x86), ProgramFiles, LOCALAPPDATA, the desktop

. $PSScriptRoot/Signers.ps1

# The real installer start, kept before a test or the worker replaces it.
$StandInInstallerStart = ${function:Start-InstallerProcess}

function Initialize-WindowsModel {
    # With -Seams registry the model's folders also stand in for the process environment's.
    param(
        [Parameter(Mandatory)][string]$Path,
        [ValidateSet('components', 'registry')][string]$Seams = 'components'
    )
    $null = New-Item -ItemType Directory -Path (Join-Path $Path 'windows/System32') -Force
    $env:WINDOWS_MODEL = $Path
    $env:WINDIR = Join-Path $Path 'windows'
    Set-Content -LiteralPath (Join-Path $Path 'seams') -Value $Seams
    if ($Seams -eq 'registry') {
        foreach ($name in @('pf86', 'pf', 'local', 'desktop')) {
            $null = New-Item -ItemType Directory -Path (Join-Path $Path $name) -Force
        }
        ${env:ProgramFiles(x86)} = Join-Path $Path 'pf86'
        $env:ProgramFiles = Join-Path $Path 'pf'
        $env:LOCALAPPDATA = Join-Path $Path 'local'
        Set-ModelBootTime -Time ([DateTime]::UtcNow.AddHours(-3))
    }
}

function Set-ModelBootTime {
    param([Parameter(Mandatory)][DateTime]$Time)
    Set-Content -LiteralPath (Get-ModelPath 'boot.txt') -Value $Time.ToString('o', [Globalization.CultureInfo]::InvariantCulture)
}

function Get-ModelPath {
    param([Parameter(Mandatory)][string]$Name)
    return (Join-Path $env:WINDOWS_MODEL $Name)
}

function Add-ModelCall {
    param([Parameter(Mandatory)][string]$Text)
    [IO.File]::AppendAllText((Get-ModelPath 'calls.log'), $Text + "`n")
}

function Get-ModelCalls {
    $log = Get-ModelPath 'calls.log'
    if (-not (Test-Path -LiteralPath $log)) { return @() }
    return @(Get-Content -LiteralPath $log)
}

function Test-ModelMarker {
    param([Parameter(Mandatory)][string]$Name)
    return (Test-Path -LiteralPath (Get-ModelPath $Name))
}

function Resolve-WindowsCode {
    # The exit code as Windows would report it: one that an installer left in the model wins.
    param([Parameter(Mandatory)][int]$Code)
    $wide = Get-ModelPath 'windows-code'
    if (Test-Path -LiteralPath $wide) {
        $Code = [int](Get-Content -Raw -LiteralPath $wide)
        Remove-Item -LiteralPath $wide
    }
    return $Code
}

function Save-ModelCatalog {
    Set-Content -LiteralPath (Get-ModelPath 'catalog.json') -Value ($Config | ConvertTo-Json -Depth 6)
}

function Import-ModelCatalog {
    $saved = Get-ModelPath 'catalog.json'
    if (Test-Path -LiteralPath $saved) { $script:Config = Get-Content -Raw -LiteralPath $saved | ConvertFrom-Json }
}

function Get-StandInScript {
    # A shell script of at least the catalog's smallest size; the installer's own folder is the
    # cache folder, so $WORKROOT is available to the extra lines.
    param(
        [int]$Code = 0,
        [string[]]$Creates = @(),
        [string]$Extra = ''
    )
    $lines = New-Object System.Collections.Generic.List[string]
    $lines.Add('#!/bin/sh')
    $lines.Add('WORKROOT=$(dirname "$(dirname "$0")")')
    $lines.Add('{ printf ''%s'' "$(basename "$0")"; for a in "$@"; do printf ''|%s'' "$a"; done; printf ''\n''; } >> "$WINDOWS_MODEL/calls.log"')
    if ($Extra) { $lines.Add($Extra) }
    foreach ($marker in $Creates) { $lines.Add('touch "$WINDOWS_MODEL/' + $marker + '"') }
    if ($Code -lt 0 -or $Code -gt 255) { $lines.Add('echo ' + $Code + ' > "$WINDOWS_MODEL/windows-code"') }
    $lines.Add('exit ' + ($Code -band 255))
    $lines.Add('#' + ('-' * 1000))
    return (($lines -join "`n") + "`n")
}

function Save-StandInFile {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$Text
    )
    $null = New-Item -ItemType Directory -Path (Split-Path -Parent $Path) -Force
    [IO.File]::WriteAllText($Path, $Text)
    [IO.File]::SetUnixFileMode($Path, [IO.UnixFileMode]'UserRead, UserWrite, UserExecute')
}

function Set-StandInInstaller {
    # Puts the package of the id into the cache, gives its catalog record the file's size and digest
    # and makes its installer end with Code, creating the markers in Creates. Edge's package is data;
    # its behaviour belongs to the Windows Installer stand-in.
    param(
        [Parameter(Mandatory)][string]$Id,
        [int]$Code = 0,
        [string[]]$Creates = @(),
        [string]$Extra = ''
    )
    $package = Get-CatalogPackage -Id $Id
    $cached = Join-Path (Join-Path $WorkRoot 'cache') $package.file
    $installer = Get-StandInScript -Code $Code -Creates $Creates -Extra $Extra
    if ($Id -eq 'edge') {
        Save-StandInFile -Path (Get-ModelPath 'windows/System32/msiexec.exe') -Text $installer
        Save-StandInFile -Path $cached -Text ('edge package ' + $Architecture + ' ' + ('.' * 1000))
    }
    else {
        Save-StandInFile -Path $cached -Text $installer
    }
    $package.bytes = (Get-Item -LiteralPath $cached).Length
    $package.sha256 = (Get-FileHash -LiteralPath $cached -Algorithm SHA256).Hash.ToLowerInvariant()
    Save-ModelCatalog
}

function Get-StandInEdgePath {
    if (Test-ModelMarker 'edge') { return (Get-ModelPath 'msedge.exe') }
}

function Get-StandInAnyDeskFolder {
    return (Get-ModelPath 'Program Files (x86)/AnyDesk-Orvella')
}

function Get-ModelSignature {
    param([Parameter(Mandatory)][string]$Path)
    $subject = 'CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, C=US'
    if ((Split-Path -Leaf $Path) -like 'AnyDesk*') { $subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE' }
    if (Test-ModelMarker 'signer.txt') { $subject = Get-Content -Raw -LiteralPath (Get-ModelPath 'signer.txt') }
    return (New-SignatureAnswer -Subject $subject)
}

function Test-ModelAdministrator {
    return (-not (Test-ModelMarker 'not-admin'))
}

function Invoke-StandInInstaller {
    # Runs the installer for real through the script's own installer start.
    param(
        [Parameter(Mandatory)][string]$FilePath,
        [Parameter(Mandatory)][string]$ArgumentList
    )
    return (Resolve-WindowsCode -Code (& $StandInInstallerStart -FilePath $FilePath -ArgumentList $ArgumentList))
}

$ModelRunOnceKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\RunOnce'

function Assert-ModelRegistryKey {
    param([string]$Path)
    if ($Path -ne $ModelRunOnceKey) { throw "The model holds only the RunOnce key, not $Path" }
}

function Read-ModelRunOnce {
    $path = Get-ModelPath 'runonce.json'
    if (-not (Test-Path -LiteralPath $path)) { return $null }
    $values = [ordered]@{}
    foreach ($property in (Get-Content -Raw -LiteralPath $path | ConvertFrom-Json).PSObject.Properties) {
        $values[$property.Name] = $property.Value
    }
    return $values
}

function Write-ModelRunOnce {
    param([Parameter(Mandatory)][System.Collections.IDictionary]$Values)
    Set-Content -LiteralPath (Get-ModelPath 'runonce.json') -Value ([pscustomobject]$Values | ConvertTo-Json)
}

function Set-ModelRegistrySeams {
    # Puts the simulated Windows behind the script's functions that touch Windows; dot-source the call.
    function Get-NetFrameworkRelease {
        param([string]$View)
        $path = Get-ModelPath 'release'
        if (Test-Path -LiteralPath $path) { return [int](Get-Content -Raw -LiteralPath $path) }
    }
    function Get-AnyDeskServices {
        $path = Get-ModelPath 'services.txt'
        if (-not (Test-Path -LiteralPath $path)) { return @() }
        return @(Get-Content -LiteralPath $path | ForEach-Object {
                $name, $command = $_.Split('|', 2)
                [pscustomobject]@{ Name = $name; PathName = $command }
            })
    }
    function Get-FileSignature { param([string]$Path) Get-ModelSignature -Path $Path }
    function Get-OperatingSystemBootTime {
        $text = (Get-Content -Raw -LiteralPath (Get-ModelPath 'boot.txt')).Trim()
        return [DateTime]::Parse($text, [Globalization.CultureInfo]::InvariantCulture, [Globalization.DateTimeStyles]::RoundtripKind)
    }
    function Test-RegistryKey {
        param([string]$Path)
        Assert-ModelRegistryKey -Path $Path
        return ($null -ne (Read-ModelRunOnce))
    }
    function New-RegistryKey {
        param([string]$Path)
        Assert-ModelRegistryKey -Path $Path
        if ($null -ne (Read-ModelRunOnce)) { throw "A key at this path already exists: $Path" }
        Write-ModelRunOnce -Values ([ordered]@{})
    }
    function Set-RegistryString {
        param([string]$Path, [string]$Name, [string]$Value)
        Assert-ModelRegistryKey -Path $Path
        $values = Read-ModelRunOnce
        if ($null -eq $values) { throw "Cannot find path $Path" }
        $values[$Name] = $Value
        Write-ModelRunOnce -Values $values
    }
    function Remove-RegistryValue {
        param([string]$Path, [string]$Name)
        Assert-ModelRegistryKey -Path $Path
        $values = Read-ModelRunOnce
        if ($null -eq $values -or -not $values.Contains($Name)) { throw "Property $Name does not exist at path $Path" }
        $values.Remove($Name)
        Write-ModelRunOnce -Values $values
    }
    function Test-Administrator { Test-ModelAdministrator }
    function Start-InstallerProcess {
        # The stand-in installers are shell scripts; a code above 255 comes through the model.
        param([string]$FilePath, [string]$ArgumentList)
        Add-ModelCall -Text ('installer ' + (Split-Path -Leaf $FilePath) + ' ' + $ArgumentList)
        $process = Start-Process -FilePath '/bin/sh' -ArgumentList ('"' + $FilePath + '" ' + $ArgumentList) -WorkingDirectory (Split-Path -Parent $FilePath) -Wait -PassThru
        return (Resolve-WindowsCode -Code $process.ExitCode)
    }
}

function Set-ModelComponentSeams {
    # Answers the components by the stand-in installers' markers; dot-source the call.
    function Test-Administrator { Test-ModelAdministrator }
    function Get-FileSignature { param([string]$Path) Get-ModelSignature -Path $Path }
    function Get-Net48Installed { Test-ModelMarker 'net48' }
    function Get-EdgePath { Get-StandInEdgePath }
    function Get-AnyDeskInstalled { Test-ModelMarker 'anydesk' }
    function Get-AnyDeskFolder { Get-StandInAnyDeskFolder }
    function Start-InstallerProcess { param([string]$FilePath, [string]$ArgumentList) Invoke-StandInInstaller -FilePath $FilePath -ArgumentList $ArgumentList }
}

function Set-ModelSeams {
    # The seams the model was made with (Initialize-WindowsModel -Seams); dot-source the call.
    if ((Get-Content -Raw -LiteralPath (Get-ModelPath 'seams')).Trim() -eq 'registry') { . Set-ModelRegistrySeams }
    else { . Set-ModelComponentSeams }
}

function Get-PwshCommand {
    # This pwsh may run as "dotnet pwsh.dll"; a child then needs the same host and assembly.
    $exe = [Environment]::ProcessPath
    $prefix = @()
    if ([IO.Path]::GetFileNameWithoutExtension($exe) -eq 'dotnet') { $prefix = @(Join-Path $PSHOME 'pwsh.dll') }
    return [pscustomobject]@{ FilePath = $exe; Prefix = $prefix }
}

function Start-StandInWorker {
    # Takes the worker command line as the window side built it and runs it with the stand-in worker
    # in place of the script file: the same arguments reach the script's own worker code.
    param(
        [Parameter(Mandatory)][string]$ArgumentList,
        [Parameter(Mandatory)][string]$ScriptPath
    )
    $wrapper = Join-Path $PSScriptRoot 'WorkerStandIn.ps1'
    $marker = '-File "' + $ScriptPath + '"'
    if (-not $ArgumentList.Contains($marker)) { throw "The worker command line does not name the script: $ArgumentList" }
    $pwsh = Get-PwshCommand
    $tail = $ArgumentList.Replace($marker, '-File "' + $wrapper + '"')
    $leading = ($pwsh.Prefix | ForEach-Object { '"' + $_ + '" ' }) -join ''
    $start = @{
        FilePath               = $pwsh.FilePath
        ArgumentList           = $leading + $tail
        WorkingDirectory       = $PSScriptRoot
        PassThru               = $true
        RedirectStandardOutput = (Get-ModelPath 'worker-out.txt')
        RedirectStandardError  = (Get-ModelPath 'worker-err.txt')
    }
    return (Start-Process @start)
}
