# The print app installer against another process of the same user, with the setup script's own
# functions, as the install stage runs them (Receive-Package from a valid cache, then
# Install-BrivantaPackage). Two roles, meeting through files in -Folder:
#   -Role setup     checks and runs the installer; between the check and the start (inside
#                   Start-UserProcess) it says "checked" and waits for "attacked"
#   -Role attacker  at "checked", and again while the installer runs ("installer-running"), tries to
#                   replace, rename and delete the checked file; then lets the installer end
# Each role writes what happened into <Folder>\<role>.json.
param(
    [Parameter(Mandatory)][string]$ScriptPath,
    [Parameter(Mandatory)][ValidateSet('setup', 'attacker')][string]$Role,
    [Parameter(Mandatory)][string]$Folder,
    [string]$Installer
)
$packageName = 'Brivanta-Afdrukapp-Live-1.0.0.exe'
$cached = Join-Path $Folder "work\cache\$packageName"

function Wait-Signal {
    param([string]$Name)
    $limit = [Diagnostics.Stopwatch]::StartNew()
    while (-not (Test-Path -LiteralPath (Join-Path $Folder $Name))) {
        if ($limit.Elapsed.TotalSeconds -gt 60) { throw "no signal '$Name' within 60 s" }
        Start-Sleep -Milliseconds 50
    }
}

function Send-Signal {
    param([string]$Name)
    [IO.File]::WriteAllText((Join-Path $Folder $Name), '')
}

if ($Role -eq 'setup') {
    . (Join-Path $PSScriptRoot '../../tooling/SetupScript.ps1') -SetupScriptPath $ScriptPath
    Add-Type -AssemblyName System.Windows.Forms
    $script:WorkRoot = Join-Path $Folder 'work'
    $null = New-Item -ItemType Directory -Path (Split-Path $cached)
    Copy-Item -LiteralPath $Installer -Destination $cached
    $package = [pscustomobject]@{
        id     = 'brivanta'
        file   = $packageName
        url    = $Config.origin + '/app/tavrik_print/' + $packageName
        sha256 = (Get-FileHash -LiteralPath $cached -Algorithm SHA256).Hash.ToLowerInvariant()
        bytes  = (Get-Item -LiteralPath $cached).Length
    }
    $env:BRV_HOLD_FOLDER = $Folder
    $startUserProcess = ${function:Start-UserProcess}
    function Start-UserProcess {
        param([Parameter(Mandatory)][string]$FilePath)
        Send-Signal 'checked'
        Wait-Signal 'attacked'
        & $startUserProcess -FilePath $FilePath
    }
    try {
        $path = Receive-Package -Package $package
        Install-BrivantaPackage -Path $path -Package $package
        $outcome = [ordered]@{ ok = $true; message = '' }
    }
    catch {
        $outcome = [ordered]@{ ok = $false; message = $_.Exception.Message }
    }
}
else {
    function Invoke-Attacks {
        param([string]$Moment)
        $keep = [IO.File]::ReadAllBytes($cached)
        $attacks = [ordered]@{
            replace = { $stream = [IO.File]::Open($cached, 'Open', 'Write', 'ReadWrite, Delete'); $stream.Dispose() }
            rename  = { [IO.File]::Move($cached, "$cached.moved"); [IO.File]::Move("$cached.moved", $cached) }
            delete  = { [IO.File]::Delete($cached); [IO.File]::WriteAllBytes($cached, $keep) }
        }
        foreach ($name in $attacks.Keys) {
            try {
                & $attacks[$name]
                [ordered]@{ moment = $Moment; attack = $name; succeeded = $true; error = '' }
            }
            catch {
                $cause = $_.Exception
                while ($null -ne $cause.InnerException) { $cause = $cause.InnerException }
                [ordered]@{ moment = $Moment; attack = $name; succeeded = $false; error = $cause.Message; code = $cause.HResult }
            }
        }
    }
    try {
        Wait-Signal 'checked'
        $results = @(Invoke-Attacks -Moment 'between check and start')
        Send-Signal 'attacked'
        Wait-Signal 'installer-running'
        $results += @(Invoke-Attacks -Moment 'while the installer runs')
        $outcome = [ordered]@{ attacks = $results; message = '' }
    }
    catch {
        $outcome = [ordered]@{ attacks = @(); message = $_.Exception.Message }
    }
    finally {
        Send-Signal 'attacked'
        Send-Signal 'installer-go'
    }
}
[IO.File]::WriteAllText((Join-Path $Folder "$Role.json"), ($outcome | ConvertTo-Json -Compress -Depth 4))
