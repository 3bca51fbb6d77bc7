# Stand-ins for the vendor installers and for what Windows answers about them, shared by the installer
# tests and by the stand-in worker process (WorkerStandIn.ps1). Dot-source it after tooling/SetupScript.ps1.
#
# Everything lives in the model folder named by $env:STANDIN_MODEL, so that a worker process started
# by a test sees the same model:
#   calls.log        one line per installer run: its file name and its arguments, joined by "|"
#   net48, edge, anydesk   markers that the installers create and the detection stand-ins read
#   windows-code     an exit code outside 0..255, which no process can end with here: the installer
#                    leaves it, and the installer start reports it instead of the process's own
#   packages.json    the catalog's package records, with the digests of the stand-in files
#   signer.txt       when present, the certificate subject of every signature
#   not-admin        when present, the process is not in the Administrators role
#   windows/System32/msiexec.exe   the Windows Installer stand-in (WINDIR points at model/windows)

. $PSScriptRoot/Signers.ps1

# The real installer start, kept before a test or the worker replaces it.
$StandInInstallerStart = ${function:Start-InstallerProcess}

function Initialize-StandInModel {
    param([Parameter(Mandatory)][string]$Path)
    $null = New-Item -ItemType Directory -Path (Join-Path $Path 'windows/System32') -Force
    $env:STANDIN_MODEL = $Path
    $env:WINDIR = Join-Path $Path 'windows'
}

function Get-StandInModelPath {
    param([Parameter(Mandatory)][string]$Name)
    return (Join-Path $env:STANDIN_MODEL $Name)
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
    $lines.Add('{ printf ''%s'' "$(basename "$0")"; for a in "$@"; do printf ''|%s'' "$a"; done; printf ''\n''; } >> "$STANDIN_MODEL/calls.log"')
    if ($Extra) { $lines.Add($Extra) }
    foreach ($marker in $Creates) { $lines.Add('touch "$STANDIN_MODEL/' + $marker + '"') }
    if ($Code -lt 0 -or $Code -gt 255) { $lines.Add('echo ' + $Code + ' > "$STANDIN_MODEL/windows-code"') }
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
        Save-StandInFile -Path (Get-StandInModelPath 'windows/System32/msiexec.exe') -Text $installer
        Save-StandInFile -Path $cached -Text ('edge package ' + $Architecture + ' ' + ('.' * 1000))
    }
    else {
        Save-StandInFile -Path $cached -Text $installer
    }
    $package.bytes = (Get-Item -LiteralPath $cached).Length
    $package.sha256 = (Get-FileHash -LiteralPath $cached -Algorithm SHA256).Hash.ToLowerInvariant()
    Set-Content -LiteralPath (Get-StandInModelPath 'packages.json') -Value ($Config.packages | ConvertTo-Json -Depth 5)
}

function Import-StandInPackages {
    # The worker parses the catalog from the script file; the stand-in files need the test's records.
    $saved = Get-StandInModelPath 'packages.json'
    if (Test-Path -LiteralPath $saved) { $Config.packages = Get-Content -Raw -LiteralPath $saved | ConvertFrom-Json }
}

function Get-StandInCalls {
    $log = Get-StandInModelPath 'calls.log'
    if (-not (Test-Path -LiteralPath $log)) { return @() }
    return @(Get-Content -LiteralPath $log)
}

function Test-StandInMarker {
    param([Parameter(Mandatory)][string]$Name)
    return (Test-Path -LiteralPath (Get-StandInModelPath $Name))
}

function Get-StandInEdgePath {
    if (Test-StandInMarker 'edge') { return (Get-StandInModelPath 'msedge.exe') }
}

function Get-StandInAnyDeskFolder {
    return (Get-StandInModelPath 'Program Files (x86)/AnyDesk-Orvella')
}

function Get-StandInSignature {
    param([Parameter(Mandatory)][string]$Path)
    $subject = 'CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, C=US'
    if ((Split-Path -Leaf $Path) -like 'AnyDesk*') { $subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE' }
    if (Test-StandInMarker 'signer.txt') { $subject = Get-Content -Raw -LiteralPath (Get-StandInModelPath 'signer.txt') }
    return (New-SignatureAnswer -Subject $subject)
}

function Test-StandInAdministrator {
    return (-not (Test-StandInMarker 'not-admin'))
}

function Invoke-StandInInstaller {
    # Runs the installer for real through the script's own installer start.
    param(
        [Parameter(Mandatory)][string]$FilePath,
        [Parameter(Mandatory)][string]$ArgumentList
    )
    $code = & $StandInInstallerStart -FilePath $FilePath -ArgumentList $ArgumentList
    $wide = Get-StandInModelPath 'windows-code'
    if (Test-Path -LiteralPath $wide) {
        $code = [int](Get-Content -Raw -LiteralPath $wide)
        Remove-Item -LiteralPath $wide
    }
    return $code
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
        PassThru               = $true
        RedirectStandardOutput = (Get-StandInModelPath 'worker-out.txt')
        RedirectStandardError  = (Get-StandInModelPath 'worker-err.txt')
    }
    return (Start-Process @start)
}
