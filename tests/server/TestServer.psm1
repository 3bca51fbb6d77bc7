# HTTPS test server for the download tests: Debian's nginx on loopback, with a certificate from the
# test CA that tests/server/with-test-network.sh creates and makes this process trust.
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'

$script:HostNames = [ordered]@{
    Origin      = 'print.brivanta.test'
    Other       = 'other.brivanta.test'
    Redirecting = 'redirecting.brivanta.test'
    Vendor      = 'download.test.microsoft.com'
    Tls13       = 'tls13.test.microsoft.com'
}
$script:Address = '127.0.0.1'
$script:Address13 = '127.0.0.2'

function Get-TestCaFolder {
    $folder = [Environment]::GetEnvironmentVariable('TEST_SERVER_CA_DIR')
    if ([string]::IsNullOrEmpty($folder) -or -not (Test-Path -LiteralPath (Join-Path $folder 'ca.key'))) {
        throw ('The HTTPS test server needs the test CA: run the tests through tests/server/with-test-network.sh ' +
            '(tests/suites/pester.sh does).')
    }
    return $folder
}

function New-ServerCertificate {
    # server.pem and server.key in the run folder, issued by the test CA (tests/lib/test-signer.sh).
    param([Parameter(Mandatory)][string]$RunFolder)
    $ca = Get-TestCaFolder
    $names = ($script:HostNames.Values | ForEach-Object { 'DNS:' + $_ }) -join ','
    $output = & bash (Join-Path $PSScriptRoot '../lib/test-signer.sh') signer --out $RunFolder $ca server `
        ('/CN=' + $script:HostNames.Origin) 2 serverAuth $names 2>&1
    if ($LASTEXITCODE -ne 0) { throw ('The test server certificate could not be made: ' + ($output -join "`n")) }
    # The whole chain, as a real server sends it: a client that takes a lone leaf certificate without
    # judging its trust (Wine's does) must still meet the CA that it has to trust or refuse.
    Add-Content -LiteralPath (Join-Path $RunFolder 'server.pem') -Value (Get-Content -Raw -LiteralPath (Join-Path $ca 'ca.pem'))
}

function Add-TestHostNames {
    # Idempotent. Inside the private mount namespace /etc/hosts is a private copy.
    $wanted = @(
        ($script:Address + ' ' + $script:HostNames.Origin + ' ' + $script:HostNames.Other + ' ' +
            $script:HostNames.Redirecting + ' ' + $script:HostNames.Vendor)
        ($script:Address13 + ' ' + $script:HostNames.Tls13)
    )
    $present = @(Get-Content -LiteralPath '/etc/hosts')
    foreach ($line in $wanted) {
        if ($present -notcontains $line) {
            [IO.File]::AppendAllText('/etc/hosts', $line + "`n")
        }
    }
}

function Test-Listening {
    param([string]$Address)
    $client = New-Object System.Net.Sockets.TcpClient
    try {
        $client.Connect($Address, 443)
        return $true
    }
    catch {
        return $false
    }
    finally {
        $client.Dispose()
    }
}

function Start-TestServer {
    # Returns the server: Origin (https address of the configured origin), Files (the folder served as
    # /app/tavrik_print/), host names, AccessLog, and what Stop-TestServer needs.
    $run = Join-Path ([IO.Path]::GetTempPath()) ('brivanta-test-server-' + [Guid]::NewGuid().ToString('N'))
    $root = Join-Path $run 'www'
    $files = Join-Path $root 'app/tavrik_print'
    foreach ($folder in @($run, $files, (Join-Path $run 'temp'))) {
        $null = New-Item -ItemType Directory -Path $folder -Force
    }
    New-ServerCertificate -RunFolder $run
    Add-TestHostNames

    $template = Get-Content -LiteralPath (Join-Path $PSScriptRoot 'nginx.conf.template') -Raw
    $fields = @{
        '@RUN@' = $run; '@ROOT@' = $root; '@ADDRESS@' = $script:Address; '@ADDRESS13@' = $script:Address13
        '@ORIGIN@' = $script:HostNames.Origin; '@OTHER@' = $script:HostNames.Other
        '@REDIRECTING@' = $script:HostNames.Redirecting; '@VENDOR@' = $script:HostNames.Vendor
        '@TLS13@' = $script:HostNames.Tls13
    }
    foreach ($field in $fields.Keys) { $template = $template.Replace($field, $fields[$field]) }
    $conf = Join-Path $run 'nginx.conf'
    Set-Content -LiteralPath $conf -Value $template
    $accessLog = Join-Path $run 'access.log'
    $null = New-Item -ItemType File -Path $accessLog -Force

    $start = New-Object System.Diagnostics.ProcessStartInfo
    $start.FileName = 'nginx'
    foreach ($argument in @('-p', $run, '-c', $conf, '-e', (Join-Path $run 'error.log'))) {
        $start.ArgumentList.Add($argument)
    }
    $start.UseShellExecute = $false
    $process = [Diagnostics.Process]::Start($start)

    $server = [pscustomobject]@{
        Process         = $process
        Folder          = $run
        Files           = $files
        AccessLog       = $accessLog
        Origin          = 'https://' + $script:HostNames.Origin
        OriginHost      = $script:HostNames.Origin
        OtherHost       = $script:HostNames.Other
        RedirectingHost = $script:HostNames.Redirecting
        VendorHost      = $script:HostNames.Vendor
        Tls13Host       = $script:HostNames.Tls13
    }
    $deadline = [DateTime]::UtcNow.AddSeconds(15)
    while (-not ((Test-Listening -Address $script:Address) -and (Test-Listening -Address $script:Address13))) {
        if ($process.HasExited -or [DateTime]::UtcNow -gt $deadline) {
            $errors = Get-Content -LiteralPath (Join-Path $run 'error.log') -Raw -ErrorAction SilentlyContinue
            Stop-TestServer -Server $server
            throw ('The HTTPS test server did not start: ' + $errors)
        }
        Start-Sleep -Milliseconds 50
    }
    return $server
}

function Stop-TestServer {
    param([Parameter(Mandatory)]$Server)
    if (-not $Server.Process.HasExited) {
        $Server.Process.Kill()
        $null = $Server.Process.WaitForExit(10000)
    }
    $Server.Process.Dispose()
    Remove-Item -LiteralPath $Server.Folder -Recurse -Force
}

function Sync-TestServerLog {
    # nginx logs a request just after its last byte went out, so a client can be faster than the log.
    # The server handles one request at a time: once a marker request is logged, every earlier one is.
    param([Parameter(Mandatory)]$Server)
    $marker = '/__log-sync/' + [Guid]::NewGuid().ToString('N')
    $request = [Net.WebRequest]::Create('https://' + $Server.OriginHost + $marker)
    $request.Timeout = 10000
    $request.GetResponse().Dispose()
    $deadline = [DateTime]::UtcNow.AddSeconds(10)
    while (-not (Select-String -LiteralPath $Server.AccessLog -SimpleMatch -Pattern $marker -Quiet)) {
        if ([DateTime]::UtcNow -gt $deadline) { throw 'The test server did not log its marker request.' }
        Start-Sleep -Milliseconds 5
    }
}

function Get-TestServerRequests {
    # The access log as records, oldest first, without the log's own marker requests.
    param([Parameter(Mandatory)]$Server)
    Sync-TestServerLog -Server $Server
    foreach ($line in @(Get-Content -LiteralPath $Server.AccessLog | Where-Object { $_ -notlike '*|/__log-sync/*' })) {
        $parts = $line.Split('|')
        [pscustomobject]@{
            Host           = $parts[0]
            Method         = $parts[1]
            Path           = $parts[2]
            Status         = [int]$parts[3]
            BodyBytes      = [long]$parts[4]
            UserAgent      = $parts[5]
            AcceptEncoding = $parts[6]
            Protocol       = $parts[7]
        }
    }
}

function New-TestServerFile {
    # A file in the served folder: given bytes, or a sparse file of zeros of the given length.
    param(
        [Parameter(Mandatory)]$Server,
        [Parameter(Mandatory)][string]$Name,
        [byte[]]$Bytes,
        [long]$Length = -1
    )
    $path = Join-Path $Server.Files $Name
    if ($Length -ge 0) {
        $stream = [IO.File]::Create($path)
        try { $stream.SetLength($Length) } finally { $stream.Dispose() }
    }
    else {
        [IO.File]::WriteAllBytes($path, $Bytes)
    }
    return $path
}

Export-ModuleMember -Function Start-TestServer, Stop-TestServer, Get-TestServerRequests, New-TestServerFile
