# Windows PowerShell 5.1 on .NET Framework 4.8 and Windows, where they answer otherwise than PowerShell 7 on
# Linux: the commands the setup script's Windows seams call, shadowed by functions of the same name, and the
# seams whose .NET calls cannot be shadowed. The pester suite hands this file to Invoke-Tests.ps1 -ScriptProfile,
# and the loader (tooling/SetupScript.ps1) dot-sources it after the script's functions, so every test file
# and every process a test starts meets these answers without asking for them. Each model differs from the
# real command only where 5.1 or Windows does; docs/testing.md lists the behaviours and their sources.

# Windows PowerShell's ANSI code page on a Dutch or other Western European Windows.
function Get-AnsiEncoding {
    return [Text.Encoding]::GetEncoding(1252)
}

# Windows' sharing rules, which Linux does not enforce, for the calls below: a test says that another
# program (a virus scanner, an indexer) holds a file and which sharing it grants (Add-WindowsFileHolder).
class WindowsFileSharing {
    static [hashtable] $Holders = @{}

    static [void] AssertOpen([string]$Path, [IO.FileShare]$Needed) {
        $share = [WindowsFileSharing]::Holders[[IO.Path]::GetFullPath($Path)]
        if ($null -ne $share -and ($share -band $Needed) -ne $Needed) {
            throw [IO.IOException]::new("The process cannot access the file '$Path' because it is being used by another process.", -2147024864)
        }
    }

    # 5.1's LinkType getter opens the file for reading; member access reads its failure as no link.
    static [string] GetLinkType([psobject]$Instance) {
        [WindowsFileSharing]::AssertOpen($Instance.FullName, [IO.FileShare]::Read)
        return [Microsoft.PowerShell.Commands.InternalSymbolicLinkLinkCodeMethods]::GetLinkType($Instance)
    }
}
[WindowsFileSharing]::Holders.Clear()
Update-TypeData -TypeName System.IO.FileInfo -MemberType CodeProperty -MemberName LinkType -Value ([WindowsFileSharing].GetMethod('GetLinkType')) -Force

function Add-WindowsFileHolder {
    # Another program holds the file open until Clear-WindowsFileHolders, sharing only -Share with others.
    param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][IO.FileShare]$Share)
    [WindowsFileSharing]::Holders[[IO.Path]::GetFullPath($Path)] = $Share
}

function Clear-WindowsFileHolders {
    [WindowsFileSharing]::Holders.Clear()
}

# ReplaceFile refuses a read-only target and one that a holder keeps from being deleted (or read);
# Linux's rename takes both.
$WindowsSeamMoveReplacingFile = ${function:Move-ReplacingFile}
function Move-ReplacingFile {
    param(
        [Parameter(Mandatory)][string]$Source,
        [Parameter(Mandatory)][string]$Destination
    )
    if ([IO.File]::Exists($Destination)) {
        if (([IO.File]::GetAttributes($Destination) -band [IO.FileAttributes]::ReadOnly) -ne 0) {
            throw [UnauthorizedAccessException]::new("Access to the path '$Destination' is denied.")
        }
        [WindowsFileSharing]::AssertOpen($Destination, ([IO.FileShare]::Read -bor [IO.FileShare]::Delete))
    }
    & $WindowsSeamMoveReplacingFile -Source $Source -Destination $Destination
}

function Resolve-WindowsWorkingFolder {
    # 5.1 reads the working folder, and without one the current location, as a wildcard pattern
    # (PathUtils.ResolveFilePath): a pattern that is not valid, or that matches no folder or more than
    # one, stops the start; one match is taken whatever its name; a missing folder without pattern
    # characters is left as it stands.
    param([Parameter(Mandatory)][string]$Pattern)
    try {
        $found = @($ExecutionContext.SessionState.Path.GetResolvedProviderPathFromPSPath($Pattern, [ref]$null))
    }
    catch [Management.Automation.ItemNotFoundException] {
        return $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($Pattern)
    }
    if ($found.Count -gt 1) {
        throw 'Cannot perform operation because the path resolved to more than one file. This command cannot operate on multiple files.'
    }
    if ($found.Count -eq 0) {
        throw ('Cannot perform operation because the wildcard path ' + $Pattern + ' did not resolve to a file.')
    }
    return $found[0]
}

# Linux has no verbs: a RunAs start goes on as after an accepted elevation prompt, as a plain start.
# (A script whose start takes no verb is left as it is.)
$WindowsSeamStartFileProcess = ${function:Start-FileProcess}
$WindowsSeamCommand = Get-Command -Name Start-FileProcess -CommandType Function -ErrorAction Ignore
if ($null -ne $WindowsSeamCommand -and $WindowsSeamCommand.Parameters.ContainsKey('Verb')) {
    function Start-FileProcess {
        param(
            [Parameter(Mandatory)][string]$FilePath,
            [AllowEmptyString()][string]$ArgumentList = '',
            [AllowEmptyString()][string]$Verb = '',
            [switch]$Wait
        )
        & $WindowsSeamStartFileProcess -FilePath $FilePath -ArgumentList $ArgumentList -Wait:$Wait
    }
}

# The window runs in the launcher's temporary folder, and %TEMP% may hold "[" (a renamed profile, a custom
# TMP): the test files run from such a folder, so a start that leaves its working folder to the current
# location fails in every test that reaches it. The processes a test starts keep the folder it gives them.
# The runner makes the folder and removes it after the run.
if ($env:SETUP_SCRIPT_PROFILE_RUNNER -eq $PID) {
    Set-Location -LiteralPath $env:SETUP_SCRIPT_PROFILE_LOCATION
}

function Start-Process {
    # Linux has no verbs and no window styles: a RunAs start goes on as after an accepted elevation prompt.
    [CmdletBinding(DefaultParameterSetName = 'Default')]
    param(
        [Parameter(Mandatory, Position = 0)][Alias('PSPath', 'Path')][string]$FilePath,
        [Parameter(Position = 1)][Alias('Args')][string[]]$ArgumentList,
        [pscredential]$Credential,
        [string]$WorkingDirectory,
        [switch]$LoadUserProfile,
        [switch]$NoNewWindow,
        [switch]$PassThru,
        [string]$RedirectStandardError,
        [string]$RedirectStandardInput,
        [string]$RedirectStandardOutput,
        [string]$Verb,
        [Diagnostics.ProcessWindowStyle]$WindowStyle,
        [switch]$Wait,
        [switch]$UseNewEnvironment
    )
    $pattern = $WorkingDirectory
    if (-not $PSBoundParameters.ContainsKey('WorkingDirectory')) {
        $pattern = $ExecutionContext.SessionState.Path.CurrentFileSystemLocation.Path
    }
    $folder = Resolve-WindowsWorkingFolder -Pattern $pattern
    $start = @{} + $PSBoundParameters
    $start.Remove('Verb')
    $start.Remove('WindowStyle')
    $start.WorkingDirectory = [Management.Automation.WildcardPattern]::Escape($folder)
    Microsoft.PowerShell.Management\Start-Process @start
}

function Remove-Item {
    # 5.1 takes a junction or directory link for a folder: with children and without -Recurse it asks,
    # which in a window without a console waits for ever and under -NonInteractive fails; with -Recurse
    # it empties the folder the link points to before it removes the link.
    [CmdletBinding(DefaultParameterSetName = 'Path')]
    param(
        [Parameter(ParameterSetName = 'Path', Mandatory, Position = 0, ValueFromPipeline, ValueFromPipelineByPropertyName)]
        [string[]]$Path,
        [Parameter(ParameterSetName = 'LiteralPath', Mandatory, ValueFromPipelineByPropertyName)][Alias('PSPath', 'LP')]
        [string[]]$LiteralPath,
        [string]$Filter,
        [string[]]$Include,
        [string[]]$Exclude,
        [switch]$Recurse,
        [switch]$Force
    )
    process {
        $targets = if ($PSCmdlet.ParameterSetName -eq 'LiteralPath') { $LiteralPath } else {
            @(Resolve-Path -Path $Path -ErrorAction SilentlyContinue | ForEach-Object { $_.ProviderPath })
        }
        foreach ($target in $targets) {
            $item = Microsoft.PowerShell.Management\Get-Item -LiteralPath $target -Force -ErrorAction SilentlyContinue
            if ($null -eq $item -or -not $item.PSIsContainer -or -not $item.LinkType) { continue }
            $children = @(Get-ChildItem -LiteralPath $target -Force)
            if ($children.Count -eq 0) { continue }
            if (-not $Recurse) {
                $question = 'The item at ' + $target + ' has children and the Recurse parameter was not specified. ' +
                    'If you continue, all children will be removed with the item. Are you sure you want to continue?'
                # The Pester host could only wait for an answer, as the window does: it fails instead.
                $nonInteractive = @([Environment]::GetCommandLineArgs() | Where-Object { $_ -like '-noni*' }).Count -gt 0
                if (-not $nonInteractive) { throw ('Windows PowerShell 5.1 asks, and nobody can answer: ' + $question) }
                if (-not $PSCmdlet.ShouldContinue($question, 'Confirm')) { return }
            }
            foreach ($child in $children) {
                Microsoft.PowerShell.Management\Remove-Item -LiteralPath $child.FullName -Recurse -Force
            }
        }
        Microsoft.PowerShell.Management\Remove-Item @PSBoundParameters
    }
}

function Test-WindowsJsonText {
    # What .NET Framework's JavaScriptSerializer refuses and PowerShell 7's reader passes over: a NUL
    # outside a string, such as the zeros a power loss leaves ("Invalid JSON primitive: .").
    # It takes strings in double and in single quotes.
    param([AllowEmptyString()][string]$Text)
    $quote = $null
    $escaped = $false
    foreach ($character in $Text.ToCharArray()) {
        if ($null -ne $quote) {
            if ($escaped) { $escaped = $false }
            elseif ($character -eq '\') { $escaped = $true }
            elseif ($character -eq $quote) { $quote = $null }
        }
        elseif ($character -eq '"' -or $character -eq "'") { $quote = $character }
        elseif ($character -eq [char]0) { return $false }
    }
    return $true
}

function ConvertFrom-Json {
    # 5.1 writes a list as one object, so a one-element list stays a list, and leaves text that looks
    # like a date as text.
    [CmdletBinding()]
    param([Parameter(Mandatory, Position = 0, ValueFromPipeline)][AllowEmptyString()][string]$InputObject)
    begin { $texts = New-Object System.Collections.Generic.List[string] }
    process { $texts.Add($InputObject) }
    end {
        foreach ($text in $texts) {
            if (-not (Test-WindowsJsonText -Text $text)) {
                $refusal = New-Object System.ArgumentException('Invalid JSON primitive: .')
                $PSCmdlet.ThrowTerminatingError((New-Object Management.Automation.ErrorRecord($refusal, 'System.ArgumentException,Microsoft.PowerShell.Commands.ConvertFromJsonCommand', 'NotSpecified', $text)))
            }
        }
        $texts | Microsoft.PowerShell.Utility\ConvertFrom-Json -NoEnumerate -DateKind String
    }
}
