# Loads a setup script's catalog, script-wide variables and functions into the caller's scope through
# the shared loader (tooling/SetupScript.ps1), without its top level, so the kit judges values with the
# very rules the setup applies. Dot-source it with $SetupRulesPath naming the script:
#   $SetupRulesPath = 'setup-script/Installeren.ps1'; . deploy/SetupRules.ps1
# The few functions that touch Windows are replaced with Linux equivalents at the end.

. (Join-Path $PSScriptRoot '../tooling/SetupScript.ps1') -SetupScriptPath $SetupRulesPath

function Invoke-WindowMessages { }

function Get-SignatureDigests {
    # The file's own Authenticode digest and the one its signature holds, as osslsigncode reports them:
    # "message digest" for programs, "DigitalSignature" for MSI files (whose report also carries a
    # "Calculated message digest" of something else, so the pair is chosen by its "Current" line).
    param([Parameter(Mandatory)][string]$Path)
    $report = @(& osslsigncode verify -in $Path 2>&1 | ForEach-Object { [string]$_ })
    foreach ($kind in @('message digest', 'DigitalSignature')) {
        $current = $report | Where-Object { $_ -match "^\s*Current $kind\s*:" } | Select-Object -First 1
        $calculated = $report | Where-Object { $_ -match "^\s*Calculated $kind\s*:" } | Select-Object -First 1
        if ($null -eq $current -or $null -eq $calculated) { continue }
        return [pscustomobject]@{
            Signed     = ($current -split ':', 2)[1].Trim()
            Calculated = (($calculated -split ':', 2)[1].Trim() -split '\s+')[0]
        }
    }
    return $null
}

function Get-FileSignature {
    # Linux stand-in for Windows' Authenticode verification. "Valid" here means intact: the file's
    # digest equals the one in its signature, and the signature over that digest verifies with the
    # signer's key. Whether the chain leads to a trusted root is Windows' judgement: Linux's
    # certificate bundle lacks the code-signing roots.
    param([Parameter(Mandatory)][string]$Path)
    $unsigned = [pscustomobject]@{ Status = 'NotSigned'; SignerCertificate = $null }
    $digests = Get-SignatureDigests -Path $Path
    if ($null -eq $digests) { return $unsigned }
    if ($digests.Signed -ne $digests.Calculated) {
        return [pscustomobject]@{ Status = 'HashMismatch'; SignerCertificate = $null }
    }
    # osslsigncode writes only a file that does not exist yet.
    $extracted = Join-Path ([IO.Path]::GetTempPath()) ('signature-' + [Guid]::NewGuid().ToString('N') + '.p7')
    try {
        $null = & osslsigncode extract-signature -in $Path -out $extracted 2>&1
        if ($LASTEXITCODE -ne 0) { return $unsigned }
        $cms = New-Object System.Security.Cryptography.Pkcs.SignedCms
        $cms.Decode([IO.File]::ReadAllBytes($extracted))
        $signer = $cms.SignerInfos[0]
        try { $signer.CheckSignature($true) }
        catch { return [pscustomobject]@{ Status = 'HashMismatch'; SignerCertificate = $null } }
        return [pscustomobject]@{ Status = 'Valid'; SignerCertificate = $signer.Certificate }
    }
    finally {
        Remove-Item -LiteralPath $extracted -Force -ErrorAction SilentlyContinue
    }
}
