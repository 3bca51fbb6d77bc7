# Times of the deployment kit: a cold deploy (no build folder), a warm deploy (the same release again)
# and a --check of that release against the HTTPS test server, each the median of N rounds. Run
# through bench/deploy-times.sh (which provides the test network).
#   -Kit FOLDER   the kit to time (a checkout of this repository; default: this one), to compare two
param([string]$Kit = (Join-Path $PSScriptRoot '..'), [int]$Rounds = 3)
$ErrorActionPreference = 'Stop'
Import-Module (Join-Path $PSScriptRoot '../tests/server/TestServer.psm1') -Force
$Kit = [IO.Path]::GetFullPath($Kit)
$temp = Join-Path ([IO.Path]::GetTempPath()) ('brivanta-deploy-bench-' + [Guid]::NewGuid().ToString('N'))
$null = New-Item -ItemType Directory -Path $temp
$signer = Join-Path $PSScriptRoot '../tests/lib/test-signer.sh'
function Invoke-Bash { param([string]$Command) & bash -c $Command; if ($LASTEXITCODE -ne 0) { throw "failed: $Command" } }

$server = $null
try {
    Invoke-Bash "bash '$signer' signer '$temp/keys' microsoft '/O=Microsoft Corporation/CN=Microsoft Corporation'"
    Invoke-Bash "bash '$signer' signer '$temp/keys' anydesk '/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH'"
    # The kit's tests' own fixtures, signed by the signers the kit accepts.
    Invoke-Bash "bash '$PSScriptRoot/../tests/standins/build.sh' kit-fixtures '$temp/fixtures'"
    Invoke-Bash "bash '$signer' sign '$temp/keys' anydesk '$temp/fixtures/tag1.exe' '$temp/AnyDesk.exe'"
    foreach ($platform in 'x86', 'x64') {
        Invoke-Bash "bash '$signer' sign '$temp/keys' microsoft '$temp/fixtures/edge-$platform.msi' '$temp/Edge$platform.msi'"
    }
    $server = Start-TestServer
    Copy-Item -LiteralPath "$temp/Edgex86.msi", "$temp/Edgex64.msi" -Destination $server.Files
    $vendor = 'https://' + $server.VendorHost + '/app/tavrik_print/'
    $out = Join-Path $temp 'release'
    $deploy = @('--origin', $server.Origin, '--anydesk', "$temp/AnyDesk.exe", '--edge-x86', ($vendor + 'Edgex86.msi'),
        '--edge-x64', ($vendor + 'Edgex64.msi'), '--edge-x64-file', "$temp/Edgex64.msi", '--out', $out)

    function Measure-Run {
        param([string[]]$Arguments, [switch]$MayFail)
        $watch = [Diagnostics.Stopwatch]::StartNew()
        $said = & bash (Join-Path $Kit 'deploy.sh') @Arguments 2>&1
        $watch.Stop()
        if ($LASTEXITCODE -ne 0 -and -not $MayFail) { throw "deploy.sh failed: $($said -join "`n")" }
        return $watch.Elapsed.TotalSeconds
    }
    $times = @{ cold = @(); warm = @(); check = @() }
    for ($round = 0; $round -lt $Rounds; $round++) {
        Remove-Item -LiteralPath (Join-Path $Kit 'build/deploy'), $out -Recurse -Force -ErrorAction SilentlyContinue
        $times.cold += Measure-Run $deploy
        $times.warm += Measure-Run $deploy
        # The server serves nothing of this release: the check's failures are part of what is timed.
        $times.check += Measure-Run @('--check', '--out', $out) -MayFail
    }
    foreach ($name in 'cold', 'warm', 'check') {
        $sorted = @($times[$name] | Sort-Object)
        '{0,-6} median {1,6:0.0} s   runs {2}' -f $name, $sorted[[int][Math]::Floor($sorted.Count / 2)], (($times[$name] | ForEach-Object { $_.ToString('0.0') }) -join ', ')
    }
}
finally {
    if ($null -ne $server) { Stop-TestServer -Server $server }
    Remove-Item -LiteralPath $temp -Recurse -Force -ErrorAction SilentlyContinue
}
