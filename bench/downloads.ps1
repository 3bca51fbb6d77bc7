# Download and digest figures against the local HTTPS test server, side by side with curl and sha256sum:
#   1. Get-Download of a 200 MiB file against curl (both TLS 1.2, same server, same file);
#   2. Test-PackageFile on that 200 MiB file against openssl dgst -sha256 (and sha256sum for comparison);
#   3. peak memory of a process that downloads 10 MiB and one that downloads 600 MiB;
#   4. the longest time without a message pump (WinForms stand-in) during a 600 MiB download;
#   5. the same during Receive-Package of a 600 MiB package: a stale cache file of the right size checked,
#      the download, its size and digest check and the signature check (a stand-in here).
# Each timing is the best of -Rounds runs, taken in turns; each peak the median of -MemoryRuns processes;
# the pump figures come from -PumpRuns runs each, every run with its longest gap and the steps at its two
# ends (the script's functions on the call stack at each pump, read by the stand-in's pump hook).
# -PumpOnly measures only 4 and 5. Run through bench/run.sh.
param(
    [int]$Rounds = 5,
    [int]$MemoryRuns = 3,
    [int]$PumpRuns = 5,
    [switch]$PumpOnly
)
$ErrorActionPreference = 'Stop'
$repo = Split-Path -Parent $PSScriptRoot

& {
    . (Join-Path $repo 'tooling/SetupScript.ps1')
    . (Join-Path $repo 'tests/winforms/WinFormsStandIn.ps1')
    Import-Module (Join-Path $repo 'tests/server/TestServer.psm1') -Force

    function Measure-Milliseconds {
        param([scriptblock]$Action)
        $clock = [Diagnostics.Stopwatch]::StartNew()
        $null = & $Action
        return $clock.Elapsed.TotalMilliseconds
    }

    # The step at each pump: the script's functions on the call stack below the measured call, with
    # the file a function was handed (so the two checks of Receive-Package read apart).
    $script:PumpSteps = New-Object System.Collections.Generic.List[string]
    # When each pump's hook ended: a gap runs from there, so naming the step costs the step nothing.
    $script:PumpEnds = New-Object System.Collections.Generic.List[double]
    $script:PumpFrames = @('Invoke-WindowMessages', 'Invoke-DueWindowMessages', 'Set-SetupStatus', 'Get-PumpStep')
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
        param([string]$Entry, [scriptblock]$Action)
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
        $stamps = @([WinFormsStandIn.Recorder]::DoEventsMilliseconds)
        $steps = @($script:PumpSteps)
        $pumpEnds = @($script:PumpEnds)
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

    function Write-PumpRuns {
        # One line per run, then the goal line over all runs.
        param([object[]]$Runs)
        $goal = 250
        for ($i = 0; $i -lt $Runs.Count; $i++) {
            $run = $Runs[$i]
            Write-Output ('  run {0}: {1,6:N0} ms, {2} pumps; longest gap {3}' -f ($i + 1), $run.Ms, $run.Pumps, (Format-Gap $run.Between))
            if ($run.Ends.Ms -gt $run.Between.Ms) { Write-Output ('         counting the start and the end: {0}' -f (Format-Gap $run.Ends)) }
        }
        $worst = $Runs | Sort-Object { $_.Ends.Ms } | Select-Object -Last 1
        $met = @($Runs | Where-Object { $_.Ends.Ms -le $goal }).Count
        Write-Output ('  longest gap {0} goal <= {1} ms: {2} ({3} of {4} runs within)' -f (Format-Gap $worst.Ends), $goal,
            $(if ($met -eq $Runs.Count) { 'met' } else { 'NOT met' }), $met, $Runs.Count)
    }

    function Get-PeakWorkingSet {
        # Peak working set after each of the downloads, in one fresh process.
        param([string[]]$Url)
        $arguments = @('-NoProfile', '-File', (Join-Path $PSScriptRoot 'download-memory.ps1'),
            '-Url', ($Url -join ','), '-Path', (Join-Path $work 'memory.bin'))
        Push-Location $repo
        try { $peaks = @(& dotnet pwsh @arguments) } finally { Pop-Location }
        if ($LASTEXITCODE -ne 0) { throw 'A memory run failed.' }
        return @($peaks | Select-Object -Last $Url.Count | ForEach-Object { [long]$_ })
    }

    function Get-Median {
        param([long[]]$Values)
        $sorted = @($Values | Sort-Object)
        return $sorted[[int][Math]::Floor($sorted.Count / 2)]
    }

    function Format-Row {
        param([string]$Name, [string]$Value)
        return ('  {0,-58} {1}' -f $Name, $Value)
    }

    $server = Start-TestServer
    $work = Join-Path ([IO.Path]::GetTempPath()) ('brivanta-bench-' + [Guid]::NewGuid().ToString('N'))
    $null = New-Item -ItemType Directory -Path $work
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
    $script:Config.origin = $server.Origin
    $script:WorkRoot = $work
    $caFile = Join-Path $env:TEST_SERVER_CA_DIR 'ca.pem'
    $mib = 1048576.0
    try {
        $null = New-TestServerFile -Server $server -Name 'bench-10.bin' -Length 10485760
        $null = New-TestServerFile -Server $server -Name 'bench-600.bin' -Length 629145600
        # As in window mode: a status label to update and the message pump behind it.
        $script:StatusLabel = New-Object Windows.Forms.Label
        $url10 = $server.Origin + '/app/tavrik_print/bench-10.bin'
        $url600 = $server.Origin + '/app/tavrik_print/bench-600.bin'
        if ($PumpOnly) {
            # The process's first request pays for loading the TLS and HTTP code; the full run has paid
            # it before the pump figures too.
            Get-Download -Url $url10 -Path (Join-Path $work 'warm-up.bin') -Brivanta $true
        }
        else {
            # 200 MiB of random bytes, so that nothing on the way can shortcut the content.
            $source200 = Join-Path $server.Files 'bench-200.bin'
            & bash -c 'head -c 209715200 /dev/urandom > "$1"' bash $source200
            $url200 = $server.Origin + '/app/tavrik_print/bench-200.bin'
            $mine = Join-Path $work 'get-download.bin'
            $theirs = Join-Path $work 'curl.bin'

            Write-Output ('Downloads and digests, best of {0} (machine: {1} cores)' -f $Rounds, [Environment]::ProcessorCount)
            $download = @(); $curl = @()
            for ($round = 1; $round -le $Rounds; $round++) {
                $curl += Measure-Milliseconds {
                    & curl --silent --show-error --fail --tlsv1.2 --tls-max 1.2 --cacert $caFile -o $theirs $url200
                    if ($LASTEXITCODE -ne 0) { throw 'curl failed' }
                }
                $download += Measure-Milliseconds { Get-Download -Url $url200 -Path $mine -Brivanta $true }
            }
            $bestDownload = ($download | Measure-Object -Minimum).Minimum
            $bestCurl = ($curl | Measure-Object -Minimum).Minimum
            if ((Get-FileHash -LiteralPath $mine).Hash -ne (Get-FileHash -LiteralPath $theirs).Hash) { throw 'The two downloads differ.' }
            Write-Output (Format-Row 'curl, 200 MiB' ('{0,8:N0} ms  {1,7:N1} MiB/s' -f $bestCurl, (200000 / $bestCurl)))
            Write-Output (Format-Row 'Get-Download, 200 MiB' ('{0,8:N0} ms  {1,7:N1} MiB/s' -f $bestDownload, (200000 / $bestDownload)))
            Write-Output (Format-Row 'throughput Get-Download / curl (goal >= 0.90)' ('{0,8:N2}' -f ($bestCurl / $bestDownload)))

            $package = [pscustomobject]@{ id = 'brivanta'; file = 'bench-200.bin'; url = $url200; bytes = 209715200
                sha256 = (& sha256sum $mine).Split(' ')[0] }
            $policy = @(); $openssl = @(); $coreutils = @()
            for ($round = 1; $round -le $Rounds; $round++) {
                $openssl += Measure-Milliseconds { & openssl dgst -sha256 $mine; if ($LASTEXITCODE -ne 0) { throw 'openssl failed' } }
                $coreutils += Measure-Milliseconds { & sha256sum $mine }
                # As in window mode, with the status label and the message pump behind it.
                $policy += Measure-Milliseconds { if (-not (Test-PackageFile -Path $mine -Package $package)) { throw 'digest mismatch' } }
            }
            $bestOpenssl = ($openssl | Measure-Object -Minimum).Minimum
            $bestCoreutils = ($coreutils | Measure-Object -Minimum).Minimum
            $bestPolicy = ($policy | Measure-Object -Minimum).Minimum
            Write-Output (Format-Row 'openssl dgst -sha256, 200 MiB' ('{0,8:N0} ms  {1,7:N1} MiB/s' -f $bestOpenssl, (200000 / $bestOpenssl)))
            Write-Output (Format-Row 'Test-PackageFile, 200 MiB' ('{0,8:N0} ms  {1,7:N1} MiB/s' -f $bestPolicy, (200000 / $bestPolicy)))
            Write-Output (Format-Row 'throughput Test-PackageFile / openssl (goal >= 0.80)' ('{0,8:N2}' -f ($bestOpenssl / $bestPolicy)))
            Write-Output (Format-Row 'for comparison: sha256sum, 200 MiB' ('{0,8:N0} ms  {1,7:N1} MiB/s' -f $bestCoreutils, (200000 / $bestCoreutils)))
            Remove-Item -LiteralPath $mine, $theirs

            Write-Output ('Peak working set of a whole setup-script process, median of {0} fresh processes each' -f $MemoryRuns)
            $runs = @{ Small = @(); Large = @(); Growth = @() }
            for ($run = 1; $run -le $MemoryRuns; $run++) {
                $runs.Small += Get-PeakWorkingSet -Url @($url10)
                $runs.Large += Get-PeakWorkingSet -Url @($url600)
                $both = Get-PeakWorkingSet -Url @($url10, $url600)
                $runs.Growth += $both[1] - $both[0]
            }
            $small = Get-Median $runs.Small
            $large = Get-Median $runs.Large
            Write-Output (Format-Row 'a 10 MiB download' ('{0,8:N1} MiB' -f ($small / $mib)))
            Write-Output (Format-Row 'a 600 MiB download' ('{0,8:N1} MiB' -f ($large / $mib)))
            Write-Output (Format-Row 'difference of the two (goal <= 10 MiB)' ('{0,8:N1} MiB' -f (($large - $small) / $mib)))
            Write-Output (Format-Row 'one process: 600 MiB after 10 MiB, growth of the peak' ('{0,8:N1} MiB' -f ((Get-Median $runs.Growth) / $mib)))
            Write-Output (Format-Row 'spread of the 10 MiB peaks between processes' ('{0,8:N1} MiB' -f
                ((($runs.Small | Measure-Object -Maximum).Maximum - ($runs.Small | Measure-Object -Minimum).Minimum) / $mib)))
        }

        Write-Output ('Message pump during a 600 MiB download (Application.DoEvents of the WinForms stand-in), {0} runs' -f $PumpRuns)
        $target = Join-Path $work 'pump-600.bin'
        $runs = @(for ($run = 1; $run -le $PumpRuns; $run++) {
            Measure-PumpGaps -Entry 'Get-Download' -Action { Get-Download -Url $url600 -Path $target -Brivanta $true }
            Remove-Item -LiteralPath $target
        })
        Write-PumpRuns -Runs $runs
        $digest600 = (& bash -c 'head -c 629145600 /dev/zero | openssl dgst -sha256 -r').Split(' ')[0]

        Write-Output ('Message pump during Receive-Package of a 600 MiB package: stale cache file, download, both checks, {0} runs' -f $PumpRuns)
        # Windows' signature verification is not here: a stand-in answers at once.
        function Get-FileSignature {
            param([string]$Path)
            $name = New-Object System.Security.Cryptography.X509Certificates.X500DistinguishedName('CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE')
            return [pscustomobject]@{ Status = 'Valid'; SignerCertificate = [pscustomobject]@{ SubjectName = $name } }
        }
        $cached = Join-Path $work 'cache/bench-600.exe'
        $null = New-Item -ItemType Directory -Path (Split-Path -Parent $cached) -Force
        $package600 = [pscustomobject]@{ id = 'anydesk'; file = 'bench-600.exe'; url = $url600; sha256 = $digest600; bytes = 629145600 }
        # The first call in a process compiles the functions it meets before its first pump; a 10 MiB
        # package takes that once, apart from the runs.
        $digest10 = (& bash -c 'head -c 10485760 /dev/zero | openssl dgst -sha256 -r').Split(' ')[0]
        $package10 = [pscustomobject]@{ id = 'anydesk'; file = 'bench-10.exe'; url = $url10; sha256 = $digest10; bytes = 10485760 }
        & bash -c '{ head -c 10485759 /dev/zero; printf x; } > "$1"' bash (Join-Path $work 'cache/bench-10.exe')
        $first = Measure-PumpGaps -Entry 'Receive-Package' -Action { Receive-Package -Package $package10 }
        Write-Output ('  first call in the process (10 MiB, not a run): longest gap counting the start and the end {0}' -f (Format-Gap $first.Ends))
        $runs = @(for ($run = 1; $run -le $PumpRuns; $run++) {
            # Of the right size but other content (the served file is zeros), so that the cache check reads
            # it whole and the package is downloaded; on disk, as a cache file of an earlier run is (a file
            # still being written out makes its removal wait for the disk).
            & bash -c '{ head -c 629145599 /dev/zero; printf x; } > "$1" && sync "$1"' bash $cached
            Measure-PumpGaps -Entry 'Receive-Package' -Action { $script:received = Receive-Package -Package $package600 }
            if ($script:received -ne $cached) { throw 'Receive-Package returned another path.' }
            if ((& openssl dgst -sha256 -r $cached).Split(' ')[0] -ne $digest600) { throw 'The package was not downloaded.' }
        })
        Write-PumpRuns -Runs $runs
    }
    finally {
        Stop-TestServer -Server $server
        Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction SilentlyContinue
    }
}
