# The window side's clearing of an earlier answer, run in a process that cannot answer a prompt
# (start it with -NonInteractive), under Windows PowerShell 5.1's Remove-Item. Writes the raised
# message, or "", into <Records>/outcome.txt and "started" beside it when a worker would start; the
# work root is <Records>/work.
param([Parameter(Mandatory)][string]$Records)
$ErrorActionPreference = 'Stop'

& {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    $script:WorkRoot = Join-Path $Records 'work'

    function Remove-Item {
        # Windows PowerShell 5.1 takes a junction for a folder, and asks before it removes a folder
        # with children unless -Recurse is given; without a console the question fails (here) or
        # waits for ever (in a window). PowerShell 7 removes the link without asking.
        [CmdletBinding()]
        param([string]$LiteralPath, [switch]$Force, [switch]$Recurse)
        $item = Get-Item -LiteralPath $LiteralPath -Force -ErrorAction SilentlyContinue
        if ($null -ne $item -and $item.PSIsContainer -and -not $Recurse -and
            @(Get-ChildItem -LiteralPath $LiteralPath -Force).Count -gt 0) {
            $question = 'The item at ' + $LiteralPath + ' has children and the Recurse parameter was not specified. Continue?'
            $null = $Host.UI.PromptForChoice('Confirm', $question, [Management.Automation.Host.ChoiceDescription[]]@('&Yes', '&No'), 0)
        }
        Microsoft.PowerShell.Management\Remove-Item @PSBoundParameters
    }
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
