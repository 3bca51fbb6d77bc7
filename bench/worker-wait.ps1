# How long the window goes without handling its messages while it waits for the elevated worker.
# Runs the window side against the stand-in worker (a real second pwsh with the script's own worker code)
# whose installers take InstallerSeconds each, and prints per run the longest gap between two message
# pumps from the worker's start to the call's return (the reading of result.json), with the steps at its
# two ends, measured as bench/downloads.ps1 measures a download. With -Load N the runs are taken twice,
# quiet and then beside N busy loops at the same priority, and printed side by side.
# Run from the repository root:  dotnet pwsh -NoProfile -File bench/worker-wait.ps1 [-Runs 3] [-Load 2]
param(
    [int]$Runs = 3,
    [double]$InstallerSeconds = 1.5,
    # Busy loops beside the loaded runs; 0 takes the quiet runs only.
    [int]$Load = 0
)
$ErrorActionPreference = 'Stop'
$pester = Join-Path $PSScriptRoot '../tests/pester'

& {
    . (Join-Path $PSScriptRoot '../tooling/SetupScript.ps1')
    . (Join-Path $pester 'WindowsModel.ps1')
    . (Join-Path $pester '../winforms/WinFormsStandIn.ps1')
    . (Join-Path $PSScriptRoot 'PumpGaps.ps1')

    $base = Join-Path ([IO.Path]::GetTempPath()) ('worker-wait ' + [guid]::NewGuid().ToString('N'))
    $savedWindir = $env:WINDIR
    $script:WorkerStarted = 0.0
    function Start-ElevatedWorker {
        param([string]$FilePath, [string]$ArgumentList)
        $worker = Start-StandInWorker -ArgumentList $ArgumentList -ScriptPath $EntryPath
        $script:WorkerStarted = [WinFormsStandIn.Recorder]::ElapsedMilliseconds
        return $worker
    }

    $script:RunNumber = 0
    function Measure-WorkerWaitSet {
        param([int]$LoopCount)
        $set = @(for ($run = 1; $run -le $Runs; $run++) {
            $script:RunNumber++
            $script:WorkRoot = Join-Path $base "work $script:RunNumber"
            $null = New-Item -ItemType Directory -Path (Join-Path $WorkRoot 'cache')
            Initialize-WindowsModel -Path (Join-Path $base "model $script:RunNumber")
            Set-StandInInstaller -Id 'net48' -Creates 'net48' -Extra "sleep $InstallerSeconds"
            Set-StandInInstaller -Id 'edge' -Creates 'edge' -Extra "sleep $InstallerSeconds"
            $script:StatusLabel = New-Object System.Windows.Forms.Label
            Measure-PumpGaps -Entry 'Invoke-ElevatedPackages' -Action { Invoke-ElevatedPackages -Ids 'net48', 'edge' } -Since { $script:WorkerStarted }
        })
        return [pscustomobject]@{ Runs = $set; Note = (Get-LoadNote -Count $LoopCount) }
    }

    try {
        $quiet = Measure-WorkerWaitSet -LoopCount 0
        $loaded = [pscustomobject]@{ Runs = @(); Note = 'not taken (-Load 0)' }
        if ($Load -gt 0) {
            $loops = Start-BusyLoop -Count $Load
            try { $loaded = Measure-WorkerWaitSet -LoopCount $Load }
            finally { Stop-BusyLoop -Process $loops }
        }
    }
    finally {
        $env:WINDIR = $savedWindir
        Remove-Item Env:WINDOWS_MODEL -ErrorAction SilentlyContinue
        Remove-Item -LiteralPath $base -Recurse -Force -ErrorAction SilentlyContinue
    }

    Write-Output ('Message pump while the window waits for the elevated worker (two installers of {0} s each), {1} runs' -f $InstallerSeconds, $Runs)
    Write-PumpRuns -Quiet $quiet.Runs -Loaded $loaded.Runs -QuietNote $quiet.Note -LoadedNote $loaded.Note
}
