# The one signature answer of the form Get-AuthenticodeSignature gives, for every replacement of
# Get-FileSignature (tests, models, bench): a status and a real signer certificate with the subject
# given, so that the rule reads the subject as Windows would hand it over. No subject: no certificate.
function New-SignatureAnswer {
    param(
        [string]$Status = 'Valid',
        $Subject
    )
    $certificate = $null
    if ($null -ne $Subject) {
        $key = [Security.Cryptography.ECDsa]::Create()
        try {
            $request = [Security.Cryptography.X509Certificates.CertificateRequest]::new($Subject, $key, [Security.Cryptography.HashAlgorithmName]::SHA256)
            $certificate = $request.CreateSelfSigned([DateTimeOffset]::UtcNow.AddDays(-1), [DateTimeOffset]::UtcNow.AddDays(1))
        }
        finally { $key.Dispose() }
    }
    return [pscustomobject]@{ Status = $Status; SignerCertificate = $certificate }
}
