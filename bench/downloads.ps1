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
# With -Load N the pump runs are taken twice, quiet and then beside N busy loops at the same priority,
# and printed side by side. -PumpOnly measures only 4 and 5. Run through bench/run.sh.
param(
    [int]$Rounds = 5,
    [int]$MemoryRuns = 3,
    [int]$PumpRuns = 5,
    [switch]$PumpOnly,
    # Busy loops beside the loaded pump runs; 0 takes the quiet runs only.
    [int]$Load = 0
)
$ErrorActionPreference = 'Stop'
$repo = Split-Path -Parent $PSScriptRoot

& {
    . (Join-Path $repo 'tooling/SetupScript.ps1')
    . (Join-Path $repo 'tests/winforms/WinFormsStandIn.ps1')
    . (Join-Path $PSScriptRoot 'PumpGaps.ps1')
    Import-Module (Join-Path $repo 'tests/server/TestServer.psm1') -Force

    function Measure-Milliseconds {
        param([scriptblock]$Action)
        $clock = [Diagnostics.Stopwatch]::StartNew()
        $null = & $Action
        return $clock.Elapsed.TotalMilliseconds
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

        $target = Join-Path $work 'pump-600.bin'
        $digest600 = (& bash -c 'head -c 629145600 /dev/zero | openssl dgst -sha256 -r').Split(' ')[0]
        # Windows' signature verification is not here: a stand-in answers at once.
        . (Join-Path $repo 'tests/pester/Signers.ps1')
        $signature = New-SignatureAnswer -Subject 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE'
        function Get-FileSignature {
            param([string]$Path)
            return $signature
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

        function Measure-PumpSet {
            # PumpRuns runs of each step, as one set (quiet or loaded).
            $downloads = @(for ($run = 1; $run -le $PumpRuns; $run++) {
                Measure-PumpGaps -Entry 'Get-Download' -Action { Get-Download -Url $url600 -Path $target -Brivanta $true }
                Remove-Item -LiteralPath $target
            })
            $receives = @(for ($run = 1; $run -le $PumpRuns; $run++) {
                # Of the right size but other content (the served file is zeros), so that the cache check reads
                # it whole and the package is downloaded; on disk, as a cache file of an earlier run is (a file
                # still being written out makes its removal wait for the disk).
                & bash -c '{ head -c 629145599 /dev/zero; printf x; } > "$1" && sync "$1"' bash $cached
                Measure-PumpGaps -Entry 'Receive-Package' -Action { $script:received = Receive-Package -Package $package600 }
                if ($script:received -ne $cached) { throw 'Receive-Package returned another path.' }
                if ((& openssl dgst -sha256 -r $cached).Split(' ')[0] -ne $digest600) { throw 'The package was not downloaded.' }
            })
            return [pscustomobject]@{ Downloads = $downloads; Receives = $receives; Note = (Get-LoadNote -Count $script:LoopCount) }
        }

        $script:LoopCount = 0
        $quiet = Measure-PumpSet
        $loaded = [pscustomobject]@{ Downloads = @(); Receives = @(); Note = 'not taken (-Load 0)' }
        if ($Load -gt 0) {
            $script:LoopCount = $Load
            $loops = Start-BusyLoop -Count $Load
            try { $loaded = Measure-PumpSet }
            finally { Stop-BusyLoop -Process $loops }
        }

        Write-Output ('Message pump during a 600 MiB download (Application.DoEvents of the WinForms stand-in), {0} runs' -f $PumpRuns)
        Write-PumpRuns -Quiet $quiet.Downloads -Loaded $loaded.Downloads -QuietNote $quiet.Note -LoadedNote $loaded.Note
        Write-Output ('Message pump during Receive-Package of a 600 MiB package: stale cache file, download, both checks, {0} runs' -f $PumpRuns)
        Write-Output ('  first call in the process (10 MiB, not a run): longest gap counting the start and the end {0}' -f (Format-Gap $first.Ends))
        Write-PumpRuns -Quiet $quiet.Receives -Loaded $loaded.Receives -QuietNote $quiet.Note -LoadedNote $loaded.Note
    }
    finally {
        Stop-TestServer -Server $server
        Remove-Item -LiteralPath $work -Recurse -Force -ErrorAction SilentlyContinue
    }
}
