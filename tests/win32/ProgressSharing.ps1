# One side of the progress file under Windows' sharing rules, with the setup script's own functions:
#   -Role reader  the window's reader (Show-WorkerProgress) in a tight loop until <Folder>\stop exists
#   -Role writer  the worker's writer (Write-ProgressFile) for -Seconds, counting failed writes
# Each side writes what it saw into <Folder>\<role>.json.
param(
    [Parameter(Mandatory)][string]$ScriptPath,
    [Parameter(Mandatory)][ValidateSet('reader', 'writer')][string]$Role,
    [Parameter(Mandatory)][string]$Folder,
    [int]$Seconds = 4
)
. (Join-Path $PSScriptRoot '../../tooling/SetupScript.ps1') -SetupScriptPath $ScriptPath
$script:WorkRoot = $Folder
# Both sides stand for one worker run.
$script:RunId = 'progress-sharing'
$progress = Join-Path $Folder 'progress.json'
$limit = [Diagnostics.Stopwatch]::StartNew()

if ($Role -eq 'reader') {
    $script:StatusLabel = [pscustomobject]@{ Text = '' }
    $reads = 0; $seen = New-Object System.Collections.Generic.HashSet[string]
    [IO.File]::WriteAllText((Join-Path $Folder 'reader-ready'), '')
    while (-not (Test-Path -LiteralPath (Join-Path $Folder 'stop')) -and $limit.Elapsed.TotalSeconds -lt 60) {
        Show-WorkerProgress -Path $progress -RunId $RunId
        $reads++
        $null = $seen.Add([string]$StatusLabel.Text)
    }
    $outcome = [ordered]@{ reads = $reads; distinct = $seen.Count }
}
else {
    $writes = 0; $failures = 0; $firstError = ''
    while ($limit.Elapsed.TotalSeconds -lt $Seconds) {
        try {
            Write-ProgressFile -Text ('Installeren: stap ' + $writes)
        }
        catch {
            $failures++
            if (-not $firstError) { $firstError = $_.Exception.Message }
        }
        $writes++
    }
    $outcome = [ordered]@{ writes = $writes; failures = $failures; firstError = $firstError }
}
[IO.File]::WriteAllText((Join-Path $Folder "$Role.json"), ($outcome | ConvertTo-Json -Compress))
