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
    Set-Content -LiteralPath "$temp/a.c" -Value 'int main(void) { return 1; }'
    Invoke-Bash "i686-w64-mingw32-gcc -Os -s -o '$temp/a.exe' '$temp/a.c' && bash '$signer' sign '$temp/keys' anydesk '$temp/a.exe' '$temp/AnyDesk.exe'"
    foreach ($platform in 'x86', 'x64') {
        $folder = if ($platform -eq 'x64') { 'ProgramFiles64Folder' } else { 'ProgramFilesFolder' }
        Set-Content -LiteralPath "$temp/$platform.wxs" -Value @"
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Edge $platform" Language="1033" Version="1.0.0.0" Manufacturer="Test" UpgradeCode="6c1f3a52-0d7e-4b7e-9b1e-00000000$(if ($platform -eq 'x64') { '0064' } else { '0086' })">
    <Package InstallerVersion="200" Compressed="yes"/><Media Id="1" Cabinet="e.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="$folder"><Directory Id="E" Name="E">
      <Component Id="P" Guid="*" Win64="$(if ($platform -eq 'x64') { 'yes' } else { 'no' })"><File Id="P" Source="$platform.wxs"/></Component>
    </Directory></Directory></Directory><Feature Id="M" Level="1"><ComponentRef Id="P"/></Feature>
  </Product>
</Wix>
"@
        Invoke-Bash "cd '$temp' && wixl -a $platform -o $platform.msi $platform.wxs 2>/dev/null && bash '$signer' sign '$temp/keys' microsoft $platform.msi Edge$platform.msi"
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
