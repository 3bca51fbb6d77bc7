# The window side's clearing of an earlier answer, run in a process that cannot answer a prompt
# (start it with -NonInteractive), under the 5.1 profile's Remove-Item. Writes the raised
# message, or "", into <Records>/outcome.txt and "started" beside it when a worker would start; the
# work root is <Records>/work.
param([Parameter(Mandatory)][string]$Records)
$ErrorActionPreference = 'Stop'

& {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    $script:WorkRoot = Join-Path $Records 'work'

    function Start-ElevatedWorker {
        param([string]$FilePath, [string]$ArgumentList)
        Set-Content -LiteralPath (Join-Path $Records 'started') -Value ''
        $ended = [pscustomobject]@{}
        $ended | Add-Member -MemberType ScriptMethod -Name WaitForExit -Value { param($milliseconds) $true }
        return $ended
    }

    $message = ''
    try { $null = Invoke-ElevatedPackages -Ids 'net48' }
    catch { $message = $_.Exception.Message }
    Set-Content -LiteralPath (Join-Path $Records 'outcome.txt') -Value $message -NoNewline
}
