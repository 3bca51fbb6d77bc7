# The deployment kit's checks, dot-sourced by deploy/Deploy.ps1 (the flow), which sets the options as
# script variables ($Origin, $AnyDesk, $Out, $Trust, ... and the run's $Work). Every value is judged by
# the setup script's own functions (SetupRules.ps1 loads them), so the kit and the setup cannot
# disagree. The catalog line is read and written by tooling/catalog_line.py only.
#   Invoke-Preflight  every check that needs no file measured: values, names, signing certificate,
#                     time-stamp server; writes $Work/values.json with the environment's resolved values.
#   Invoke-Prepare    measures the files, writes $Candidate (the script with the new catalog), checks
#                     every entry, lays out $Upload, writes $Summary and $Release.
#   Invoke-Check      downloads every catalog address and the feed, one line per check, and compares the
#                     server with the local release when one is given; Get-CheckExitCode then gives the exit code.
. (Join-Path $PSScriptRoot 'KitRules.ps1')
$CatalogTool = Join-Path $PSScriptRoot '../tooling/catalog_line.py'
$AppServerTool = Join-Path $PSScriptRoot '../tooling/app_server.py'
$Warnings = New-Object System.Collections.Generic.List[object]
# Debian's python3 by its path (a shim on PATH is slow to start).
$Python = '/usr/bin/python3'

# --- The catalog inside the script file ---------------------------------------------------------

function Read-Catalog {
    param([Parameter(Mandatory)][string]$Path)
    $text = (& $Python $CatalogTool get $Path 2>&1) -join "`n"
    if ($LASTEXITCODE -ne 0) { throw $text }
    # Texts stay texts, as Windows PowerShell 5.1 reads them: no value is turned into a date.
    return ConvertFrom-Json -InputObject $text -DateKind String
}

function Write-CatalogScript {
    # The script's bytes with only the catalog line replaced: byte order mark and line ends stay.
    param(
        [Parameter(Mandatory)][string]$Source,
        [Parameter(Mandatory)][string]$Target,
        [Parameter(Mandatory)]$Catalog
    )
    $json = Join-Path $Work 'catalog.json'
    [IO.File]::WriteAllText($json, (ConvertTo-Json -InputObject $Catalog -Compress -Depth 10), [Text.UTF8Encoding]::new($false))
    $said = (& $Python $CatalogTool put $Source $Target $json 2>&1) -join "`n"
    if ($LASTEXITCODE -ne 0) { throw $said }
}

# --- Measuring ----------------------------------------------------------------------------------

function Get-Measurement {
    param([Parameter(Mandatory)][string]$Path)
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) { throw "no such file: $Path" }
    return [pscustomobject]@{
        Path   = (Resolve-Path -LiteralPath $Path).ProviderPath
        Bytes  = (Get-Item -LiteralPath $Path).Length
        Sha256 = (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash.ToLowerInvariant()
    }
}

function Receive-MeasuredFile {
    # The given file, or else the address downloaded the way the setup downloads it (address rule
    # on every redirect, TLS 1.2 only), with the setup's own progress text on standard error.
    param([string]$Url, [string]$File, [Parameter(Mandatory)][string]$Name)
    if ($File) { return Get-Measurement -Path $File }
    $target = Join-Path $Work $Name
    Get-DownloadShown -Url $Url -Path $target
    return Get-Measurement -Path $target
}

function Get-DownloadShown {
    # Get-Download with its progress text on standard error: a stand-in status label takes the text.
    param([Parameter(Mandatory)][string]$Url, [Parameter(Mandatory)][string]$Path, [bool]$Brivanta = $false)
    $script:ProgressShown = $false
    $script:StatusLabel = New-Object psobject
    Add-Member -InputObject $StatusLabel -MemberType ScriptProperty -Name Text -Value { '' } -SecondValue {
        param($text)
        [Console]::Error.Write("`r" + $text + '    ')
        $script:ProgressShown = $true
    }
    try {
        Get-Download -Url $Url -Path $Path -Brivanta $Brivanta
        # The last text with the whole size, also for a download too short for the setup's first text.
        $StatusLabel.Text = Get-DownloadProgressText -Name ([IO.Path]::GetFileName($Path)) -Bytes (Get-Item -LiteralPath $Path).Length
    }
    finally {
        $script:StatusLabel = $null
        if ($script:ProgressShown) { [Console]::Error.WriteLine() }
    }
}

# --- Checks -------------------------------------------------------------------------------------

function Read-PasswordFile {
    param([Parameter(Mandatory)][string]$Path)
    # osslsigncode takes the first line without its line end; so do we.
    return ([Text.Encoding]::UTF8.GetString((Read-SmallFile -What '--sign-password-file' -Path $Path)) -split "`r?`n", 2)[0]
}

function Assert-SigningCertificate {
    # The PKCS#12 file opens with the password, holds a key, and its certificate may sign code today.
    param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][string]$PasswordPath)
    $bytes = [IO.File]::ReadAllBytes($Path)
    if ([Text.Encoding]::ASCII.GetString($bytes, 0, [Math]::Min(64, $bytes.Length)).Contains('-----BEGIN')) {
        throw "--sign ${Path}: this is a PEM file; signing needs a PKCS#12 file (.pfx) holding the certificate and its key (openssl pkcs12 -export makes one)"
    }
    $flags = [Security.Cryptography.X509Certificates.X509KeyStorageFlags]::EphemeralKeySet
    try {
        $certificate = [Security.Cryptography.X509Certificates.X509Certificate2]::new($bytes, (Read-PasswordFile $PasswordPath), $flags)
    }
    catch {
        $cause = Get-FailureCause $_.Exception
        if ($cause -match 'password') { throw "--sign-password-file ${PasswordPath}: its password does not open $Path ($cause)" }
        throw "--sign ${Path}: not a readable PKCS#12 (.pfx) file ($cause)"
    }
    try {
        if (-not $certificate.HasPrivateKey) { throw "--sign ${Path}: holds no private key to sign with" }
        $now = [DateTime]::Now
        if ($certificate.NotAfter -lt $now) {
            throw "--sign ${Path}: the certificate '$($certificate.Subject)' expired on $($certificate.NotAfter.ToString('yyyy-MM-dd HH:mm')); a release needs a certificate valid today"
        }
        if ($certificate.NotBefore -gt $now) {
            throw "--sign ${Path}: the certificate '$($certificate.Subject)' is valid only from $($certificate.NotBefore.ToString('yyyy-MM-dd HH:mm'))"
        }
        $usage = $certificate.Extensions | Where-Object { $_ -is [Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension] }
        $codeSigning = @($usage | ForEach-Object { $_.EnhancedKeyUsages } | Where-Object { $_.Value -eq '1.3.6.1.5.5.7.3.3' })
        if ($codeSigning.Count -eq 0) {
            throw "--sign ${Path}: the certificate '$($certificate.Subject)' lacks the code-signing purpose (extended key usage 1.3.6.1.5.5.7.3.3); Windows would not accept its signature"
        }
        Test-SigningChain -Bytes $bytes -PasswordPath $PasswordPath -Path $Path -Certificate $certificate
        return $certificate.Subject
    }
    finally { $certificate.Dispose() }
}

function Test-SigningChain {
    # Warnings on a certificate Windows would take but show badly: the PKCS#12 file without the
    # chain (the exe's signature then carries the leaf alone, and a check without the intermediate
    # fails), and an organisation that is not Brivanta's (Windows names it as the publisher).
    param([byte[]]$Bytes, [string]$PasswordPath, [string]$Path, $Certificate)
    $all = [Security.Cryptography.X509Certificates.X509Certificate2Collection]::new()
    $all.Import($Bytes, (Read-PasswordFile $PasswordPath), [Security.Cryptography.X509Certificates.X509KeyStorageFlags]::EphemeralKeySet)
    if ($all.Count -le 1 -and $Certificate.Issuer -cne $Certificate.Subject) {
        Write-KitWarning -Id sign-no-chain ("--sign ${Path}: holds only the signing certificate, not its chain (issuer '$($Certificate.Issuer)'); " +
            'the signed exe then carries no chain and fails a check without that issuer: export the PKCS#12 file with the chain (openssl pkcs12 -export -certfile CHAIN.pem)')
    }
    elseif ($null -ne ($gap = Get-SigningChainGap -Certificate $Certificate -Certificates $all)) {
        $text = ("--sign ${Path}: its chain has a gap: it holds '$($gap.Held -join "', '")', but not '$($gap.Missing)', the issuer of " +
            "'$($gap.Issued)'; the signed exe then carries a broken chain and fails a check without that issuer: export the PKCS#12 " +
            'file with every intermediate certificate (openssl pkcs12 -export -certfile CHAIN.pem)')
        Write-KitWarning -Id sign-chain-gap $text
    }
    $organisations = @($Certificate.SubjectName.EnumerateRelativeDistinguishedNames() |
            Where-Object { $_.GetSingleElementType().Value -eq '2.5.4.10' } | ForEach-Object { $_.GetSingleElementValue() })
    if (-not ($organisations | Where-Object { $_ -match 'Brivanta' })) {
        $shown = if ($organisations.Count -gt 0) { "'" + ($organisations -join "', '") + "'" } else { 'none' }
        Write-KitWarning -Id sign-publisher "--sign ${Path}: the signer's organisation is $shown, not Brivanta's; Windows shows it as the launcher's publisher"
    }
}

function Get-SigningChainGap {
    # Where the chain the PKCS#12 file holds breaks off, or $null. Walked up from the signing
    # certificate by issuer; it may end below a root that Windows holds (the root is left out), but
    # a file holding more than that chain has left out a link in its middle.
    param([Parameter(Mandatory)]$Certificate, [Parameter(Mandatory)]$Certificates)
    $chain = New-Object System.Collections.Generic.List[object]
    $chain.Add($Certificate)
    for ($at = $Certificate; $at.Issuer -cne $at.Subject; $at = $issuer) {
        $issuer = $Certificates | Where-Object { $_.Subject -ceq $at.Issuer -and -not $chain.Contains($_) } | Select-Object -First 1
        if ($null -eq $issuer) {
            $aside = @($Certificates | Where-Object { $_.Thumbprint -notin @($chain | ForEach-Object { $_.Thumbprint }) })
            if ($chain.Count -gt 1 -and $aside.Count -eq 0) { return $null }
            return [pscustomobject]@{ Held = @($Certificates | ForEach-Object { $_.Subject }); Missing = $at.Issuer; Issued = $at.Subject }
        }
        $chain.Add($issuer)
    }
    return $null
}

function Test-ReleaseFolderPlace {
    # An --out inside the repository that git does not ignore shows the release as untracked files.
    $repository = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..'))
    if (-not $Out) { return }
    $full = [IO.Path]::GetFullPath($Out)
    if (-not $full.StartsWith($repository + '/', [StringComparison]::Ordinal)) { return }
    if ($null -eq (Get-Command -Name git -CommandType Application -ErrorAction SilentlyContinue)) { return }
    $null = & git -C $repository check-ignore -q -- $full 2>&1
    if ($LASTEXITCODE -eq 1) {
        Write-KitWarning -Id out-in-repository "--out ${Out}: lies inside the repository and git does not ignore it; the release shows as untracked files in git status (the default dist/<environment> is ignored)"
    }
}

function Test-EnvironmentSpelling {
    # Windows takes names that differ only in case as one: one work-root folder, one print app shortcut.
    param([Parameter(Mandatory)][string]$Name, [Parameter(Mandatory)][string]$Tracked)
    $known = @($Tracked)
    $known += @(Get-ChildItem -LiteralPath $ReleaseFolder -Filter '*.json' -File -ErrorAction SilentlyContinue | ForEach-Object { $_.BaseName })
    $known += @(Get-ChildItem -LiteralPath (Join-Path $PSScriptRoot '../dist') -Directory -ErrorAction SilentlyContinue | ForEach-Object { $_.Name })
    $twin = $known | Where-Object { $_ -ieq $Name -and $_ -cne $Name } | Select-Object -First 1
    if ($twin) {
        Write-KitWarning -Id environment-case ("--environment ${Name}: differs from the environment '$twin' only in letter case; Windows takes both as one " +
            '(one work-root folder, one print app folder and shortcut on each computer): use one spelling')
    }
}

function Assert-TrustFile {
    if (-not $Trust) { return }
    if (-not (Test-Path -LiteralPath $Trust -PathType Leaf)) { throw "--trust ${Trust}: no such file (expected PEM root certificates)" }
    if (-not ([Text.Encoding]::ASCII.GetString((Read-SmallFile -What '--trust' -Path $Trust))).Contains('-----BEGIN CERTIFICATE-----')) {
        throw "--trust ${Trust}: holds no PEM certificate (-----BEGIN CERTIFICATE-----)"
    }
}

function Assert-TimestampServer {
    # A real RFC 3161 query over a throw-away digest: the server must grant it.
    param([Parameter(Mandatory)][string]$Url)
    $query = Join-Path $Work 'probe.tsq'
    $data = Join-Path $Work 'probe.txt'
    [IO.File]::WriteAllText($data, [Guid]::NewGuid().ToString())
    $null = & openssl ts -query -data $data -sha256 -cert -out $query 2>&1
    $client = [Net.Http.HttpClient]::new()
    $client.Timeout = [TimeSpan]::FromSeconds(20)
    try {
        $content = [Net.Http.ByteArrayContent]::new([IO.File]::ReadAllBytes($query))
        $content.Headers.ContentType = [Net.Http.Headers.MediaTypeHeaderValue]::new('application/timestamp-query')
        $response = $client.PostAsync($Url, $content).GetAwaiter().GetResult()
        if ([int]$response.StatusCode -ne 200) { throw "answered HTTP $([int]$response.StatusCode)" }
        $reply = Join-Path $Work 'probe.tsr'
        [IO.File]::WriteAllBytes($reply, $response.Content.ReadAsByteArrayAsync().GetAwaiter().GetResult())
        $text = (& openssl ts -reply -in $reply -text 2>&1) -join "`n"
        if ($text -notmatch 'Status: Granted') { throw 'did not grant a time stamp' }
    }
    catch {
        throw "--timestamp ${Url}: the time-stamp server must answer a time-stamp request before anything is built; $(Get-FailureCause $_.Exception)"
    }
    finally { $client.Dispose() }
}

function Get-FailureCause {
    # The distinct messages of an exception chain, outermost first, without the wrappers' own words.
    param([Parameter(Mandatory)][Exception]$Exception)
    $messages = New-Object System.Collections.Generic.List[string]
    for ($at = $Exception; $null -ne $at; $at = $at.InnerException) {
        if ($at -is [Management.Automation.MethodInvocationException] -and $null -ne $at.InnerException) { continue }
        $message = $at.Message.Trim()
        if ($message -and -not $messages.Contains($message) -and $message -notlike '*see inner exception*') { $messages.Add($message) }
    }
    return ($messages -join ': ')
}

function Get-TlsCause {
    # Why a TLS 1.2 connection to the address's host fails, found by a handshake of our own: the web
    # request's own error hides it behind "rejected by the provided RemoteCertificateValidationCallback"
    # or "could not be established". $null when the handshake and the certificate are fine. One probe
    # per host and port, each step within $ProbeWaitSeconds: a server may stall the second handshake.
    param([Parameter(Mandatory)][string]$Url)
    $uri = [Uri]$Url
    $key = $uri.Host + ':' + $uri.Port
    if (-not $script:TlsCauses.ContainsKey($key)) { $script:TlsCauses[$key] = Get-TlsProbeVerdict -Uri $uri }
    return $script:TlsCauses[$key]
}

function Get-TlsProbeVerdict {
    param([Parameter(Mandatory)][Uri]$Uri)
    $limit = $ProbeWaitSeconds * 1000
    $client = [Net.Sockets.TcpClient]::new()
    $script:TlsVerdict = $null
    try {
        if (-not $client.ConnectAsync($Uri.Host, $Uri.Port).Wait($limit)) { return $null }
        $callback = [Net.Security.RemoteCertificateValidationCallback] {
            param($sender, $certificate, $chain, $errors)
            $leaf = [Security.Cryptography.X509Certificates.X509Certificate2]::new($certificate)
            $script:TlsVerdict = [pscustomobject]@{
                Errors   = [Net.Security.SslPolicyErrors]$errors
                Chain    = @($chain.ChainStatus | ForEach-Object { [string]$_.Status })
                Elements = $chain.ChainElements.Count
                Issuer   = $leaf.Issuer
                SelfMade = $leaf.Issuer -ceq $leaf.Subject
            }
            return $true
        }
        # The handshake runs on this thread, bounded by the socket's own limits: a PowerShell callback
        # has no runspace on the thread an asynchronous handshake may finish on.
        $client.ReceiveTimeout = $limit
        $client.SendTimeout = $limit
        $ssl = [Net.Security.SslStream]::new($client.GetStream(), $false, $callback)
        try { $ssl.AuthenticateAsClient($Uri.Host, $null, [Security.Authentication.SslProtocols]::Tls12, $false) }
        catch {
            if ($null -eq $script:TlsVerdict) {
                if (Test-TimedOut -Exception $_.Exception) { return "TLS: the server did not complete a TLS handshake within $ProbeWaitSeconds s" }
                # Before the plain-HTTP test: a TLS server may answer a plain request with an HTTP status.
                $offered = @(Get-OfferedTlsVersions -Uri $Uri)
                if ($offered.Count -gt 0) { return "TLS: the server offers $($offered -join ' and ') only, not TLS 1.2, the one version the setup speaks" }
                if (Test-PlainHttp -Uri $Uri) { return "TLS: the server speaks no TLS on port $($Uri.Port): it answers in plain HTTP there" }
                return "TLS: the server offers no TLS 1.2 ($(Get-FailureCause $_.Exception))"
            }
        }
        finally { $ssl.Dispose() }
    }
    catch { return $null }
    finally { $client.Dispose() }
    $verdict = $script:TlsVerdict
    if ($null -eq $verdict) { return $null }
    if ($verdict.Chain -contains 'NotTimeValid') { return 'TLS: the server certificate has expired or is not yet valid (NotTimeValid)' }
    if ($verdict.Chain -contains 'PartialChain' -and $verdict.Elements -le 1 -and -not $verdict.SelfMade) {
        return ("TLS: the server does not send its chain: it sends only its own certificate, issued by '$($verdict.Issuer)', " +
            'which is no trusted root; the server must send the intermediate certificates with its own')
    }
    if ($verdict.Chain -contains 'UntrustedRoot' -or $verdict.Chain -contains 'PartialChain') {
        return "TLS: the server certificate is not from a trusted authority ($($verdict.Chain -join ', '))"
    }
    if ($verdict.Errors.HasFlag([Net.Security.SslPolicyErrors]::RemoteCertificateNameMismatch)) {
        return "TLS: the server certificate is for another host name than $($Uri.Host)"
    }
    if ($verdict.Errors -ne [Net.Security.SslPolicyErrors]::None) { return "TLS: the server certificate is refused ($($verdict.Errors); $($verdict.Chain -join ', '))" }
    return $null
}

function Get-OfferedTlsVersions {
    # The versions other than TLS 1.2 that the server completes a handshake in, each tried by openssl
    # within $ProbeWaitSeconds: .NET on Linux takes its lowest version from the system's OpenSSL
    # settings, which leave out TLS 1.0 and 1.1.
    param([Parameter(Mandatory)][Uri]$Uri)
    $offered = @()
    foreach ($version in @(@('TLS 1.0', '-tls1'), @('TLS 1.1', '-tls1_1'), @('TLS 1.3', '-tls1_3'))) {
        $start = [Diagnostics.ProcessStartInfo]::new('openssl')
        $arguments = @('s_client', '-brief', '-connect', "$($Uri.Host):$($Uri.Port)", $version[1], '-cipher', 'DEFAULT:@SECLEVEL=0')
        if ($Uri.HostNameType -eq [UriHostNameType]::Dns) { $arguments += @('-servername', $Uri.Host) }
        foreach ($argument in $arguments) { $start.ArgumentList.Add($argument) }
        $start.RedirectStandardInput = $true
        $start.RedirectStandardOutput = $true
        $start.RedirectStandardError = $true
        $client = [Diagnostics.Process]::Start($start)
        try {
            # Standard input at its end: openssl closes the connection once the handshake is done.
            $client.StandardInput.Close()
            $null = $client.StandardOutput.ReadToEndAsync()
            $null = $client.StandardError.ReadToEndAsync()
            if (-not $client.WaitForExit($ProbeWaitSeconds * 1000)) { $client.Kill(); $client.WaitForExit(); continue }
            if ($client.ExitCode -eq 0) { $offered += $version[0] }
        }
        finally { $client.Dispose() }
    }
    return $offered
}

function Test-TimedOut {
    # Whether a socket's time limit ended the operation.
    param([Parameter(Mandatory)][Exception]$Exception)
    for ($at = $Exception; $null -ne $at; $at = $at.InnerException) {
        if ($at -is [Net.Sockets.SocketException] -and $at.SocketErrorCode -eq [Net.Sockets.SocketError]::TimedOut) { return $true }
    }
    return $false
}

function Test-PlainHttp {
    # Whether the port answers a plain HTTP request with an HTTP status line.
    param([Parameter(Mandatory)][Uri]$Uri)
    $limit = $ProbeWaitSeconds * 1000
    $client = [Net.Sockets.TcpClient]::new()
    try {
        if (-not $client.ConnectAsync($Uri.Host, $Uri.Port).Wait($limit)) { return $false }
        $stream = $client.GetStream()
        $request = [Text.Encoding]::ASCII.GetBytes("HEAD / HTTP/1.0`r`nHost: $($Uri.Host)`r`n`r`n")
        $stream.Write($request, 0, $request.Length)
        $answer = New-Object byte[] 5
        $read = $stream.ReadAsync($answer, 0, 5)
        if (-not $read.Wait($limit)) { return $false }
        return ($read.Result -eq 5 -and [Text.Encoding]::ASCII.GetString($answer) -ceq 'HTTP/')
    }
    catch { return $false }
    finally { $client.Dispose() }
}

function Get-DownloadFailure {
    # A failed download's text for the maintainer, with the redirect that led there and the cause
    # first where there is one, and its class, decided where the cause is known (the text holds
    # addresses, which may hold any word): 'unreachable' (no address, no answer, the answer
    # stopped), 'tls' (the handshake or the server's certificate), or 'content' (an answer the
    # setup refuses).
    param([Parameter(Mandatory)][Exception]$Exception, [Parameter(Mandatory)][string]$Url)
    $text = Get-FailureCause $Exception
    $trail = $script:DownloadTrail
    if ($null -ne $script:RefusedRedirect) {
        return [pscustomobject]@{ Text = "redirected to $($script:RefusedRedirect), which the setup refuses: $text"; Class = 'content' }
    }
    $via = ''
    if ($trail.Count -gt 1) {
        $via = "redirected to $($trail[-1]): "
        $Url = $trail[-1]
    }
    $cause = Get-NameResolutionCause -Exception $Exception -Url $Url
    if ($null -eq $cause) { $cause = Get-BodyStallCause -Exception $Exception }
    if ($null -ne $cause) { return [pscustomobject]@{ Text = "$via$cause; the request said: $text"; Class = 'unreachable' } }
    $class = Get-ExceptionClass -Exception $Exception
    if ($class -eq 'tls') {
        $cause = Get-TlsCause -Url $Url
        if ($null -ne $cause) { return [pscustomobject]@{ Text = "$via$cause; the request said: $text"; Class = 'tls' } }
    }
    return [pscustomobject]@{ Text = "$via$text"; Class = $class }
}

function Get-ExceptionClass {
    # The class of a failed request by the types in its exception chain, outermost first.
    param([Parameter(Mandatory)][Exception]$Exception)
    for ($at = $Exception; $null -ne $at; $at = $at.InnerException) {
        if ($at -is [Security.Authentication.AuthenticationException]) { return 'tls' }
        if ($at -is [TimeoutException] -or $at -is [Net.Sockets.SocketException] -or $at -is [OperationCanceledException]) { return 'unreachable' }
        if ($at -is [Net.Http.HttpRequestException]) {
            switch ([string]$at.HttpRequestError) {
                'SecureConnectionError' { return 'tls' }
                { $_ -in 'NameResolutionError', 'ConnectionError', 'ResponseEnded', 'ProxyTunnelError' } { return 'unreachable' }
            }
        }
        if ($at -is [Net.WebException]) {
            switch ([string]$at.Status) {
                { $_ -in 'SecureChannelFailure', 'TrustFailure' } { return 'tls' }
                { $_ -in 'NameResolutionFailure', 'ConnectFailure', 'Timeout', 'ReceiveFailure', 'SendFailure', 'ConnectionClosed', 'KeepAliveFailure', 'ProxyNameResolutionFailure' } { return 'unreachable' }
            }
        }
    }
    return 'content'
}

function Get-NameResolutionCause {
    # Why the address's host name has no address, when that ended the request; else $null.
    param([Parameter(Mandatory)][Exception]$Exception, [Parameter(Mandatory)][string]$Url)
    for ($at = $Exception; $null -ne $at; $at = $at.InnerException) {
        if ($at -isnot [Net.Sockets.SocketException]) { continue }
        $detail = switch ($at.SocketErrorCode) {
            'HostNotFound' { 'the name servers know no such name' }
            'NoData' { 'the name has no address record' }
            'TryAgain' { 'no name server gave an answer' }
            default { $null }
        }
        if ($null -ne $detail) { return "DNS: the host name $(([Uri]$Url).Host) does not resolve to an address ($detail)" }
    }
    return $null
}

function Get-BodyStallCause {
    # How far the body came before the wait for more of it ran out, when that ended the download; else $null.
    param([Parameter(Mandatory)][Exception]$Exception)
    $answer = $script:DownloadAnswer
    if ($null -eq $answer -or $answer.Status -ne 200 -or -not (Test-TimedOut -Exception $Exception)) { return $null }
    $got = 0
    if ($script:DownloadPath -and (Test-Path -LiteralPath $script:DownloadPath -PathType Leaf)) { $got = (Get-Item -LiteralPath $script:DownloadPath).Length }
    $of = if ($answer.Length -ge 0) { " of $($answer.Length)" } else { '' }
    $wait = if ($WaitLimited) { "$RequestWaitSeconds s (the setup would wait 90 s, then fail)" } else { "$($RequestTimeoutMilliseconds / 1000) s" }
    return "the body stalled after $got$of bytes: nothing more came within $wait"
}

# --- Watching the setup's downloads -------------------------------------------------------------

# --check waits less than the setup (90 s): a maintainer waits at the terminal, and a server this
# slow to answer fails the people at the print computer as well. Per request (an answer, or the body
# moving again), and in all: past $WaitBudgetSeconds of waiting no further request is made. A deploy
# keeps the setup's own limits (Enable-DownloadWatch -Limited $false): a loaded machine is no hung server.
$RequestWaitSeconds = 30
$WaitBudgetSeconds = 90
$ProbeWaitSeconds = 10

function Enable-DownloadWatch {
    # The setup's download functions, watched: the addresses each download judges (for naming a
    # refused redirect), a time limit on every answer with what is waited for on standard error, and
    # no second request to a host that did not answer. The setup's rules themselves stay as they are.
    param([bool]$Limited = $true)
    $script:WaitLimited = $Limited
    $script:TlsCauses = @{}
    $script:SilentHosts = New-Object System.Collections.Generic.HashSet[string]
    $script:WaitedSeconds = 0.0
    $script:DownloadTrail = New-Object System.Collections.Generic.List[string]
    $script:RefusedRedirect = $null
    $script:DownloadPath = ''
    $script:DownloadAnswer = $null
    if ($Limited) { $script:DownloadStallMilliseconds = $RequestWaitSeconds * 1000 }
    $script:SetupGetDownload = ${function:Get-Download}
    $script:SetupAssertDownloadUrl = ${function:Assert-DownloadUrl}
    $script:SetupNewDownloadRequest = ${function:New-DownloadRequest}
    $script:SetupRedirectLocation = ${function:Get-RedirectLocation}
    $script:SetupDownloadResponse = ${function:Get-DownloadResponse}

    function script:Get-Download {
        param([Parameter(Mandatory)][string]$Url, [Parameter(Mandatory)][string]$Path, [bool]$Brivanta = $false)
        $script:DownloadTrail.Clear()
        $script:DownloadPath = $Path
        $script:DownloadAnswer = $null
        $script:RefusedRedirect = $null
        $script:RedirectLocation = $null
        & $SetupGetDownload -Url $Url -Path $Path -Brivanta $Brivanta
    }
    function script:Get-RedirectLocation {
        param([Parameter(Mandatory)]$Response)
        $location = & $SetupRedirectLocation -Response $Response
        $script:RedirectLocation = $location
        return $location
    }
    function script:Assert-DownloadUrl {
        param([AllowEmptyString()][string]$Url, [bool]$Brivanta = $false)
        $script:DownloadTrail.Add($Url)
        try { return (& $SetupAssertDownloadUrl -Url $Url -Brivanta $Brivanta) }
        catch {
            if ($script:DownloadTrail.Count -gt 1) { $script:RefusedRedirect = $Url }
            throw
        }
    }
    function script:New-DownloadRequest {
        param([Parameter(Mandatory)][Uri]$Uri)
        $request = & $SetupNewDownloadRequest -Uri $Uri
        if ($WaitLimited) { $request.ReadWriteTimeout = $RequestWaitSeconds * 1000 }
        return $request
    }
    function script:Get-DownloadResponse {
        param([Parameter(Mandatory)]$Request)
        if (-not $WaitLimited) { return (Register-DownloadAnswer (& $SetupDownloadResponse -Request $Request)) }
        $hostName = $Request.RequestUri.Host
        if ($script:SilentHosts.Contains($hostName)) { throw [TimeoutException]::new("not asked: $hostName did not answer within $RequestWaitSeconds s before") }
        if ($script:WaitedSeconds -ge $WaitBudgetSeconds) {
            throw [TimeoutException]::new("not asked: the kit has already waited $WaitBudgetSeconds s in all for servers that do not answer")
        }
        $clock = [Diagnostics.Stopwatch]::StartNew()
        $answer = $Request.GetResponseAsync()
        $shown = $false
        $shownSeconds = 0
        try {
            while ($true) {
                # A failed request ends the wait as well; its failure is read from the task below.
                try { if ($answer.Wait(250)) { break } } catch { break }
                if ($clock.Elapsed.TotalSeconds -ge $RequestWaitSeconds) {
                    $Request.Abort()
                    $null = $script:SilentHosts.Add($hostName)
                    $script:WaitedSeconds += $clock.Elapsed.TotalSeconds
                    throw [TimeoutException]::new("no answer from $hostName within $RequestWaitSeconds s (the setup would wait 90 s, then fail)")
                }
                $seconds = [int][Math]::Floor($clock.Elapsed.TotalSeconds)
                if ($seconds -ge 2 -and $seconds -ne $shownSeconds) {
                    [Console]::Error.Write("`rwaiting for an answer from $($Request.RequestUri.AbsoluteUri): $seconds s of at most $RequestWaitSeconds")
                    $shownSeconds = $seconds
                    $shown = $true
                }
            }
        }
        finally { if ($shown) { [Console]::Error.WriteLine() } }
        if ($answer.IsFaulted) {
            $failure = $answer.Exception.InnerException
            if ($failure -is [Net.WebException] -and $null -ne $failure.Response) { $failure.Response.Close() }
            throw $failure
        }
        return (Register-DownloadAnswer $answer.Result)
    }
    function script:Register-DownloadAnswer {
        # The answer's status and announced length, for naming a body that stalls.
        param([Parameter(Mandatory)]$Response)
        $script:DownloadAnswer = [pscustomobject]@{ Status = [int]$Response.StatusCode; Length = [long]$Response.ContentLength }
        return $Response
    }
}

function Get-MsiPlatform {
    # The platform an MSI's summary information names (Template "Intel;1033", "x64;1033", ...).
    param([Parameter(Mandatory)][string]$Path)
    $summary = @(& msiinfo suminfo $Path 2>&1 | ForEach-Object { [string]$_ })
    if ($LASTEXITCODE -ne 0) { return $null }
    # msiinfo ends well on some files it cannot open; a database always has a Template.
    $template = $summary | Where-Object { $_ -like 'Template:*' } | Select-Object -First 1
    if ($null -eq $template) { return $null }
    return ($template.Substring(9).Trim() -split ';', 2)[0].Trim()
}

function Get-CompoundFileFault {
    # Why a compound file cannot be read within its own bounds, or $null: every sector chain
    # (the FAT's own, the directory's, the mini-FAT's, the mini stream's and each stream's) must end
    # inside the file without coming back on itself. msiinfo and osslsigncode, which read the MSI
    # after this, follow the chains as they are.
    param([Parameter(Mandatory)][string]$Path)
    $file = [IO.File]::OpenRead($Path)
    try {
        function Read-Sector([long]$Offset, [int]$Count) {
            $bytes = New-Object byte[] $Count
            $file.Position = $Offset
            $read = 0
            while ($read -lt $Count) {
                $got = $file.Read($bytes, $read, $Count - $read)
                if ($got -le 0) { break }
                $read += $got
            }
            return , $bytes
        }
        function ConvertTo-SectorNumbers([byte[]]$Bytes) {
            $numbers = New-Object uint32[] ($Bytes.Length / 4)
            [Buffer]::BlockCopy($Bytes, 0, $numbers, 0, $Bytes.Length)
            return , $numbers
        }
        $header = Read-Sector 0 512
        # Whether it is an MSI at all is msiinfo's to say.
        if ($file.Length -lt 512 -or [BitConverter]::ToString($header, 0, 8) -ne 'D0-CF-11-E0-A1-B1-1A-E1') { return $null }
        $shift = [BitConverter]::ToUInt16($header, 0x1E)
        if ($shift -notin 9, 12 -or [BitConverter]::ToUInt16($header, 0x20) -ne 6) { return "its header gives sector sizes no compound file has (shift $shift)" }
        $size = 1 -shl $shift
        $sectors = [uint32][Math]::Max(0, [Math]::Ceiling(($file.Length - $size) / $size))
        try {
            # The FAT's own sectors: up to 109 in the header, the rest in the DIFAT chain.
            $fatCount = [BitConverter]::ToUInt32($header, 0x2C)
            $fatSectors = New-Object System.Collections.Generic.List[uint32]
            foreach ($at in (ConvertTo-SectorNumbers $header[0x4C..0x1FF])) { if ($fatSectors.Count -lt $fatCount) { $fatSectors.Add($at) } }
            $seen = New-Object System.Collections.Generic.HashSet[uint32]
            for ($at = [BitConverter]::ToUInt32($header, 0x44); $fatSectors.Count -lt $fatCount; $at = $difat[-1]) {
                if ($at -ge [uint32]4294967294) { throw [IO.InvalidDataException]::new("the FAT has fewer sectors than its header's $fatCount") }
                if ($at -ge $sectors) { throw [IO.InvalidDataException]::new("the DIFAT chain runs past the end of the file (sector $at)") }
                if (-not $seen.Add($at)) { throw [IO.InvalidDataException]::new("the DIFAT chain loops (sector $at comes again)") }
                $difat = ConvertTo-SectorNumbers (Read-Sector (($at + 1) * $size) $size)
                foreach ($number in $difat[0..($difat.Length - 2)]) { if ($fatSectors.Count -lt $fatCount) { $fatSectors.Add($number) } }
            }
            $fatBytes = New-Object byte[] ($fatSectors.Count * $size)
            for ($i = 0; $i -lt $fatSectors.Count; $i++) {
                if ($fatSectors[$i] -ge $sectors) { throw [IO.InvalidDataException]::new("the FAT lies past the end of the file (sector $($fatSectors[$i]))") }
                [Array]::Copy((Read-Sector (($fatSectors[$i] + 1) * $size) $size), 0, $fatBytes, $i * $size, $size)
            }
            $fat = ConvertTo-SectorNumbers $fatBytes

            $streams = New-Object System.Collections.Generic.List[object]
            $root = $null
            $number = 0
            foreach ($at in (Get-SectorChain ([BitConverter]::ToUInt32($header, 0x30)) $fat $sectors 'directory''s chain')) {
                $bytes = Read-Sector (($at + 1) * $size) $size
                for ($offset = 0; $offset -lt $size; $offset += 128) {
                    $type = $bytes[$offset + 0x42]
                    $entry = [pscustomobject]@{
                        Number = $number++
                        Start  = [BitConverter]::ToUInt32($bytes, $offset + 0x74)
                        # Version 3 files may leave the size's upper half unset.
                        Size   = if ($size -eq 512) { [BitConverter]::ToUInt32($bytes, $offset + 0x78) } else { [BitConverter]::ToUInt64($bytes, $offset + 0x78) }
                    }
                    if ($type -eq 5 -and $null -eq $root) { $root = $entry }
                    elseif ($type -eq 2 -and $entry.Size -gt 0) { $streams.Add($entry) }
                }
            }
            if ($null -eq $root) { return 'its directory has no root entry' }
            $miniFatBytes = New-Object System.Collections.Generic.List[byte]
            foreach ($at in (Get-SectorChain ([BitConverter]::ToUInt32($header, 0x3C)) $fat $sectors 'mini-FAT''s chain')) {
                $miniFatBytes.AddRange((Read-Sector (($at + 1) * $size) $size))
            }
            $miniFat = ConvertTo-SectorNumbers $miniFatBytes.ToArray()
            $miniSectors = [uint32]((Get-SectorChain $root.Start $fat $sectors 'mini stream''s chain').Count * $size / 64)
            $cutoff = [BitConverter]::ToUInt32($header, 0x38)
            foreach ($stream in $streams) {
                if ($stream.Size -lt $cutoff) { $null = Get-SectorChain $stream.Start $miniFat $miniSectors "mini-FAT chain of directory entry $($stream.Number)" 'the mini stream' 'mini sector' }
                else { $null = Get-SectorChain $stream.Start $fat $sectors "chain of directory entry $($stream.Number)" }
            }
        }
        catch [IO.InvalidDataException] { return $_.Exception.Message }
        return $null
    }
    finally { $file.Dispose() }
}

function Get-SectorChain {
    # The sectors of one chain of a compound file's allocation table, which must end below Limit
    # without meeting a sector twice.
    param([uint32]$Start, [uint32[]]$Table, [uint32]$Limit, [string]$What, [string]$Within = 'the file', [string]$Unit = 'sector')
    $seen = New-Object System.Collections.Generic.HashSet[uint32]
    $chain = New-Object System.Collections.Generic.List[uint32]
    for ($at = $Start; $at -ne [uint32]4294967294; $at = $Table[$at]) {
        if ($at -ge $Limit -or $at -ge $Table.Length) { throw [IO.InvalidDataException]::new("the $What runs past the end of $Within ($Unit $at)") }
        if (-not $seen.Add($at)) { throw [IO.InvalidDataException]::new("the $What loops ($Unit $at comes again)") }
        $chain.Add($at)
    }
    return , $chain
}

function Assert-EdgePlatform {
    param([Parameter(Mandatory)][string]$Architecture, [Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][string]$Source)
    $fault = Get-CompoundFileFault -Path $Path
    if ($null -ne $fault) { throw "${Source}: not a sound MSI file: $fault; the kit reads no further (get the MSI again)" }
    $platform = Get-MsiPlatform -Path $Path
    if ($null -eq $platform) { throw "${Source}: not an MSI file (msiinfo cannot read its summary information)" }
    $wanted = if ($Architecture -eq 'x86') { @('Intel', '') } else { @('x64', 'AMD64') }
    if ($wanted -notcontains $platform) {
        $shown = if ($platform) { $platform } else { 'none (Intel)' }
        throw "${Source}: the MSI is built for platform '$shown', but --edge-$Architecture wants an $Architecture build (summary information Template $($wanted[0]))"
    }
}

function Get-SignerText {
    # The signer of an accepted signature, with a warning when Windows would refuse it for its time.
    param([Parameter(Mandatory)][string]$Path)
    $certificate = (Get-FileSignature -Path $Path).SignerCertificate
    $fault = Get-SignatureTimeFault -Path $Path -Certificate $certificate
    if ($null -ne $fault) { Write-KitWarning -Id vendor-signature-expired $fault }
    return [string]$certificate.Subject
}

function Get-SignatureTimeFault {
    # Why Windows refuses a signature whose digest and publisher pass, for its certificate's time:
    # outside its validity and no time stamp to vouch for the signing; else $null.
    param([Parameter(Mandatory)][string]$Path, $Certificate)
    $now = [DateTime]::Now
    if ($null -eq $Certificate -or ($Certificate.NotAfter -ge $now -and $Certificate.NotBefore -le $now) -or (Test-SignatureTimestamp -Path $Path)) { return $null }
    $when = if ($Certificate.NotAfter -lt $now) { 'expired on ' + $Certificate.NotAfter.ToString('yyyy-MM-dd HH:mm') } else { 'is valid only from ' + $Certificate.NotBefore.ToString('yyyy-MM-dd HH:mm') }
    return ("${Path}: its signing certificate '$($Certificate.Subject)' $when and the signature carries no time stamp; Windows refuses " +
        'such a signature, as signtool verify /pa does, though its digest and publisher pass here: get a build signed with a valid certificate or time-stamped')
}

function Test-SignatureTimestamp {
    # Whether the file's signature carries a time stamp (its chain is not judged here).
    param([Parameter(Mandatory)][string]$Path)
    $report = @(& osslsigncode verify -in $Path 2>&1 | ForEach-Object { [string]$_ })
    return [bool]($report -match '^\s*Timestamp time:')
}

$ForeignFeedText = 'Het Brivanta-installatiepakket hoort niet bij deze omgeving.'

function Get-PublisherFinding {
    # For a refused publisher: whom the intact signature names, and whom the setup expects.
    param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][string]$Id)
    $signature = Get-FileSignature -Path $Path
    if ($signature.Status -ne 'Valid' -or $null -eq $signature.SignerCertificate) { return '' }
    $found = @(Get-OrganisationNames -Name $signature.SignerCertificate.SubjectName)
    $organisation = if ($found.Count -gt 0) { "organisation '" + ($found -join "', '") + "'" } else { 'no organisation (O=)' }
    return (" Publisher found: '$($signature.SignerCertificate.Subject)', $organisation; expected the organisation " +
        ((Get-PublisherNames -Id $Id) -join ' or ') + '.')
}

function Get-ChainVerdict {
    # The signature's certificate chain judged up to the roots of --trust, and its time stamp's chain,
    # the way Windows judges them: Cause is $null when trusted.
    param([Parameter(Mandatory)][string]$Path)
    $report = @(& osslsigncode verify -CAfile $Trust -TSA-CAfile $Trust -in $Path 2>&1 | ForEach-Object { [string]$_ })
    $time = $report | Where-Object { $_ -match '^\s*Timestamp time:' } | Select-Object -First 1
    $stamp = if ($time) { 'time-stamped ' + ($time -split ':', 2)[1].Trim() } else { 'no time stamp (valid only while the signing certificate is)' }
    if ($LASTEXITCODE -eq 0 -and ($report -match 'Signature verification: ok')) { return [pscustomobject]@{ Cause = $null; Timestamp = $stamp } }
    $errors = @($report | Where-Object { $_ -match 'Error:|error:' } | ForEach-Object { ($_ -replace '^.*?[Ee]rror:\s*', '').Trim() } | Select-Object -Unique -First 2)
    return [pscustomobject]@{ Cause = "not trusted up to the roots in --trust $Trust ($($errors -join '; '))"; Timestamp = $stamp }
}

function Get-TrustText {
    if ($Trust) {
        return ("Trust: every vendor signature's certificate chain and time stamp were judged up to the roots in --trust $Trust, " +
            'besides its integrity and publisher.')
    }
    return ('Trust: not judged. Signatures were checked intact (the file''s digest matches its signature), signed by the ' +
        'accepted publisher''s organisation, and time-stamped or made with a certificate valid today, only; give --trust ROOTS.pem ' +
        'to judge each chain up to those roots as Windows does.')
}

function Get-FeedDifference {
    # Which field of a feed the setup refuses as another environment's, and how it differs.
    param([Parameter(Mandatory)][string]$Path)
    try { $feed = ConvertFrom-Json -InputObject ([IO.File]::ReadAllText($Path)) }
    catch { return 'the feed is unreadable' }
    $schema = $feed.PSObject.Properties['schema']
    if ($null -eq $schema -or -not (Test-JsonNumber -Value $schema.Value) -or $schema.Value -ne 1) {
        return "field 'schema' is '$(if ($schema) { $schema.Value })', this setup reads schema 1"
    }
    $origin = $feed.PSObject.Properties['origin']
    if ($null -eq $origin -or $origin.Value -isnot [string] -or -not [string]::Equals($origin.Value, $Config.origin, [StringComparison]::OrdinalIgnoreCase)) {
        return "field 'origin' is '$(if ($origin) { $origin.Value })', this environment's origin is $($Config.origin)"
    }
    $file = $feed.PSObject.Properties['file']
    return "field 'file' is '$(if ($file) { $file.Value })', which does not match this environment's $(Get-FeedFilePattern)"
}

function Get-RuleText {
    # What the setup expects of an entry, for a refusal the maintainer can act on.
    param([Parameter(Mandatory)][string]$Id)
    return ("expected: an https address on port 443 (for anydesk and the print app on the origin's host), " +
        "1000 bytes to 600 MiB, a file name ending .exe or .msi, and an intact Authenticode signature by " +
        ((Get-PublisherNames -Id $Id) -join ' or '))
}

function Invoke-EntryCheck {
    # The setup's checks of one catalog entry against a measured file (or none for an entry the kit
    # does not measure); the first refusal ends the deployment with the setup's own message.
    param([Parameter(Mandatory)][string]$Name, [Parameter(Mandatory)][string]$Source, [Parameter(Mandatory)]$Package, $Measured)
    $done = @()
    $step = 'record rule (address, name, size)'
    try {
        Assert-Package -Package $Package
        $done += 'record rule ok'
        if ($null -ne $Measured) {
            $step = 'size and SHA-256'
            if (-not (Test-PackageFile -Path $Measured.Path -Package $Package)) {
                throw 'the measured file changed while it was checked'
            }
            $done += 'file test ok'
            $step = 'Authenticode signature'
            Assert-VendorSignature -Path $Measured.Path -Id $Package.id
            $done += 'signature intact, publisher accepted'
        }
    }
    catch {
        $found = if ($null -ne $Measured -and $step -eq 'Authenticode signature') { Get-PublisherFinding -Path $Measured.Path -Id $Package.id } else { '' }
        throw "$Name ($Source, $($Package.url)): $step refused, the setup says: $($_.Exception.Message)$found ($(Get-RuleText -Id $Package.id))"
    }
    if ($null -ne $Measured -and $Trust) {
        $verdict = Get-ChainVerdict -Path $Measured.Path
        if ($null -ne $verdict.Cause) { throw "$Name ($Source, $($Package.url)): certificate chain refused: $($verdict.Cause)" }
        $done += "chain trusted up to the --trust roots, $($verdict.Timestamp)"
    }
    return ($done -join ', ')
}

function Test-FeedOffline {
    # The setup's own feed reading and rules, with the download replaced by the local document.
    param([Parameter(Mandatory)][string]$OfflineFeed)
    $WorkRoot = Join-Path $Work 'feed-check'
    $null = New-Item -ItemType Directory -Path $WorkRoot -Force
    # Found through the caller's scopes, so the name must be one the setup's functions do not use.
    function Get-Download { param($Url, $Path, $Brivanta) Copy-Item -LiteralPath $OfflineFeed -Destination $Path }
    return Get-BrivantaPackage
}

function Get-EnvironmentNames {
    return [ordered]@{
        'work root'        = Get-WorkRootPath -LocalAppData '%LOCALAPPDATA%'
        'lock'             = Get-SetupLockName
        'RunOnce value'    = Get-ResumeValueName
        'feed file name'   = Get-FeedFilePattern
        'shortcut'         = Get-ShortcutName
        'print app folder' = '%LOCALAPPDATA%\' + $Config.appId
        'window title'     = Get-WindowTitle
    }
}

# --- Actions ------------------------------------------------------------------------------------

function Get-FileKind {
    # What a path names once its links are followed: File, Directory, NamedPipe, CharacterDevice, ...,
    # SymbolicLink for a link that leads nowhere, $null for nothing. Nothing is opened.
    param([Parameter(Mandatory)][string]$Path)
    $item = Get-Item -LiteralPath $Path -Force -ErrorAction SilentlyContinue
    if ($null -eq $item) { return $null }
    if ($item.UnixStat.ItemType -eq 'SymbolicLink') {
        $target = $item.ResolveLinkTarget($true)
        if ($null -eq $target -or -not $target.Exists) { return 'SymbolicLink' }
        $item = Get-Item -LiteralPath $target.FullName -Force
    }
    return [string]$item.UnixStat.ItemType
}

function Assert-RegularFile {
    # Only a regular file is read: a FIFO or a device would hang the kit, and /dev/zero never ends.
    param([Parameter(Mandatory)][string]$What, [Parameter(Mandatory)][string]$Path)
    $kind = Get-FileKind -Path $Path
    if ($null -eq $kind) { throw "$What ${Path}: no such file" }
    if ($kind -ne 'File') { throw "$What ${Path}: not a regular file; give the file itself (a device, FIFO or folder cannot be read)" }
}

$SmallFileLimit = 1MB

function Read-SmallFile {
    # A file of the kit's own (a release record, a list, a password) read whole: a regular file of at
    # most $SmallFileLimit bytes.
    param([Parameter(Mandatory)][string]$What, [Parameter(Mandatory)][string]$Path)
    Assert-RegularFile -What $What -Path $Path
    if ((Get-Item -LiteralPath $Path -Force).Length -gt $SmallFileLimit) {
        throw "$What ${Path}: larger than $($SmallFileLimit / 1MB) MiB, so not a file the kit wrote"
    }
    return , [IO.File]::ReadAllBytes($Path)
}

function Read-ReleaseFile {
    # The one reader of a release.json (a release folder's, a kept deploy/<environment>.json).
    param([Parameter(Mandatory)][string]$Path, [string]$What = 'the release')
    $bytes = Read-SmallFile -What $What -Path $Path
    try { return (ConvertFrom-Json -InputObject ([Text.UTF8Encoding]::new($false, $true).GetString($bytes)) -DateKind String) }
    catch { throw "${Path}: not a release file the kit wrote ($($_.Exception.Message))" }
}

function Invoke-Preflight {
    # Everything that can be judged before a file is measured or written, in the order a maintainer
    # fixes it; the environment's values come from the command line, else from its release file,
    # else (for the tracked script's own environment) from the tracked script.
    Test-EnvironmentSpelling -Name $Environment -Tracked $TrackedEnvironment
    Test-ReleaseFolderPlace
    $kept = $null
    if (Test-KeptRelease) {
        $kept = Read-ReleaseFile -Path $KeptRelease -What 'the kept release'
        if ([string]$kept.catalog.environment -cne $Environment) {
            throw "${KeptRelease}: holds the release of environment '$($kept.catalog.environment)', not '$Environment'"
        }
    }
    function Resolve-Value([string]$Given, [string]$Field, [string]$Option) {
        if ($Given) { return $Given }
        if ($null -ne $kept) {
            $value = switch ($Field) {
                'edgeX86' { $kept.catalog.packages.edge.x86.url } 'edgeX64' { $kept.catalog.packages.edge.x64.url }
                default { $kept.catalog.$Field }
            }
            return [string]$value
        }
        if ($Environment -ceq $TrackedEnvironment -and $Field -in @('label', 'appId')) { return [string]$TrackedCatalog.$Field }
        throw "${Option} is required for environment '$Environment': there is no release file $KeptRelease to take it from"
    }
    $values = [ordered]@{
        environment = $Environment
        origin      = Resolve-Value $Origin 'origin' '--origin'
        label       = Resolve-Value $Label 'label' '--label'
        appId       = Resolve-Value $AppId 'appId' '--app-id'
        edgeX86     = Resolve-Value $EdgeX86Url 'edgeX86' '--edge-x86'
        edgeX64     = Resolve-Value $EdgeX64Url 'edgeX64' '--edge-x64'
        releaseFile = if ($null -ne $kept) { $KeptRelease } else { '' }
    }
    Assert-KitOrigin -Value $values.origin
    Assert-KitEdgeAddress -Architecture x86 -Value $values.edgeX86
    Assert-KitEdgeAddress -Architecture x64 -Value $values.edgeX64
    Assert-KitName -Option '--label' -Value $values.label
    Assert-KitName -Option '--app-id' -Value $values.appId
    foreach ($file in @(@('--anydesk', $AnyDesk), @('--edge-x86-file', $EdgeX86File), @('--edge-x64-file', $EdgeX64File), @('--print-app', $PrintApp))) {
        if ($file[1] -and -not (Test-Path -LiteralPath $file[1] -PathType Leaf)) { throw "$($file[0]) $($file[1]): no such file" }
    }
    Assert-TrustFile
    if ($Pfx) { $values.signer = Assert-SigningCertificate -Path $Pfx -PasswordPath $PasswordFile }
    if ($Timestamp) { Assert-TimestampServer -Url $Timestamp }
    [IO.File]::WriteAllText((Join-Path $Work 'values.json'), (ConvertTo-Json -InputObject $values), [Text.UTF8Encoding]::new($false))
}

function New-FilledCatalog {
    # The tracked script's catalog with the environment's resolved names and origin.
    param([Parameter(Mandatory)]$Values)
    $catalog = Read-Catalog -Path $Script
    $catalog.environment = $Values.environment
    $catalog.label = $Values.label
    $catalog.appId = $Values.appId
    $catalog.origin = $Values.origin
    return $catalog
}

function Measure-EdgePackages {
    # Each Edge MSI measured (the local file, else its address downloaded), its platform judged, and
    # its catalog entry filled; the measurements and their sources are added to the caller's tables.
    param([Parameter(Mandatory)]$Catalog, [Parameter(Mandatory)]$Values, [Parameter(Mandatory)]$Measured, [Parameter(Mandatory)]$Sources)
    foreach ($architecture in @('x86', 'x64')) {
        $url = if ($architecture -eq 'x86') { $Values.edgeX86 } else { $Values.edgeX64 }
        $file = if ($architecture -eq 'x86') { $EdgeX86File } else { $EdgeX64File }
        $name = [string]$Catalog.packages.edge.$architecture.file
        $Sources["edge.$architecture"] = if ($file) { "--edge-$architecture-file $file" } else { "downloaded from --edge-$architecture" }
        try { $Measured["edge.$architecture"] = Receive-MeasuredFile -Url $url -File $file -Name $name }
        catch { throw "--edge-$architecture ${url}: the download failed: $((Get-DownloadFailure $_.Exception $url).Text)" }
        if (-not $file) { Assert-NotForwarded -Architecture $architecture -Url $url }
        Assert-EdgePlatform -Architecture $architecture -Path $Measured["edge.$architecture"].Path -Source $Sources["edge.$architecture"]
        $entry = $Catalog.packages.edge.$architecture
        $entry.url = $url
        $entry.sha256 = $Measured["edge.$architecture"].Sha256
        $entry.bytes = $Measured["edge.$architecture"].Bytes
    }
}

function Assert-NotForwarded {
    # The download just made reached its file through no redirect.
    param([Parameter(Mandatory)][string]$Architecture, [Parameter(Mandatory)][string]$Url)
    if ($script:DownloadTrail.Count -gt 1) {
        throw ("--edge-$Architecture ${Url}: forwards to $($script:DownloadTrail[-1]); the catalog pins the file's digest, so it " +
            'needs the address that serves the file itself, which a forwarding address does not keep: give that address')
    }
}

function Compare-EdgeAddresses {
    # Each Edge file given locally against what its address serves now, when the address can be
    # reached; returns the notes for the summary. An address that answers with another file, or
    # with no file, is refused: the setup would download exactly that.
    param([Parameter(Mandatory)]$Measured)
    $notes = @()
    foreach ($architecture in @('x86', 'x64')) {
        $file = if ($architecture -eq 'x86') { $EdgeX86File } else { $EdgeX64File }
        if (-not $file) { continue }
        $url = [string]$Config.packages.edge.$architecture.url
        $served = Join-Path $Work "served-edge-$architecture.msi"
        try { Get-DownloadShown -Url $url -Path $served }
        catch {
            $failure = (Get-DownloadFailure $_.Exception $url).Text
            if (Test-AnsweredFailure -Exception $_.Exception) {
                throw "--edge-$architecture ${url}: does not serve --edge-$architecture-file ${file}: $failure"
            }
            $warning = ("--edge-$architecture ${url} could not be reached ($failure); --edge-$architecture-file $file was not " +
                "compared with what the address serves: run ./deploy.sh --check --environment $($Config.environment) once it can be reached")
            Write-KitWarning -Id edge-not-compared $warning
            continue
        }
        Assert-NotForwarded -Architecture $architecture -Url $url
        $remote = Get-Measurement -Path $served
        $local = $Measured["edge.$architecture"]
        if ($remote.Sha256 -ne $local.Sha256) {
            throw ("--edge-$architecture $url serves $($remote.Bytes) bytes, SHA-256 $($remote.Sha256), but --edge-$architecture-file " +
                "$file has $($local.Bytes) bytes, SHA-256 $($local.Sha256): the catalog would pin a file its address does not serve")
        }
        $notes += "edge.${architecture}: --edge-$architecture-file is the file its address serves (downloaded and compared now)."
    }
    return $notes
}

function Test-AnsweredFailure {
    # Whether the server was reached and answered (a status, a refused redirect), rather than the
    # network failing on the way.
    param([Parameter(Mandatory)][Exception]$Exception)
    if ($null -ne $script:RefusedRedirect) { return $true }
    for ($at = $Exception; $null -ne $at; $at = $at.InnerException) {
        if ($at -is [Net.WebException] -and $at.Status -eq [Net.WebExceptionStatus]::ProtocolError) { return $true }
    }
    return $false
}

function Write-KitWarning {
    # A warning goes to standard error at once and to the summary's end, with its id; the release is
    # built. With --strict a warning not accepted by --accept-warning is a refusal instead.
    param([Parameter(Mandatory)][string]$Id, [Parameter(Mandatory)][string]$Text)
    if ($AcceptedWarnings -ccontains $Id) {
        $Warnings.Add([pscustomobject]@{ Id = $Id; Text = $Text; Accepted = $true })
        return
    }
    if ($Strict) { throw "$Text [$Id] (--strict refuses every warning; --accept-warning $Id accepts this one)" }
    [Console]::Error.WriteLine("deploy: warning: $Text [$Id]")
    $Warnings.Add([pscustomobject]@{ Id = $Id; Text = $Text; Accepted = $false })
}

function Set-AnyDeskEntry {
    # The AnyDesk build is served from the origin under a name its digest makes unique.
    param([Parameter(Mandatory)]$Catalog, [Parameter(Mandatory)]$Origin, [Parameter(Mandatory)]$Measurement)
    $entry = $Catalog.packages.anydesk
    $entry.url = (& $Python $AppServerTool anydesk-url $Origin $Measurement.Sha256) -join ''
    $entry.sha256 = $Measurement.Sha256
    $entry.bytes = $Measurement.Bytes
}

function Get-CheckedEntries {
    # One row per catalog entry with the setup's checks of it passed (the first refusal ends the
    # deployment); $Config is the candidate's catalog as the setup parses it.
    param([Parameter(Mandatory)]$Measured, [Parameter(Mandatory)]$Sources)
    $rows = @(
        [pscustomobject]@{ Name = 'net48'; Package = $Config.packages.net48; Measured = $null }
        [pscustomobject]@{ Name = 'anydesk'; Package = $Config.packages.anydesk; Measured = $Measured.anydesk }
        [pscustomobject]@{ Name = 'edge.x86'; Package = $Config.packages.edge.x86; Measured = $Measured['edge.x86'] }
        [pscustomobject]@{ Name = 'edge.x64'; Package = $Config.packages.edge.x64; Measured = $Measured['edge.x64'] }
    )
    foreach ($row in $rows) {
        $check = Invoke-EntryCheck -Name $row.Name -Source $Sources[$row.Name] -Package $row.Package -Measured $row.Measured
        if ($null -ne $row.Measured) { $check += ' (' + (Get-SignerText -Path $row.Measured.Path) + ')' }
        else { $check += ' (published values, not measured)' }
        Add-Member -InputObject $row -NotePropertyName Check -NotePropertyValue $check
    }
    return $rows
}

function Write-PrintAppFeed {
    # updates.json for the print app in the served folder, judged by the setup's own feed rules, and
    # the app beside it; returns the feed record and the app's measurement.
    param([Parameter(Mandatory)][string]$Served)
    $app = Get-Measurement -Path $PrintApp
    $feedPath = Join-Path $Served 'updates.json'
    & $Python $AppServerTool feed $Config.origin ([IO.Path]::GetFileName($app.Path)) $app.Sha256 $app.Bytes $feedPath
    if ($LASTEXITCODE -ne 0) { throw "the update feed could not be written to $feedPath" }
    try {
        $record = Test-FeedOffline -OfflineFeed $feedPath
        if (-not (Test-PackageFile -Path $app.Path -Package $record)) { throw 'the print app changed while it was checked' }
    }
    catch {
        $text = $_.Exception.Message
        if ($text -ceq $ForeignFeedText) { $text += ' (' + (Get-FeedDifference -Path $feedPath) + ')' }
        throw ("--print-app $($app.Path): the setup refuses its feed: $text (expected: a file named " +
            "$(Get-FeedFilePattern) of 1000 bytes to 600 MiB)")
    }
    Copy-Item -LiteralPath $app.Path -Destination (Join-Path $Served $record.file)
    return [pscustomobject]@{ Record = $record; App = $app }
}

function Write-ReleaseSummary {
    # The catalog table, the notes on local measurements and the environment's names, for the maintainer.
    param([Parameter(Mandatory)][object[]]$Rows, [AllowEmptyCollection()][string[]]$Notes = @())
    $text = New-Object System.Collections.Generic.List[string]
    $text.Add('Catalog written into the launcher''s copy of the script:')
    $text.Add(('{0,-9} {1,10}  {2,-64}  {3}' -f 'entry', 'bytes', 'sha256', 'address / rule check'))
    foreach ($row in $Rows) {
        $text.Add(('{0,-9} {1,10}  {2,-64}  {3}' -f $row.Name, $row.Package.bytes, $row.Package.sha256, $row.Package.url))
        $text.Add(('{0,-9} {1,10}  {2,-64}  {3}' -f '', '', '', $row.Check))
    }
    foreach ($note in $Notes) { $text.Add($note) }
    $text.Add((Get-TrustText))
    $text.Add('')
    $text.Add("Environment '$($Config.environment)', label '$($Config.label)', appId '$($Config.appId)', origin $($Config.origin):")
    $names = Get-EnvironmentNames
    foreach ($key in $names.Keys) { $text.Add(('  {0,-17} {1}' -f $key, $names[$key])) }
    [IO.File]::WriteAllLines($Summary, $text)
}

function Write-ReleaseRecord {
    # release.json: the values used, so the release can be kept as deploy/<environment>.json and rebuilt.
    param([Parameter(Mandatory)]$Catalog, $App)
    $releaseRecord = [ordered]@{
        kind     = 'brivanta-release'
        catalog  = $Catalog
        printApp = if ($null -ne $App) { [ordered]@{ file = [IO.Path]::GetFileName($App.Path); sha256 = $App.Sha256; bytes = $App.Bytes } } else { $null }
    }
    [IO.File]::WriteAllText($Release, (ConvertTo-Json -InputObject $releaseRecord -Depth 10) + "`n", [Text.UTF8Encoding]::new($false))
}

function Invoke-Prepare {
    $values = Get-Content -Raw -LiteralPath (Join-Path $Work 'values.json') | ConvertFrom-Json
    # Every download the kit makes goes out as the setup's do: TLS 1.2 only.
    Set-SecureProtocol
    $catalog = New-FilledCatalog -Values $values
    $anydeskFile = Get-Measurement -Path $AnyDesk
    $measured = [ordered]@{ anydesk = $anydeskFile }
    $sources = [ordered]@{ anydesk = "--anydesk $AnyDesk"; net48 = 'published values' }
    Measure-EdgePackages -Catalog $catalog -Values $values -Measured $measured -Sources $sources
    Set-AnyDeskEntry -Catalog $catalog -Origin $values.origin -Measurement $anydeskFile
    Write-CatalogScript -Source $Script -Target $Candidate -Catalog $catalog

    # From here on, the candidate's catalog as the setup itself parses it (ConvertFrom-Json, texts kept
    # as texts as on Windows PowerShell 5.1); the functions are the same, so they are not loaded again.
    $script:Config = Read-Catalog -Path $Candidate
    $rows = Get-CheckedEntries -Measured $measured -Sources $sources
    $notes = @(Compare-EdgeAddresses -Measured $measured)

    $served = Join-Path $Upload $AppPath.Trim('/')
    $null = New-Item -ItemType Directory -Path $served -Force
    Copy-Item -LiteralPath $anydeskFile.Path -Destination (Join-Path $served ([Uri]$Config.packages.anydesk.url).Segments[-1])
    $app = $null
    if ($PrintApp) {
        $feed = Write-PrintAppFeed -Served $served
        $app = $feed.App
        $rows += [pscustomobject]@{
            Name = 'brivanta'; Package = $feed.Record; Check = 'feed rules ok, file test ok (updates.json written)'
        }
    }
    Write-ReleaseSummary -Rows $rows -Notes $notes
    Write-ReleaseRecord -Catalog $catalog -App $app
}

function Get-LauncherSigner {
    # The signed exe's own signature, judged the way the catalog's vendor files are.
    param([Parameter(Mandatory)][string]$Path)
    $signature = Get-FileSignature -Path $Path
    if ($signature.Status -ne 'Valid') { throw "the signature of $Path is not intact ($($signature.Status))" }
    return ('intact, signer ' + $signature.SignerCertificate.Subject)
}

# --check's exit code per class of failure; when several classes fail, the first in this order.
$CheckClasses = [ordered]@{ unreachable = 3; tls = 4; content = 5 }

function Write-CheckLine {
    # One line per check: "ok"/"FAILED", the entry and the text; with --json one JSON object a line.
    param([bool]$Ok, [string]$Subject, [string]$Text, [string]$Class = 'content')
    $script:CheckCount++
    if (-not $Ok) { $script:CheckFailures += $Class }
    if ($Json) {
        $line = [ordered]@{ entry = $Subject; ok = $Ok; class = $(if ($Ok) { $null } else { $Class }); text = $Text }
        Write-Output (ConvertTo-Json -InputObject $line -Compress)
        return
    }
    Write-Output (('{0,-6} {1,-9} {2}' -f $(if ($Ok) { 'ok' } else { 'FAILED' }), $Subject, $Text))
}

function Invoke-RemoteEntryCheck {
    # Download, size and digest, signature: each its own line; a step runs only after the one before passed.
    param([Parameter(Mandatory)][string]$Name, [Parameter(Mandatory)]$Package)
    $path = Join-Path $Work ([string]$Package.file)
    try { Assert-Package -Package $Package }
    catch { Write-CheckLine $false $Name ('record rule: ' + $_.Exception.Message); return }
    $sameOrigin = Test-SameOriginPackage -Id $Package.id
    try { Get-DownloadShown -Url $Package.url -Path $path -Brivanta $sameOrigin }
    catch {
        $failure = Get-DownloadFailure $_.Exception $Package.url
        Write-CheckLine $false $Name ("download $($Package.url): " + $failure.Text) $failure.Class
        return
    }
    Write-CheckLine $true $Name "download $($Package.url)"
    if (-not (Test-PackageFile -Path $path -Package $Package)) {
        $got = Get-Measurement -Path $path
        Write-CheckLine $false $Name "size and SHA-256: served $($got.Bytes) bytes, $($got.Sha256); catalog $($Package.bytes) bytes, $($Package.sha256)"
        return
    }
    Write-CheckLine $true $Name "size $($Package.bytes) and SHA-256 $($Package.sha256)"
    if ($Package.id -eq 'brivanta') { return }
    try { Assert-VendorSignature -Path $path -Id $Package.id }
    catch { Write-CheckLine $false $Name ('signature: ' + $_.Exception.Message + (Get-PublisherFinding -Path $path -Id $Package.id)); return }
    # What a deploy only warns of fails here: the served build is what Windows judges at the print computer.
    $certificate = (Get-FileSignature -Path $path).SignerCertificate
    $fault = Get-SignatureTimeFault -Path $path -Certificate $certificate
    if ($null -ne $fault) { Write-CheckLine $false $Name ('signature: ' + $fault); return }
    Write-CheckLine $true $Name ('signature intact, accepted publisher: ' + $certificate.Subject)
    if ($Trust) {
        $verdict = Get-ChainVerdict -Path $path
        if ($null -eq $verdict.Cause) { Write-CheckLine $true $Name "chain trusted up to the --trust roots, $($verdict.Timestamp)" }
        else { Write-CheckLine $false $Name "chain: $($verdict.Cause)" tls }
    }
}

function Invoke-ReleaseComparison {
    # Every file of the local upload tree must be what the server serves at its path: a server still
    # serving the last release's feed or files passes the rules but ships the old release.
    $root = (Resolve-Path -LiteralPath $Upload).ProviderPath
    foreach ($file in @(Get-ChildItem -LiteralPath $root -Recurse -File | Sort-Object FullName)) {
        $relative = $file.FullName.Substring($root.Length).TrimStart('/').Replace('\', '/')
        $url = $Config.origin + '/' + $relative
        $served = Join-Path $Work ('served-' + [Guid]::NewGuid().ToString('N'))
        try { Get-Download -Url $url -Path $served -Brivanta $true }
        catch {
            $failure = Get-DownloadFailure $_.Exception $url
            Write-CheckLine $false 'release' "${relative}: not served at ${url}: $($failure.Text)" $failure.Class
            continue
        }
        $local = Get-Measurement -Path $file.FullName
        $remote = Get-Measurement -Path $served
        if ($local.Sha256 -ne $remote.Sha256) {
            Write-CheckLine $false 'release' ("${relative}: stale, the server serves $($remote.Bytes) bytes $($remote.Sha256), " +
                "the local release has $($local.Bytes) bytes $($local.Sha256); upload it again")
        }
        else { Write-CheckLine $true 'release' "${relative}: served as in the local release" }
    }
}

function Invoke-Check {
    # $Record: the release to check against ($null: the tracked script's catalog, already loaded).
    param($Record)
    $script:CheckCount = 0; $script:CheckFailures = @()
    Assert-TrustFile
    if ($null -ne $Record) { $script:Config = $Record.catalog }
    # Every request as the setup makes it: TLS 1.2 only.
    Set-SecureProtocol
    Enable-DownloadWatch
    $from = if ($Release) { "the release $Release" } else { "the catalog of $Script (no local release found)" }
    Write-CheckText "Checking environment '$($Config.environment)' at $($Config.origin) against ${from}:"
    Invoke-RemoteEntryCheck -Name 'net48' -Package $Config.packages.net48
    Invoke-RemoteEntryCheck -Name 'anydesk' -Package $Config.packages.anydesk
    Invoke-RemoteEntryCheck -Name 'edge.x86' -Package $Config.packages.edge.x86
    Invoke-RemoteEntryCheck -Name 'edge.x64' -Package $Config.packages.edge.x64
    $WorkRoot = $Work
    $feedUrl = $Config.origin + $AppPath + 'updates.json'
    try {
        $record = Get-BrivantaPackage
        Write-CheckLine $true 'feed' "$feedUrl over TLS 1.2, feed rules passed: $($record.file)"
        Invoke-RemoteEntryCheck -Name 'brivanta' -Package $record
    }
    catch {
        $failure = Get-DownloadFailure $_.Exception $feedUrl
        $text = $failure.Text
        if ($text -ceq $ForeignFeedText) { $text += ' (' + (Get-FeedDifference -Path (Join-Path $Work 'updates.json')) + ')' }
        Write-CheckLine $false 'feed' ("${feedUrl}: " + $text) $failure.Class
    }
    if ($Upload -and (Test-Path -LiteralPath $Upload -PathType Container)) { Invoke-ReleaseComparison }
    Write-CheckText (Get-TrustText)
    Write-CheckText "$($script:CheckCount - $script:CheckFailures.Count) of $($script:CheckCount) checks passed."
}

function Get-CheckExitCode {
    foreach ($class in $CheckClasses.Keys) { if ($script:CheckFailures -contains $class) { return $CheckClasses[$class] } }
    return 0
}

function Write-CheckText {
    # --check's words around its lines: on standard output, or with --json on standard error, so that
    # standard output holds only the JSON lines.
    param([Parameter(Mandatory)][string]$Text)
    if ($Json) { [Console]::Error.WriteLine($Text) } else { Write-Output $Text }
}

