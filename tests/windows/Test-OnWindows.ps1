<#
.SYNOPSIS
    Checks, on a real Windows 10 or 11 computer, the behaviour of the setup script's Windows seams that
    the Linux suites can only model.

.DESCRIPTION
    Run it with the computer's own Windows PowerShell 5.1, from a checkout of this repository:

        powershell.exe -NoProfile -ExecutionPolicy Bypass -File tests\windows\Test-OnWindows.ps1

    From an elevated prompt it also makes a directory symbolic link and a volume mount point. It
    downloads and installs nothing; everything it makes lies in one new folder in the temporary
    folder, removed at the end (links as links, never what they point to).

    It prints one row per check: "confirmed", "differs" (with what Windows did), "needs a person" (with
    what to do by hand) or "not on this runtime" (the Win32 runtime of the test suites, which cannot
    make or does not mean the same). Exit code 1 when any row differs, else 0.

.PARAMETER ScriptPath
    The setup script to check; default the checkout's setup-script\Installeren.ps1.

.PARAMETER Answer
    Also write the rows as JSON into this file (for the win32 suite).

.PARAMETER RemovalsIn
    Used by the check itself: the removals in a -NonInteractive child of their own, in this folder.
#>
param(
    [string]$ScriptPath = (Join-Path $PSScriptRoot '..\..\setup-script\Installeren.ps1'),
    [string]$Answer = '',
    [string]$RemovalsIn = ''
)

. (Join-Path $PSScriptRoot '..\..\tooling\SetupScript.ps1') -SetupScriptPath $ScriptPath

# --- The removals' child ------------------------------------------------------------------------

function Get-FolderCount {
    # Entries of a folder that may be gone; -1 when it is.
    param([string]$Path)
    if (-not [IO.Directory]::Exists($Path)) { return -1 }
    return @([IO.Directory]::GetFileSystemEntries($Path)).Count
}

function Invoke-RemovalsChild {
    # The script's removals on what the parent laid out. A question under -NonInteractive fails the
    # call, which the answer then names.
    param([Parameter(Mandatory)][string]$Folder)
    $answer = [ordered]@{}
    foreach ($name in @('result.json', 'progress.json')) {
        try { Remove-WorkFile -Path (Join-Path $Folder $name); $answer[$name] = '' }
        catch { $answer[$name] = $_.Exception.Message }
    }
    $script:WorkRoot = $Folder
    try { Clear-PackageCache; $answer['cache'] = '' }
    catch { $answer['cache'] = $_.Exception.Message }
    [IO.File]::WriteAllText((Join-Path $Folder 'answer.json'), (ConvertTo-Json -InputObject ([pscustomobject]$answer) -Compress))
}

if ($RemovalsIn) {
    Invoke-RemovalsChild -Folder $RemovalsIn
    exit 0
}

# --- Rows ---------------------------------------------------------------------------------------

$Rows = New-Object System.Collections.Generic.List[object]
$OnWine = Test-Path -LiteralPath 'HKLM:\Software\Wine'
$Scratch = Join-Path ([IO.Path]::GetTempPath()) ('brivanta-check-' + [guid]::NewGuid().ToString('N'))
# The same Windows PowerShell the setup starts its worker with, also when this check runs in another host.
$PowerShellPath = Join-Path $PSHOME 'powershell.exe'

function New-Outcome {
    param(
        [Parameter(Mandatory)][ValidateSet('confirmed', 'differs', 'needs a person', 'not on this runtime')][string]$Status,
        [AllowEmptyString()][string]$Detail = ''
    )
    return [pscustomobject]@{ Status = $Status; Detail = $Detail }
}

function Get-Judgement {
    # Confirmed when nothing was found against it; else what Windows did.
    param([AllowEmptyCollection()][string[]]$Found = @())
    if ($Found.Count -eq 0) { return (New-Outcome -Status 'confirmed') }
    return (New-Outcome -Status 'differs' -Detail ($Found -join '; '))
}

function Invoke-Check {
    # A check that throws differs with the failure's text.
    param(
        [Parameter(Mandatory)][string]$Name,
        [Parameter(Mandatory)][scriptblock]$Body
    )
    try { $outcome = @(& $Body)[-1] }
    catch { $outcome = New-Outcome -Status 'differs' -Detail ('failed: ' + $_.Exception.Message) }
    $Rows.Add([pscustomobject][ordered]@{ check = $Name; status = $outcome.Status; detail = $outcome.Detail })
}

function New-Folder {
    param([Parameter(Mandatory)][string]$Path)
    $null = [IO.Directory]::CreateDirectory($Path)
    return $Path
}

function New-TextFile {
    param(
        [Parameter(Mandatory)][string]$Path,
        [AllowEmptyString()][string]$Text = 'x'
    )
    [IO.File]::WriteAllText($Path, $Text)
    return $Path
}

function Test-Elevated {
    $identity = [Security.Principal.WindowsIdentity]::GetCurrent()
    return (New-Object Security.Principal.WindowsPrincipal($identity)).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
}

function New-FolderLink {
    # A junction, a directory symbolic link or a volume mount point at Path, to Target's folder. The
    # mount point mounts Target's volume. Answers the reason when it cannot be made, else ''.
    param(
        [Parameter(Mandatory)][ValidateSet('junction', 'symbolic link', 'mount point')][string]$Kind,
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$Target
    )
    try {
        if ($Kind -eq 'junction') { $null = New-Item -ItemType Junction -Path $Path -Value $Target }
        elseif ($Kind -eq 'symbolic link') { $null = New-Item -ItemType SymbolicLink -Path $Path -Value $Target }
        else {
            $volume = ((& mountvol.exe ([IO.Path]::GetPathRoot($Target)) /L) | Out-String).Trim()
            $null = New-Folder -Path $Path
            $output = (& mountvol.exe ($Path + '\') $volume) | Out-String
            if ($LASTEXITCODE -ne 0) { return ('mountvol: ' + $output.Trim()) }
        }
    }
    catch { return $_.Exception.Message }
    return ''
}

function Remove-FolderLink {
    param([Parameter(Mandatory)][string]$Kind, [Parameter(Mandatory)][string]$Path)
    if ($Kind -eq 'mount point' -and [IO.Directory]::Exists($Path)) { $null = & mountvol.exe ($Path + '\') /D }
}

function Remove-ScratchTree {
    # Depth first, a link removed as a link and never entered: a mount point left behind would
    # otherwise lead into a whole volume. The script's own removal of one entry waits out a virus
    # scanner that still holds a copied program for a moment.
    param([Parameter(Mandatory)][string]$Path)
    $attributes = [IO.File]::GetAttributes($Path)
    if (($attributes -band [IO.FileAttributes]::ReadOnly) -ne 0) {
        [IO.File]::SetAttributes($Path, ($attributes -bxor [IO.FileAttributes]::ReadOnly))
    }
    $isFolder = ($attributes -band [IO.FileAttributes]::Directory) -ne 0
    if ($isFolder -and ($attributes -band [IO.FileAttributes]::ReparsePoint) -eq 0) {
        foreach ($entry in [IO.Directory]::GetFileSystemEntries($Path)) { Remove-ScratchTree -Path $entry }
    }
    Remove-Link -Path $Path
}

# --- Folder links at the work root and the folder above it --------------------------------------

function Test-WorkRootLink {
    # The elevated worker refuses a work root that is a link, or whose setup folder above is one, and
    # writes nothing: Convert-Path must leave the link unresolved and its attributes must say so.
    param(
        [Parameter(Mandatory)][string]$Kind,
        [Parameter(Mandatory)][ValidateSet('work root', 'folder above')][string]$Place
    )
    if ($OnWine) { return (New-Outcome -Status 'not on this runtime' -Detail 'Wine makes no junctions, symbolic links or mount points as Windows does') }
    if ($Kind -ne 'junction' -and -not (Test-Elevated)) {
        return (New-Outcome -Status 'needs a person' -Detail 'run the check again from an elevated prompt')
    }
    $base = New-Folder -Path (Join-Path $Scratch ('link-' + $Kind.Replace(' ', '-') + '-' + $Place.Replace(' ', '-')))
    $elsewhere = New-Folder -Path (Join-Path $base 'elsewhere')
    $setupFolder = Join-Path $base $WorkRootFolderName
    if ($Place -eq 'work root') {
        $null = New-Folder -Path $setupFolder
        $link = Join-Path $setupFolder 'live'
    }
    else {
        $null = New-Folder -Path (Join-Path $elsewhere 'live')
        $link = $setupFolder
    }
    $failure = New-FolderLink -Kind $Kind -Path $link -Target $elsewhere
    if ($failure) { return (New-Outcome -Status 'needs a person' -Detail ('could not make the ' + $Kind + ': ' + $failure)) }
    try {
        $workRoot = Join-Path $setupFolder 'live'
        $found = @()
        if (-not (Test-LinkPath -Path $link)) { $found += ('no reparse point at ' + $link + ': ' + [IO.File]::GetAttributes($link)) }
        if ($Kind -eq 'mount point') {
            # A mount point leads to a whole volume: the worker, as administrator, is not let near it.
            $linked = @(Get-SetupFolderPaths -WorkRoot $workRoot | Where-Object { Test-LinkPath -Path $_ })
            if ($linked.Count -eq 0) { $found += 'neither folder counts as a link' }
            return (Get-Judgement -Found $found)
        }
        $script:WorkRoot = $workRoot
        $code = Invoke-WorkerMode
        if ($code -ne 1) { $found += ('the worker ended with ' + $code) }
        $written = @([IO.Directory]::GetFiles($elsewhere, '*', [IO.SearchOption]::AllDirectories))
        if ($written.Count -gt 0) { $found += ('the worker wrote ' + ($written -join ', ')) }
        return (Get-Judgement -Found $found)
    }
    finally { Remove-FolderLink -Kind $Kind -Path $link }
}

# --- A file with two names ----------------------------------------------------------------------

function Test-TwoNames {
    # Reported as having more than one name, and removing one name leaves the other's content.
    $folder = New-Folder -Path (Join-Path $Scratch 'two-names')
    $single = New-TextFile -Path (Join-Path $folder 'single.bin')
    $first = New-TextFile -Path (Join-Path $folder 'shared.exe') -Text 'installer bytes'
    $second = Join-Path $folder 'cache-copy.exe'
    $null = New-Item -ItemType HardLink -Path $second -Value $first
    $found = @()
    if (-not (Test-HardLink -Path $second)) { $found += 'Test-HardLink answered one name for a file with two' }
    if (Test-HardLink -Path $single) { $found += 'Test-HardLink answered two names for a file with one' }
    Remove-FileInSlices -Path $second
    if ([IO.File]::Exists($second)) { $found += 'the second name is still there' }
    if ([IO.File]::ReadAllText($first) -ne 'installer bytes') { $found += ('the other name now holds "' + [IO.File]::ReadAllText($first) + '"') }
    return (Get-Judgement -Found $found)
}

# --- The one writer -----------------------------------------------------------------------------

function Get-TextFileState {
    # What a reader finds at the name afterwards, and whether the writer's temporary file stayed.
    param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][string]$Expected)
    $found = @()
    $text = [IO.File]::ReadAllText($Path)
    if ($text -ne $Expected) { $found += ('the file holds "' + $text.Trim() + '"') }
    if ([IO.File]::Exists($Path + '.tmp')) { $found += 'the .tmp file stayed' }
    return $found
}

function Open-Holder {
    # Another program's handle on the file, sharing what it shares.
    param([Parameter(Mandatory)][string]$Path, [Parameter(Mandatory)][IO.FileShare]$Share)
    return (New-Object System.IO.FileStream -ArgumentList $Path, ([IO.FileMode]::Open), ([IO.FileAccess]::Read), $Share)
}

function Test-ReplaceWithReader {
    # The window's reader shares writing and deletion: the write goes through while it reads, and
    # the reader keeps the whole earlier text.
    $path = Join-Path (New-Folder -Path (Join-Path $Scratch 'replace-reader')) 'progress.json'
    Save-FileText -Path $path -Text 'earlier'
    $reader = Open-Holder -Path $path -Share ([IO.FileShare]::ReadWrite -bor [IO.FileShare]::Delete)
    try {
        Save-FileText -Path $path -Text 'later'
        $held = (New-Object System.IO.StreamReader($reader)).ReadToEnd()
    }
    finally { $reader.Dispose() }
    $found = @(Get-TextFileState -Path $path -Expected 'later')
    if ($held -ne 'earlier') { $found += ('the reader read "' + $held + '"') }
    return (Get-Judgement -Found $found)
}

function Test-ReplaceWithBriefHolder {
    # A scanner that shares reading only, for a moment: the write waits it out. The holder leaves a
    # mark just before it lets go, so the row tells a write that waited from one that came too late
    # to meet the holder, or went through it.
    $path = Join-Path (New-Folder -Path (Join-Path $Scratch 'replace-brief')) 'progress.json'
    Save-FileText -Path $path -Text 'earlier'
    $ready = Join-Path $Scratch 'replace-brief\held'
    $released = Join-Path $Scratch 'replace-brief\released'
    $holder = [powershell]::Create()
    $null = $holder.AddScript({
            param($Path, $Ready, $Released)
            $stream = New-Object System.IO.FileStream -ArgumentList $Path, ([IO.FileMode]::Open), ([IO.FileAccess]::Read), ([IO.FileShare]::Read)
            [IO.File]::WriteAllText($Ready, '')
            Start-Sleep -Milliseconds 700
            [IO.File]::WriteAllText($Released, '')
            $stream.Dispose()
        }).AddArgument($path).AddArgument($ready).AddArgument($released)
    $running = $holder.BeginInvoke()
    $found = @()
    try {
        $clock = [Diagnostics.Stopwatch]::StartNew()
        while (-not [IO.File]::Exists($ready) -and $clock.ElapsedMilliseconds -lt 10000) { Start-Sleep -Milliseconds 10 }
        if (-not [IO.File]::Exists($ready)) { throw 'the holder did not open the file' }
        if ([IO.File]::Exists($released)) { $found += 'the holder let go before the write came, so nothing was judged (run the check again)' }
        $clock.Restart()
        Save-FileText -Path $path -Text 'later'
        $waited = $clock.ElapsedMilliseconds
        if (-not [IO.File]::Exists($released)) { $found += 'the write went through while the holder still held the file' }
    }
    finally {
        $null = $holder.EndInvoke($running)
        $holder.Dispose()
    }
    $outcome = Get-Judgement -Found (@($found) + @(Get-TextFileState -Path $path -Expected 'later'))
    $outcome.Detail = ($outcome.Detail + ' written after ' + $waited + ' ms').Trim()
    return $outcome
}

function Test-ReplaceWithLastingHolder {
    # A holder that shares reading only and stays: the write gives up with the earlier file intact,
    # and a progress text that cannot be written ends nothing.
    $folder = New-Folder -Path (Join-Path $Scratch 'replace-lasting')
    $path = Join-Path $folder 'progress.json'
    Save-FileText -Path $path -Text 'earlier'
    $holder = Open-Holder -Path $path -Share ([IO.FileShare]::Read)
    $found = @()
    try {
        $refused = ''
        try { Save-FileText -Path $path -Text 'later' } catch { $refused = $_.Exception.Message }
        if (-not $refused) { $found += 'the write went through while the file was held' }
        elseif (-not $refused.Contains($path)) { $found += ('refused without naming the file: ' + $refused) }
        $script:WorkRoot = $folder
        $script:RunId = 'windows-check'
        try { Write-ProgressFile -Text 'Installeren: net48' }
        catch { $found += ('the progress write failed: ' + $_.Exception.Message) }
    }
    finally { $holder.Dispose() }
    $found += @(Get-TextFileState -Path $path -Expected 'earlier')
    return (Get-Judgement -Found $found)
}

function Test-ReadOnlyTarget {
    # Our own file with the read-only attribute is still replaced.
    $path = Join-Path (New-Folder -Path (Join-Path $Scratch 'replace-read-only')) 'preferences.json'
    Save-FileText -Path $path -Text 'earlier'
    [IO.File]::SetAttributes($path, [IO.FileAttributes]::ReadOnly)
    Save-FileText -Path $path -Text 'later'
    return (Get-Judgement -Found @(Get-TextFileState -Path $path -Expected 'later'))
}

function Test-FlushedWrite {
    # The writer's flush to the disk itself, on the file system the setup meets.
    if ($OnWine) { return (New-Outcome -Status 'not on this runtime' -Detail 'the flush reaches a Linux file system') }
    $format = (New-Object IO.DriveInfo ([IO.Path]::GetPathRoot($Scratch))).DriveFormat
    if ($format -ne 'NTFS') { return (New-Outcome -Status 'needs a person' -Detail ('the temporary folder is on ' + $format + '; run on an NTFS drive')) }
    $path = Join-Path (New-Folder -Path (Join-Path $Scratch 'flush')) 'result.json'
    Save-FileText -Path $path -Text 'earlier'
    Save-FileText -Path $path -Text '{"ok":true}'
    $found = @(Get-TextFileState -Path $path -Expected '{"ok":true}')
    $bytes = [IO.File]::ReadAllBytes($path)
    if ($bytes.Length -lt 3 -or $bytes[0] -ne 0xEF -or $bytes[1] -ne 0xBB -or $bytes[2] -ne 0xBF) { $found += 'no byte order mark' }
    return (Get-Judgement -Found $found)
}

# --- Starts from folders with pattern characters ------------------------------------------------

function Test-PatternFolderStart {
    # From a current location and into a folder whose name holds the character: the start runs the
    # file in that very folder, with that folder as its working folder, waited for or not.
    param([Parameter(Mandatory)][string]$Name)
    $folder = New-Folder -Path (Join-Path $Scratch ('start ' + $Name))
    $program = Join-Path $folder 'cmd.exe'
    [IO.File]::Copy((Join-Path ([Environment]::GetFolderPath('System')) 'cmd.exe'), $program)
    $found = @()
    Push-Location -LiteralPath $folder
    try {
        # The program writes here.txt into its working folder, whatever spelling of it Windows keeps.
        $here = Join-Path $folder 'here.txt'
        $code = (Start-FileProcess -FilePath $program -ArgumentList '/c cd>here.txt&exit 5' -Wait).ExitCode
        if ($code -ne 5) { $found += ('the waited start ended with ' + $code) }
        elseif (-not [IO.File]::Exists($here)) { $found += 'the waited start ran in another working folder' }
        else { [IO.File]::Delete($here) }
        $process = Start-FileProcess -FilePath $program -ArgumentList '/c cd>here.txt&exit 6'
        if (-not $process.WaitForExit(30000)) { $found += 'the start without wait did not end' }
        elseif ($process.ExitCode -ne 6) { $found += ('the start without wait ended with ' + $process.ExitCode) }
        elseif (-not [IO.File]::Exists($here)) { $found += 'the start without wait ran in another working folder' }
    }
    finally { Pop-Location }
    return (Get-Judgement -Found $found)
}

function Test-WaitCoversChildren {
    # An installer that hands its work to a program of its own and ends: the waited start returns
    # only after that program has ended too. The hand-over comes a second late, as an installer's
    # does, after Windows PowerShell has taken the first program into its wait.
    $folder = New-Folder -Path (Join-Path $Scratch 'wait a`[b]')
    $program = Join-Path $folder 'cmd.exe'
    [IO.File]::Copy((Join-Path ([Environment]::GetFolderPath('System')) 'cmd.exe'), $program)
    [IO.File]::WriteAllText((Join-Path $folder 'child.cmd'), "@ping -n 3 127.0.0.1 >nul`r`n@echo done>child.txt`r`n")
    $code = (Start-FileProcess -FilePath $program -ArgumentList '/c ping -n 2 127.0.0.1>nul&start "" /b child.cmd&exit 3' -Wait).ExitCode
    $found = @()
    if ($code -ne 3) { $found += ('the waited start ended with ' + $code) }
    if (-not [IO.File]::Exists((Join-Path $folder 'child.txt'))) { $found += 'the wait ended before the program the first one started' }
    # Not removed while it may still run.
    $clock = [Diagnostics.Stopwatch]::StartNew()
    while (-not [IO.File]::Exists((Join-Path $folder 'child.txt')) -and $clock.ElapsedMilliseconds -lt 10000) { Start-Sleep -Milliseconds 100 }
    return (Get-Judgement -Found $found)
}

function Test-ElevatedStart {
    # The worker's RunAs start from a current location whose name holds pattern characters. From an
    # elevated prompt RunAs raises no prompt of its own.
    if (-not $OnWine -and -not (Test-Elevated)) {
        return (New-Outcome -Status 'needs a person' -Detail 'run the check again from an elevated prompt')
    }
    $folder = New-Folder -Path (Join-Path $Scratch 'elevated a`[b]')
    $program = Join-Path $folder 'cmd.exe'
    [IO.File]::Copy((Join-Path ([Environment]::GetFolderPath('System')) 'cmd.exe'), $program)
    $found = @()
    Push-Location -LiteralPath $folder
    try {
        $process = Start-ElevatedWorker -FilePath $program -ArgumentList '/c cd>here.txt&exit 4'
        if (-not $process.WaitForExit(30000)) { $found += 'the elevated start did not end' }
        elseif ($process.ExitCode -ne 4) { $found += ('the elevated start ended with ' + $process.ExitCode) }
        elseif (-not [IO.File]::Exists((Join-Path $folder 'here.txt'))) { $found += 'the elevated start ran in another working folder' }
    }
    finally { Pop-Location }
    return (Get-Judgement -Found $found)
}

# --- Removals under -NonInteractive -------------------------------------------------------------

function Invoke-RemovalsInChild {
    # The child's answer: per removal, '' or the failure's text.
    param([Parameter(Mandatory)][string]$Folder)
    $start = New-Object System.Diagnostics.ProcessStartInfo
    $start.FileName = $PowerShellPath
    $start.Arguments = '-NoProfile -NonInteractive -ExecutionPolicy Bypass -File "' + $PSCommandPath + '" -ScriptPath "' + $SetupScriptPath + '" -RemovalsIn "' + $Folder + '"'
    $start.UseShellExecute = $false
    $child = [Diagnostics.Process]::Start($start)
    if (-not $child.WaitForExit(120000)) {
        $child.Kill()
        throw 'the -NonInteractive child did not end within 120 s'
    }
    $answerPath = Join-Path $Folder 'answer.json'
    if (-not [IO.File]::Exists($answerPath)) { throw ('the -NonInteractive child ended with ' + $child.ExitCode + ' and no answer') }
    return ([IO.File]::ReadAllText($answerPath) | ConvertFrom-Json)
}

function Test-RemovalsOnFullFolders {
    # A full folder at a work file's name stays for the caller to refuse, a full folder in the cache
    # stays, and nothing asks.
    $folder = New-Folder -Path (Join-Path $Scratch 'removals-full')
    $full = New-Folder -Path (Join-Path $folder 'progress.json')
    $null = New-TextFile -Path (Join-Path $full 'inside.txt')
    $cache = New-Folder -Path (Join-Path $folder 'cache')
    $cacheFolder = New-Folder -Path (Join-Path $cache 'kept')
    $null = New-TextFile -Path (Join-Path $cacheFolder 'inside.txt')
    $null = New-TextFile -Path (Join-Path $cache 'stale.exe')
    $answer = Invoke-RemovalsInChild -Folder $folder
    $found = @()
    foreach ($name in @('progress.json', 'cache')) { if ($answer.$name) { $found += ($name + ': ' + $answer.$name) } }
    if ((Get-FolderCount -Path $full) -ne 1) { $found += 'the folder at progress.json lost its content' }
    if ((Get-FolderCount -Path $cacheFolder) -ne 1) { $found += 'the folder in the cache lost its content' }
    if ([IO.File]::Exists((Join-Path $cache 'stale.exe'))) { $found += 'the cached file stayed' }
    return (Get-Judgement -Found $found)
}

function Test-RemovalsOnJunctions {
    # A junction at a work file's name, in the cache and as the cache goes as a link: what it points
    # to keeps every file, and nothing asks.
    if ($OnWine) { return (New-Outcome -Status 'not on this runtime' -Detail 'Wine makes no junctions') }
    $first = New-Folder -Path (Join-Path $Scratch 'removals-junction')
    $cache = New-Folder -Path (Join-Path $first 'cache')
    $second = New-Folder -Path (Join-Path $Scratch 'removals-linked-cache')
    $targets = @()
    foreach ($name in @('result', 'entry', 'cache')) {
        $target = New-Folder -Path (Join-Path $Scratch ('removals-target-' + $name))
        $null = New-TextFile -Path (Join-Path $target 'precious.txt')
        $targets += $target
    }
    $failures = @(
        (New-FolderLink -Kind 'junction' -Path (Join-Path $first 'result.json') -Target $targets[0])
        (New-FolderLink -Kind 'junction' -Path (Join-Path $cache 'linked') -Target $targets[1])
        (New-FolderLink -Kind 'junction' -Path (Join-Path $second 'cache') -Target $targets[2])
    ) | Where-Object { $_ }
    if ($failures) { return (New-Outcome -Status 'needs a person' -Detail ('could not make a junction: ' + ($failures -join '; '))) }
    $found = @()
    foreach ($folder in @($first, $second)) {
        $answer = Invoke-RemovalsInChild -Folder $folder
        foreach ($name in @('result.json', 'cache')) { if ($answer.$name) { $found += ($name + ': ' + $answer.$name) } }
    }
    if ([IO.Directory]::Exists((Join-Path $first 'result.json'))) { $found += 'the junction at result.json stayed' }
    if ([IO.Directory]::Exists((Join-Path $cache 'linked'))) { $found += 'the junction in the cache stayed' }
    if (Test-LinkPath -Path (Join-Path $second 'cache')) { $found += 'the linked cache is still a junction' }
    elseif ((Get-FolderCount -Path (Join-Path $second 'cache')) -ne 0) { $found += 'the new cache is not empty' }
    foreach ($target in $targets) {
        if (-not [IO.File]::Exists((Join-Path $target 'precious.txt'))) { $found += ('emptied through the junction: ' + $target) }
    }
    return (Get-Judgement -Found $found)
}

# --- JSON files ---------------------------------------------------------------------------------

function Read-JsonCase {
    # The reader's answer to one file's bytes: the record, or the failure's text.
    param([Parameter(Mandatory)][string]$Name, [Parameter(Mandatory)][byte[]]$Bytes)
    $path = Join-Path (New-Folder -Path (Join-Path $Scratch 'json')) $Name
    [IO.File]::WriteAllBytes($path, $Bytes)
    try { return [pscustomobject]@{ Record = (Read-JsonRecord -Path $path); Failure = ''; Path = $path } }
    catch { return [pscustomobject]@{ Record = $null; Failure = $_.Exception.Message; Path = $path } }
}

function Test-JsonCases {
    $utf8 = New-Object System.Text.UTF8Encoding($true)
    $found = @()
    # Nothing read: the caller then gives its own answer that names the file.
    $zeros = Read-JsonCase -Name 'zeros.json' -Bytes (New-Object byte[] 512)
    if ($null -ne $zeros.Record -or $zeros.Failure) { $found += ('zero-filled: "' + $zeros.Failure + '"') }
    $cut = Read-JsonCase -Name 'cut.json' -Bytes ($utf8.GetPreamble() + $utf8.GetBytes('{"run":"a","text":"Install'))
    if ($null -ne $cut.Record -or -not $cut.Failure) { $found += 'cut short: read as a record' }
    $list = Read-JsonCase -Name 'list.json' -Bytes $utf8.GetBytes('[{"ok":true}]')
    if ($null -ne $list.Record -or $list.Failure) { $found += ('a one-element list: "' + $list.Failure + '" ' + $list.Record) }
    $good = Read-JsonCase -Name 'good.json' -Bytes ($utf8.GetPreamble() + $utf8.GetBytes("{`"run`":`"a`",`"ok`":true,`"completed`":[`"net48`"]}`r`n"))
    if ($good.Failure -or $null -eq $good.Record) { $found += ('a good record: "' + $good.Failure + '"') }
    elseif ($good.Record.run -ne 'a' -or $good.Record.ok -ne $true -or @($good.Record.completed).Count -ne 1) {
        $found += ('a good record read as ' + (ConvertTo-Json -InputObject $good.Record -Compress))
    }
    return (Get-Judgement -Found $found)
}

# --- Marker paths -------------------------------------------------------------------------------

function Test-MarkerPaths {
    # The print app's marker naming its installer with each prefix that .NET Framework 4.8 accepts.
    $appData = New-Folder -Path (Join-Path $Scratch 'appdata')
    $versions = New-Folder -Path (Join-Path (Join-Path $appData $Config.appId) 'versions\1.2.3')
    $installer = Join-Path $versions 'Brivanta-Afdrukapp-Live-1.2.3.exe'
    [IO.File]::WriteAllBytes($installer, (New-Object byte[] 1000))
    $sha = [Security.Cryptography.SHA256]::Create()
    try { $digest = [BitConverter]::ToString($sha.ComputeHash([IO.File]::ReadAllBytes($installer))).Replace('-', '') }
    finally { $sha.Dispose() }
    $package = [pscustomobject]@{ bytes = 1000; sha256 = $digest }
    $saved = [Environment]::GetEnvironmentVariable('LOCALAPPDATA')
    [Environment]::SetEnvironmentVariable('LOCALAPPDATA', $appData)
    $found = @()
    try {
        foreach ($prefix in @('', '\\?\', '\\.\')) {
            [IO.File]::WriteAllText((Join-Path (Join-Path $appData $Config.appId) 'active.txt'), ($prefix + $installer))
            try { if (-not (Test-BrivantaInstalled -Package $package)) { $found += ('"' + $prefix + '" not recognised') } }
            catch { $found += ('"' + $prefix + '": ' + $_.Exception.Message) }
        }
    }
    finally { [Environment]::SetEnvironmentVariable('LOCALAPPDATA', $saved) }
    return (Get-Judgement -Found $found)
}

# --- The run ------------------------------------------------------------------------------------

$null = New-Folder -Path $Scratch
try {
    foreach ($kind in @('junction', 'symbolic link', 'mount point')) {
        foreach ($place in @('work root', 'folder above')) {
            $verb = 'refused'
            if ($kind -eq 'mount point') { $verb = 'detected' }
            Invoke-Check -Name ('a ' + $kind + ' as the ' + $place + ' is ' + $verb) -Body { Test-WorkRootLink -Kind $kind -Place $place }
        }
    }
    Invoke-Check -Name 'a file with two names is reported and loses only one' -Body { Test-TwoNames }
    Invoke-Check -Name 'a write replaces the file while the window reads it' -Body { Test-ReplaceWithReader }
    Invoke-Check -Name 'a write waits out a holder that shares reading only' -Body { Test-ReplaceWithBriefHolder }
    Invoke-Check -Name 'a write a holder keeps refusing keeps the earlier file' -Body { Test-ReplaceWithLastingHolder }
    Invoke-Check -Name 'a read-only file of the setup is replaced' -Body { Test-ReadOnlyTarget }
    Invoke-Check -Name 'the one writer flushes a whole file to NTFS' -Body { Test-FlushedWrite }
    foreach ($folderName in @('[a', 'a]', 'a`b', 'a`[b]')) {
        Invoke-Check -Name ('a program in "start ' + $folderName + '" starts there') -Body { Test-PatternFolderStart -Name $folderName }
    }
    Invoke-Check -Name 'a waited start also waits for the program it hands over to' -Body { Test-WaitCoversChildren }
    Invoke-Check -Name 'the worker''s RunAs start from "elevated a`[b]" runs there' -Body { Test-ElevatedStart }
    Invoke-Check -Name 'removals on full folders ask nothing (-NonInteractive)' -Body { Test-RemovalsOnFullFolders }
    Invoke-Check -Name 'removals on junctions keep the target (-NonInteractive)' -Body { Test-RemovalsOnJunctions }
    Invoke-Check -Name 'JSON: zeros, cut short, a one-element list, a record' -Body { Test-JsonCases }
    Invoke-Check -Name 'marker paths C:\, \\?\C:\ and \\.\C:\ are recognised' -Body { Test-MarkerPaths }
    Invoke-Check -Name 'the elevation prompt for the worker' -Body {
        New-Outcome -Status 'needs a person' -Detail 'as a standard user, in cmd.exe: md "C:\t[1]" & set TMP=C:\t[1], start the setup exe from there and press "Computer inrichten": Windows asks for an administrator, and once answered the system installs run'
    }
    Invoke-Check -Name 'the worker lock across two sessions' -Body {
        New-Outcome -Status 'needs a person' -Detail 'while one user''s worker installs, a second user (fast user switching) starts the setup and presses "Computer inrichten": "Er loopt nog een eerdere systeeminstallatie" and nothing starts'
    }
}
finally {
    Set-Location -LiteralPath ([IO.Path]::GetTempPath())
    try { Remove-ScratchTree -Path $Scratch }
    catch { $Rows.Add([pscustomobject][ordered]@{ check = 'the scratch folder is removed'; status = 'differs'; detail = ($Scratch + ': ' + $_.Exception.Message) }) }
}

$edition = 'PowerShell ' + $PSVersionTable.PSVersion + ' (' + $PSVersionTable.PSEdition + ') on ' + [Environment]::OSVersion.VersionString
if ($OnWine) { $edition += ', under Wine' }
Write-Output $edition
foreach ($row in $Rows) {
    Write-Output ('{0,-20} {1}' -f $row.status, $row.check)
    if ($row.detail) { Write-Output ('{0,-20} {1}' -f '', $row.detail) }
}
$differing = @($Rows | Where-Object { $_.status -eq 'differs' }).Count
Write-Output ('{0} checks, {1} differ' -f $Rows.Count, $differing)
if ($Answer) { [IO.File]::WriteAllText($Answer, (ConvertTo-Json -InputObject $Rows.ToArray() -Compress)) }
if ($differing -gt 0) { exit 1 }
exit 0
