# Get-AuthenticodeSignature for the road's prefix: Windows' own verification, made by the real command
# in a PowerShell process of its own. Under Wine the real command leaves the checked file open until
# its process ends, so in the setup window's process a checked package could never be deleted (the
# completed setup empties the package cache); on Windows the check leaves nothing open.
# Found before PowerShell's own module of this name, as the runtime's CIM stand-in is.
Set-StrictMode -Version 2

function Get-AuthenticodeSignature {
    [CmdletBinding()]
    param([Parameter(Mandatory)][string]$LiteralPath)
    $ErrorActionPreference = 'Stop'
    $answer = [IO.Path]::GetTempFileName()
    try {
        $module = Join-Path $PSHOME 'Modules\Microsoft.PowerShell.Security\Microsoft.PowerShell.Security.psd1'
        $check = @(
            ('Import-Module -Name ''{0}''' -f $module.Replace("'", "''"))
            ('$s = Get-AuthenticodeSignature -LiteralPath ''{0}''' -f $LiteralPath.Replace("'", "''"))
            '$c = $null; if ($s.SignerCertificate) { $c = [Convert]::ToBase64String($s.SignerCertificate.RawData) }'
            ('[IO.File]::WriteAllText(''{0}'', (ConvertTo-Json -Compress @{{ status = [string]$s.Status; signer = $c }}))' -f $answer)
        ) -join "`n"
        $start = New-Object Diagnostics.ProcessStartInfo
        $start.FileName = Join-Path $PSHOME 'powershell.exe'
        $start.Arguments = '-NoProfile -NonInteractive -EncodedCommand ' + [Convert]::ToBase64String([Text.Encoding]::Unicode.GetBytes($check))
        $start.UseShellExecute = $false
        $start.CreateNoWindow = $true
        $process = [Diagnostics.Process]::Start($start)
        if (-not $process.WaitForExit(60000)) { $process.Kill(); throw 'Authenticode stand-in: no answer within 60 s' }
        $result = [IO.File]::ReadAllText($answer) | ConvertFrom-Json
    }
    finally {
        Remove-Item -LiteralPath $answer -Force -ErrorAction SilentlyContinue
    }
    $signer = $null
    if ($result.signer) {
        $signer = New-Object Security.Cryptography.X509Certificates.X509Certificate2(, [Convert]::FromBase64String($result.signer))
    }
    return [pscustomobject]@{ Status = $result.status; SignerCertificate = $signer; Path = $LiteralPath }
}

Export-ModuleMember -Function Get-AuthenticodeSignature
