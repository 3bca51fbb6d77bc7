# Runs the HTTPS test server (tests/server/TestServer.psm1) for the road, serving the folder WWW as
# its web root, and answers the road on standard input/output, one line each:
#   first line out: {"folder": ...}    once the server listens
#   "requests" in:  the access log as one JSON array (marker requests left out, every request logged)
#   "stop" in, or end of input: the server stops and its folder is removed
param([Parameter(Mandatory)][string]$Www)
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'
Import-Module (Join-Path $PSScriptRoot '../../server/TestServer.psm1')

$server = Start-TestServer
try {
    Copy-Item -Path (Join-Path $Www '*') -Destination (Join-Path $server.Folder 'www') -Recurse -Force
    [Console]::Out.WriteLine((ConvertTo-Json -Compress -InputObject @{ folder = $server.Folder }))
    [Console]::Out.Flush()
    while ($true) {
        $command = [Console]::In.ReadLine()
        if ($null -eq $command -or $command -eq 'stop') { break }
        if ($command -eq 'requests') {
            $requests = @(Get-TestServerRequests -Server $server)
            [Console]::Out.WriteLine((ConvertTo-Json -Compress -Depth 3 -InputObject $requests))
            [Console]::Out.Flush()
        }
    }
}
finally {
    Stop-TestServer -Server $server
}
