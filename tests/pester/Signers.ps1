# A signature answer of the form Get-AuthenticodeSignature gives, for the replacements of
# Get-FileSignature: the signer certificate's subject as text and as the decoded name.
function New-SignatureAnswer {
    param(
        [string]$Status = 'Valid',
        $Subject
    )
    $certificate = $null
    if ($null -ne $Subject) {
        $name = New-Object System.Security.Cryptography.X509Certificates.X500DistinguishedName($Subject)
        $certificate = [pscustomobject]@{ Subject = $name.Name; SubjectName = $name }
    }
    return [pscustomobject]@{ Status = $Status; SignerCertificate = $certificate }
}
