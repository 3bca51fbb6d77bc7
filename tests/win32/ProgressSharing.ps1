# One side of the progress file under Windows' sharing rules, with the setup script's own functions:
#   -Role reader  the window's reader (Show-WorkerProgress) in a tight loop until <Folder>\stop exists
#   -Role holder  a virus scanner: opens the file for reading, sharing reads only, for -HoldMilliseconds
#                 at a time with -GapMilliseconds between, until <Folder>\stop exists
#   -Role writer  Save-JsonFile (through the one writer, Save-FileText) with the worker's progress record for -Seconds, or
#                 -Count times, counting failed writes
#   -Role remover -Count times: a record written in place, then removed (Remove-WorkFile), counting
#                 failed removals
# Each side writes what it saw into <Folder>\<role>.json.
param(
    [Parameter(Mandatory)][string]$ScriptPath,
    [Parameter(Mandatory)][ValidateSet('reader', 'holder', 'writer', 'remover')][string]$Role,
    [Parameter(Mandatory)][string]$Folder,
    [int]$Seconds = 4,
    [int]$Count = 0,
    [int]$HoldMilliseconds = 150,
    [int]$GapMilliseconds = 100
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
elseif ($Role -eq 'holder') {
    $holds = 0; $missed = 0
    [IO.File]::WriteAllText((Join-Path $Folder 'holder-ready'), '')
    while (-not (Test-Path -LiteralPath (Join-Path $Folder 'stop')) -and $limit.Elapsed.TotalSeconds -lt 120) {
        try {
            $held = [IO.File]::Open($progress, [IO.FileMode]::Open, [IO.FileAccess]::Read, [IO.FileShare]::Read)
            try { Start-Sleep -Milliseconds $HoldMilliseconds; $holds++ }
            finally { $held.Dispose() }
        }
        catch {
            $missed++
        }
        Start-Sleep -Milliseconds $GapMilliseconds
    }
    $outcome = [ordered]@{ holds = $holds; missed = $missed }
}
elseif ($Role -eq 'remover') {
    $removals = 0; $failures = 0; $firstError = ''
    for ($round = 0; $round -lt $Count; $round++) {
        # Written as it may be (the writer's own failures are another case's), then removed.
        try { [IO.File]::WriteAllText($progress, ('{"text":"Installeren: stap ' + $round + '"}')) } catch { $null = $_ }
        # The holder needs a moment to find the new file.
        Start-Sleep -Milliseconds 60
        try {
            Remove-WorkFile -Path $progress
            if ([IO.File]::Exists($progress)) { throw 'the file is still there' }
        }
        catch {
            $failures++
            if (-not $firstError) { $firstError = $_.Exception.Message }
        }
        $removals++
    }
    $outcome = [ordered]@{ removals = $removals; failures = $failures; firstError = $firstError }
}
else {
    $writes = 0; $failures = 0; $firstError = ''
    while (($Count -gt 0 -and $writes -lt $Count) -or ($Count -le 0 -and $limit.Elapsed.TotalSeconds -lt $Seconds)) {
        try {
            Save-JsonFile -Path $progress -Record ([pscustomobject][ordered]@{ run = $RunId; text = ('Installeren: stap ' + $writes) })
        }
        catch {
            $failures++
            if (-not $firstError) { $firstError = $_.Exception.Message }
        }
        $writes++
    }
    $outcome = [ordered]@{ writes = $writes; failures = $failures; firstError = $firstError; seconds = $limit.Elapsed.TotalSeconds }
}
[IO.File]::WriteAllText((Join-Path $Folder "$Role.json"), ($outcome | ConvertTo-Json -Compress))
