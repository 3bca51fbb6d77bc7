# The pump-gap measure shared by bench/downloads.ps1 and bench/worker-wait.ps1: every message pump of the
# WinForms stand-in time-stamped and named by the step it came from, the longest gap of a run with the
# steps at its two ends, quiet and loaded runs printed side by side, and the busy loops of a loaded run.
# Dot-source it after the setup script and tests/winforms/WinFormsStandIn.ps1.

# The step at each pump: the script's functions on the call stack below the measured call, with
# the file a function was handed (so the two checks of Receive-Package read apart).
$script:PumpSteps = New-Object System.Collections.Generic.List[string]
# When each pump's hook ended: a gap runs from there, so naming the step costs the step nothing.
$script:PumpEnds = New-Object System.Collections.Generic.List[double]
$script:PumpFrames = @('Invoke-WindowMessages', 'Invoke-DueWindowMessages', 'Set-SetupStatus', 'Get-PumpStep')
# The pump-gap goal of a long step, in milliseconds.
$script:PumpGoalMilliseconds = 250

function Get-PumpStep {
    param([string]$Entry)
    $names = New-Object System.Collections.Generic.List[string]
    foreach ($frame in Get-PSCallStack) {
        $name = $frame.FunctionName
        if ($name -eq $Entry) { break }
        if ($name -notmatch '^[A-Z][a-z]+-[A-Za-z]+$' -or $script:PumpFrames -contains $name) { continue }
        $bound = $frame.InvocationInfo.BoundParameters
        if ($bound.ContainsKey('Path')) { $name += ' ' + [IO.Path]::GetFileName([string]$bound['Path']) }
        $names.Insert(0, $name)
    }
    if ($names.Count -eq 0) { return $Entry }
    return ($names -join ' > ')
}

function Measure-PumpGaps {
    # Runs the action once with every pump time-stamped and named; returns the longest gap between
    # two pumps and the longest counting the start and the end, each with the steps at its ends.
    # -Since gives the time (Recorder ms) from which the gaps count, read after the action (the worker's
    # start, for one); without it they count from the action's start.
    param([string]$Entry, [scriptblock]$Action, [scriptblock]$Since)
    [WinFormsStandIn.Recorder]::Reset()
    $script:PumpSteps.Clear()
    $script:PumpEnds.Clear()
    $script:PumpEntry = $Entry
    [WinFormsStandIn.Recorder]::DuringDoEvents = {
        $script:PumpSteps.Add((Get-PumpStep -Entry $script:PumpEntry))
        $script:PumpEnds.Add([WinFormsStandIn.Recorder]::ElapsedMilliseconds)
    }
    $from = [WinFormsStandIn.Recorder]::ElapsedMilliseconds
    $null = & $Action
    $to = [WinFormsStandIn.Recorder]::ElapsedMilliseconds
    [WinFormsStandIn.Recorder]::DuringDoEvents = $null
    if ($null -ne $Since) { $from = [double](& $Since) }
    $allStamps = @([WinFormsStandIn.Recorder]::DoEventsMilliseconds)
    $kept = @(for ($i = 0; $i -lt $allStamps.Count; $i++) { if ($allStamps[$i] -ge $from) { $i } })
    $stamps = @($kept | ForEach-Object { $allStamps[$_] })
    $steps = @($kept | ForEach-Object { $script:PumpSteps[$_] })
    $pumpEnds = @($kept | ForEach-Object { $script:PumpEnds[$_] })
    $between = [pscustomobject]@{ Ms = 0.0; From = '-'; To = '-' }
    for ($i = 1; $i -lt $stamps.Count; $i++) {
        if ($stamps[$i] - $pumpEnds[$i - 1] -gt $between.Ms) {
            $between = [pscustomobject]@{ Ms = $stamps[$i] - $pumpEnds[$i - 1]; From = $steps[$i - 1]; To = $steps[$i] }
        }
    }
    $ends = $between
    if ($stamps.Count -eq 0) { $ends = [pscustomobject]@{ Ms = $to - $from; From = 'start'; To = 'end' } }
    else {
        if ($stamps[0] - $from -gt $ends.Ms) { $ends = [pscustomobject]@{ Ms = $stamps[0] - $from; From = 'start'; To = $steps[0] } }
        if ($to - $pumpEnds[-1] -gt $ends.Ms) { $ends = [pscustomobject]@{ Ms = $to - $pumpEnds[-1]; From = $steps[-1]; To = 'end' } }
    }
    return [pscustomobject]@{ Ms = $to - $from; Pumps = $stamps.Count; Between = $between; Ends = $ends }
}

function Format-Gap {
    param($Gap)
    if ($Gap.From -eq $Gap.To) { return ('{0,4:N0} ms (step: {1})' -f $Gap.Ms, $Gap.From) }
    return ('{0,4:N0} ms (steps: {1} -> {2})' -f $Gap.Ms, $Gap.From, $Gap.To)
}

function Format-GoalCount {
    param([object[]]$Runs)
    $met = @($Runs | Where-Object { $_.Ends.Ms -le $script:PumpGoalMilliseconds }).Count
    return ('{0} of {1} within ({2})' -f $met, $Runs.Count, $(if ($met -eq $Runs.Count) { 'met' } else { 'NOT met' }))
}

function Write-PumpRuns {
    # The quiet and the loaded runs side by side: per run the longest gap counting the start and the
    # end and the pumps, then the goal line, then each run's gap with the steps at its two ends.
    param([object[]]$Quiet, [object[]]$Loaded, [string]$QuietNote, [string]$LoadedNote)
    $goal = $script:PumpGoalMilliseconds
    Write-Output ('  quiet: {0}; loaded: {1}' -f $QuietNote, $LoadedNote)
    Write-Output ('  {0,-4} {1,-27} {2}' -f 'run', 'quiet: longest gap, pumps', 'loaded: longest gap, pumps')
    $count = [Math]::Max($Quiet.Count, $Loaded.Count)
    for ($i = 0; $i -lt $count; $i++) {
        $cells = foreach ($side in @($Quiet, $Loaded)) {
            if ($i -lt $side.Count) { '{0,6:N0} ms, {1,5}' -f $side[$i].Ends.Ms, $side[$i].Pumps } else { '-' }
        }
        Write-Output ('  {0,-4} {1,-27} {2}' -f ($i + 1), $cells[0], $cells[1])
    }
    $lines = foreach ($side in @(@{ Name = 'quiet'; Runs = $Quiet }, @{ Name = 'loaded'; Runs = $Loaded })) {
        if ($side.Runs.Count -eq 0) { continue }
        $worst = ($side.Runs | ForEach-Object { $_.Ends.Ms } | Measure-Object -Maximum).Maximum
        '{0} {1,4:N0} ms, {2}' -f $side.Name, $worst, (Format-GoalCount -Runs $side.Runs)
    }
    Write-Output ('  longest gap, goal <= {0} ms: {1}' -f $goal, ($lines -join '; '))
    foreach ($side in @(@{ Name = 'quiet'; Runs = $Quiet }, @{ Name = 'loaded'; Runs = $Loaded })) {
        for ($i = 0; $i -lt $side.Runs.Count; $i++) {
            Write-Output ('  {0,-6} run {1}: {2}' -f $side.Name, ($i + 1), (Format-Gap $side.Runs[$i].Ends))
        }
    }
}

function Start-BusyLoop {
    # Count shell busy loops at the bench's own priority: a computer about half as fast per loop and core.
    param([int]$Count)
    @(for ($i = 0; $i -lt $Count; $i++) {
        $start = New-Object System.Diagnostics.ProcessStartInfo('sh')
        $start.ArgumentList.Add('-c')
        $start.ArgumentList.Add('while :; do :; done')
        $start.UseShellExecute = $false
        [Diagnostics.Process]::Start($start)
    })
}

function Stop-BusyLoop {
    param([object[]]$Process)
    foreach ($loop in $Process) {
        if (-not $loop.HasExited) { $loop.Kill() }
        $loop.WaitForExit()
        $loop.Dispose()
    }
}

function Get-LoadNote {
    # What ran beside a set of runs, with the load average at its end.
    param([int]$Count)
    $loops = if ($Count -eq 0) { 'no busy loop' } elseif ($Count -eq 1) { '1 busy loop' } else { "$Count busy loops" }
    return ('{0} on {1} cores, load average {2} at the end' -f $loops, [Environment]::ProcessorCount, (Get-LoadAverage))
}

function Get-LoadAverage {
    # The one-minute load average where the system tells it.
    if (Test-Path -LiteralPath '/proc/loadavg') { return ([IO.File]::ReadAllText('/proc/loadavg').Split(' ')[0]) }
    return '?'
}
