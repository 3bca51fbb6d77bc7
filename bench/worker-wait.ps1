# How long the window goes without handling its messages while it waits for the elevated worker.
# Runs the window side against the stand-in worker (a real second pwsh with the script's own worker code)
# whose installers take InstallerSeconds each, and prints the longest and the mean gap between two
# message pumps while the worker runs, and the stretches from the worker's start to the first pump and
# from the last pump to the call's return (the reading of result.json).
# Run from the repository root:  dotnet pwsh -NoProfile -File bench/worker-wait.ps1 [-Runs 3]
param(
    [int]$Runs = 3,
    [double]$InstallerSeconds = 1.5
)
$ErrorActionPreference = 'Stop'
$pester = Join-Path $PSScriptRoot '../tests/pester'

& {
    . (Join-Path $PSScriptRoot '../tooling/SetupScript.ps1')
    . (Join-Path $pester 'WindowsModel.ps1')
    . (Join-Path $pester '../winforms/WinFormsStandIn.ps1')

    $base = Join-Path ([IO.Path]::GetTempPath()) ('worker-wait ' + [guid]::NewGuid().ToString('N'))
    $savedWindir = $env:WINDIR
    $script:WorkerStarted = 0.0
    function Start-ElevatedWorker {
        param([string]$FilePath, [string]$ArgumentList)
        $worker = Start-StandInWorker -ArgumentList $ArgumentList -ScriptPath $EntryPath
        $script:WorkerStarted = [WinFormsStandIn.Recorder]::ElapsedMilliseconds
        return $worker
    }

    $rows = @()
    try {
        for ($run = 1; $run -le $Runs; $run++) {
            $script:WorkRoot = Join-Path $base "work $run"
            $null = New-Item -ItemType Directory -Path (Join-Path $WorkRoot 'cache')
            Initialize-WindowsModel -Path (Join-Path $base "model $run")
            Set-StandInInstaller -Id 'net48' -Creates 'net48' -Extra "sleep $InstallerSeconds"
            Set-StandInInstaller -Id 'edge' -Creates 'edge' -Extra "sleep $InstallerSeconds"
            $script:StatusLabel = New-Object System.Windows.Forms.Label
            [WinFormsStandIn.Recorder]::Reset()

            $null = Invoke-ElevatedPackages -Ids 'net48', 'edge'

            $end = [WinFormsStandIn.Recorder]::ElapsedMilliseconds
            $stamps = @([WinFormsStandIn.Recorder]::DoEventsMilliseconds | Where-Object { $_ -ge $WorkerStarted })
            $gaps = @(for ($i = 1; $i -lt $stamps.Count; $i++) { $stamps[$i] - $stamps[$i - 1] })
            $rows += [pscustomobject]@{
                Run              = $run
                WaitMs           = [math]::Round($end - $WorkerStarted)
                Pumps            = $stamps.Count
                LongestPumpGapMs = [math]::Round(($gaps | Measure-Object -Maximum).Maximum, 1)
                MeanPumpGapMs    = [math]::Round(($gaps | Measure-Object -Average).Average, 1)
                StartToPumpMs    = [math]::Round($stamps[0] - $WorkerStarted, 1)
                LastPumpToEndMs  = [math]::Round($end - $stamps[-1], 1)
            }
        }
    }
    finally {
        $env:WINDIR = $savedWindir
        Remove-Item Env:WINDOWS_MODEL -ErrorAction SilentlyContinue
        Remove-Item -LiteralPath $base -Recurse -Force -ErrorAction SilentlyContinue
    }

    $rows | Format-Table -AutoSize | Out-String | Write-Output
    $longest = ($rows | Measure-Object -Property LongestPumpGapMs -Maximum).Maximum
    Write-Output ('longest gap between two message pumps while waiting: {0} ms (slice 200 ms, ratio {1:N2})' -f $longest, ($longest / 200))
}
