<#
.SYNOPSIS
    Sets up a Windows computer as a Brivanta print computer.

.DESCRIPTION
    Written out by Brivanta-Ruzuvezovozur-Setup.exe into a folder of its own in the temporary folder
    and started from there; not meant to be started by hand. Window mode (the default) shows the
    setup window; each press of its start button runs one stage. Worker mode (-Worker) is that same
    copy started elevated by window mode: it checks the cached installers again, runs them and
    answers through result.json in the work root.

.PARAMETER LauncherPath
    Window mode: the launcher's own full path, copied into the work root when a restart is needed.

.PARAMETER Resume
    Window mode: the launcher's --resume, which the RunOnce registration gives after a restart.

.PARAMETER Worker
    Run as the elevated worker instead of showing the window.

.PARAMETER WorkRoot
    Worker mode: the window's work root, which holds the package cache and receives result.json.

.PARAMETER Parts
    Worker mode: the package ids to install, in order, separated by commas (net48, edge, anydesk).

.PARAMETER RunId
    Worker mode: the window's name for this run, written into progress.json and result.json; the
    window reads no record that carries another.

.NOTES
    Exit codes. Window mode: 0 when the window was closed, 1 when it could not open (unsupported
    Windows, a setup window already open, a failed start). Worker mode: 0 when its run ended without
    a failure, which includes an installer asking for a restart with packages still to install; 1 on
    a failure, also when result.json could not be written. The window side reads result.json, never
    the exit code.
#>
param(
    [string]$LauncherPath,
    [switch]$Resume,
    [switch]$Worker,
    [string]$WorkRoot,
    [string]$Parts,
    [string]$RunId
)

Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'

$Config = @'
{"environment":"live","origin":"https://print.brivanta.example","label":"Live","appId":"BrivantaPrintLive","packages":{"net48":{"id":"net48","file":"NDP48-x86-x64-AllOS-ENU.exe","url":"https://download.visualstudio.microsoft.com/download/pr/2d6bb6b2-226a-4baa-bdec-798822606ff1/8494001c276a4b96804cde7829c04d7f/NDP48-x86-x64-AllOS-ENU.exe","sha256":"68c9986a8dcc0214d909aa1f31bee9fb5461bb839edca996a75b08ddffc1483f","bytes":121307088},"anydesk":{"id":"anydesk","file":"AnyDesk_Orvella.exe","url":"https://print.brivanta.example/app/tavrik_print/AnyDesk-Orvella-0000000000000000.exe","sha256":"0000000000000000000000000000000000000000000000000000000000000000","bytes":1000,"source":"local user download (original URL returned HTTP 403)"},"edge":{"x86":{"id":"edge","file":"MicrosoftEdgeEnterpriseX86.msi","url":"https://msedge.sf.dl.delivery.mp.microsoft.com/filestreamingservice/files/00000000-0000-0000-0000-000000000086/MicrosoftEdgeEnterpriseX86.msi","sha256":"8686868686868686868686868686868686868686868686868686868686868686","bytes":1000,"version":"157.0.4341.46"},"x64":{"id":"edge","file":"MicrosoftEdgeEnterpriseX64.msi","url":"https://msedge.sf.dl.delivery.mp.microsoft.com/filestreamingservice/files/00000000-0000-0000-0000-000000000064/MicrosoftEdgeEnterpriseX64.msi","sha256":"6464646464646464646464646464646464646464646464646464646464646464","bytes":1000,"version":"157.0.4341.46"}}}}
'@ | ConvertFrom-Json

# The setup's version: the window title and the user agent of its downloads.
$SetupVersion = '1.0.1'
# The work root's folder under the local application data; also the stem of the lock and RunOnce names.
$WorkRootFolderName = 'BrivantaVidodezazazuzSetup'
# The app server's folder for the feed, the print app and the branded AnyDesk build.
$AppPath = '/app/tavrik_print/'
# 600 MiB: the largest package the setup accepts or downloads.
$MaxPackageBytes = 629145600
# During long steps the window handles its messages this often, after whatever piece of work (a read,
# a hash, a cut, a wait) is under way: a piece that takes three times as long on a busy or slow computer
# still ends well within 200 ms of the last handling.
$PumpIntervalMilliseconds = 50
# A status text that follows a step's progress changes at most this often (five times a second).
$StatusIntervalMilliseconds = 200
# A request gets this long for its answer, and each read of the body as long.
$RequestTimeoutMilliseconds = 90000
# Where Windows keeps what it starts once at the next logon.
$RunOnceKeyPath = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\RunOnce'

# Messages that more than one step gives.
$ForeignPackageMessage = 'Het installatiebestand hoort niet bij deze Brivanta-omgeving.'
$UnreadableFeedMessage = 'Het updatebestand van Brivanta is onleesbaar.'
$UnconfirmedSystemInstallMessage = 'De systeeminstallatie is niet bevestigd. Bekijk setup.log en probeer opnieuw.'
$UnconfirmedAnyDeskMessage = 'De Orvella-installatie van AnyDesk is nog niet bevestigd.'

$StatusLabel = $null
# True while a press of the start button runs its stage: no second press, no closing.
$Busy = $false
# Time since the window last handled its messages, on a monotonic clock, whichever step let it.
$PumpClock = [Diagnostics.Stopwatch]::StartNew()
# Time since the status text last changed.
$StatusClock = [Diagnostics.Stopwatch]::StartNew()
# A download that moves less than this many bytes in this many milliseconds has stalled.
$DownloadStallBytes = 65536
$DownloadStallMilliseconds = 90000
# A download that keeps moving must still average this many bytes a second once the grace period has
# passed, or it ends as a time-out. 4 KiB/s is 32 kbit/s: half the 64 kbit/s a mobile subscription
# drops to once its data bundle is used up, far below any fixed line. It bounds the largest package
# (600 MB) to under two days, where a server that sends 64 KiB every 89 s would hold the window for ten.
$DownloadFloorBytesPerSecond = 4096
$DownloadFloorGraceMilliseconds = 60000
# Virus scanners, indexers and backup programs hold a file for a moment without sharing it: a step on a
# file of the setup's own is tried again for this long in all, the waits growing from the first to the
# longest.
$FileRetryMilliseconds = 2000
$FileRetryFirstWaitMilliseconds = 10
$FileRetryLongestWaitMilliseconds = 100
$EntryPath = $PSCommandPath
$Architecture = if ([Environment]::Is64BitOperatingSystem) { 'x64' } else { 'x86' }

# --- Catalog -----------------------------------------------------------------------------------

function Get-CatalogPackage {
    param([Parameter(Mandatory)][string]$Id)
    # "edge" picks the entry of the computer's architecture; the record keeps the id "edge".
    if ($Id -eq 'edge') {
        return $Config.packages.edge.PSObject.Properties[$Architecture].Value
    }
    $entry = $Config.packages.PSObject.Properties[$Id]
    if ($null -eq $entry) { throw "Onbekend installatieonderdeel." }
    return $entry.Value
}

# --- Work root and setup log ------------------------------------------------------------------

function Get-WorkRootPath {
    # Per user and environment; the launcher's final message points people to the parent folder.
    param([Parameter(Mandatory)][string]$LocalAppData)
    return ($LocalAppData.TrimEnd('\') + '\' + $WorkRootFolderName + '\' + $Config.environment)
}

function Get-LogLineText {
    # One entry, one line: a line break inside a text (a server's or the worker's message) would
    # otherwise start a line of its own, which could even carry a time stamp of its own.
    param([AllowEmptyString()][string]$Text)
    # VT, FF and the file, group and record separators end a line for Unicode-aware readers too.
    return ($Text -replace "\r\n|[\r\n\u000B\u000C\u001C-\u001E\u0085\u2028\u2029]", ' | ')
}

function Write-SetupLog {
    param([AllowEmptyString()][string]$Text)
    $stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss', [Globalization.CultureInfo]::InvariantCulture)
    $path = Join-Path $WorkRoot 'setup.log'
    $encoding = New-Object System.Text.UTF8Encoding($false)
    $line = $encoding.GetBytes($stamp + ' ' + (Get-LogLineText -Text $Text) + "`r`n")
    # Opened and closed per line: the elevated worker appends to the same file between our lines.
    $open = @{
        TypeName     = 'System.IO.FileStream'
        ArgumentList = @($path, [IO.FileMode]::OpenOrCreate, [IO.FileAccess]::ReadWrite, [IO.FileShare]::Read)
    }
    $file = New-Object @open
    try {
        $prefix = [byte[]]@()
        if ($file.Length -eq 0) {
            $prefix = [byte[]](0xEF, 0xBB, 0xBF)
        }
        else {
            # A line cut short by a full disk or a kill must not swallow this entry: unless the file
            # ends in CR LF (or holds only its byte order mark), the entry starts on a new line.
            # Both sides 64 bits: a log of 2 GiB or more would not fit the 32-bit overload.
            $count = [int][Math]::Min([long]3, $file.Length)
            $end = New-Object byte[] $count
            $null = $file.Seek(-$count, [IO.SeekOrigin]::End)
            $null = $file.Read($end, 0, $count)
            $markOnly = $file.Length -eq 3 -and $end[0] -eq 0xEF -and $end[1] -eq 0xBB -and $end[2] -eq 0xBF
            $lineEnd = $count -ge 2 -and $end[$count - 2] -eq 13 -and $end[$count - 1] -eq 10
            if (-not $markOnly -and -not $lineEnd) { $prefix = [byte[]](13, 10) }
        }
        $null = $file.Seek(0, [IO.SeekOrigin]::End)
        # One write for the whole entry, so that a failure leaves as little of it as it can.
        [byte[]]$bytes = $prefix + $line
        $file.Write($bytes, 0, $bytes.Length)
    }
    finally {
        $file.Dispose()
    }
}

function Set-SetupStatus {
    param([AllowEmptyString()][string]$Text)
    if ($null -ne $StatusLabel) {
        $StatusLabel.Text = $Text
        Invoke-WindowMessages
        $PumpClock.Restart()
        $StatusClock.Restart()
    }
    Write-SetupLog -Text $Text
}

# --- Helpers -----------------------------------------------------------------------------------

function Test-JsonNumber {
    # A number as the JSON reader gives it; text, true or a list are none, whatever they would convert to.
    param($Value)
    return ($Value -is [int] -or $Value -is [long] -or $Value -is [double] -or $Value -is [decimal])
}

function Test-JsonObjectText {
    # Some parsers hand back the only element of a list: an object document starts with "{".
    param([AllowEmptyString()][string]$Text)
    return $Text.TrimStart([char[]]@(' ', "`t", "`r", "`n", [char]0xFEFF)).StartsWith('{', [StringComparison]::Ordinal)
}

function Get-WholeNumber {
    # A whole number that fits 64 bits, or nothing: a cast of 1e20 would fail with the platform's text.
    param($Value)
    if (-not (Test-JsonNumber -Value $Value)) { return $null }
    $number = [decimal]0
    if (-not [decimal]::TryParse(([string]$Value), [Globalization.NumberStyles]::Float, [Globalization.CultureInfo]::InvariantCulture, [ref]$number)) {
        return $null
    }
    if ($number -ne [decimal]::Truncate($number) -or $number -lt [long]::MinValue -or $number -gt [long]::MaxValue) {
        return $null
    }
    return [long]$number
}

function Get-JsonText {
    # One object on one line, members in the record's order. Assembled here rather than by
    # ConvertTo-Json on the whole record, so that a list stays a JSON array with zero or one
    # element on every PowerShell edition.
    param([Parameter(Mandatory)]$Record)
    $members = foreach ($property in $Record.PSObject.Properties) {
        $value = $property.Value
        if ($value -is [bool]) {
            $text = 'false'
            if ($value) { $text = 'true' }
        }
        elseif ($value -is [string]) {
            $text = ConvertTo-Json -InputObject $value -Compress
        }
        else {
            $items = @($value | ForEach-Object { ConvertTo-Json -InputObject ([string]$_) -Compress })
            $text = '[' + ($items -join ',') + ']'
        }
        (ConvertTo-Json -InputObject $property.Name -Compress) + ':' + $text
    }
    return ('{' + ($members -join ',') + '}')
}

function Test-FileRetryCause {
    # What Windows gives while another program holds a file for a moment: a sharing violation, access
    # denied, a lock violation (HRESULTs 0x80070020, 0x80070005, 0x80070021). Nothing else passes by waiting.
    param([Parameter(Mandatory)][Exception]$Exception)
    if ($Exception -is [UnauthorizedAccessException]) { return $true }
    return ($Exception.HResult -in @(-2147024864, -2147024891, -2147024863))
}

function Wait-FileRetry {
    param([Parameter(Mandatory)][int]$Milliseconds)
    Start-Sleep -Milliseconds $Milliseconds
}

function Invoke-FileRetry {
    # Runs the step on a file again while it fails for a cause that passes, with growing waits and for
    # about two seconds in all; any other failure, and the last one, goes on as it came.
    param([Parameter(Mandatory)][scriptblock]$Action)
    $waited = 0
    $wait = $FileRetryFirstWaitMilliseconds
    while ($true) {
        try {
            return (& $Action)
        }
        catch {
            if ($waited -ge $FileRetryMilliseconds -or -not (Test-FileRetryCause -Exception (Get-PlatformFailure -Failure $_))) {
                throw
            }
            $pause = [Math]::Min($wait, $FileRetryMilliseconds - $waited)
            Wait-FileRetry -Milliseconds $pause
            $waited += $pause
            $wait = [Math]::Min($wait * 2, $FileRetryLongestWaitMilliseconds)
        }
    }
}

# Windows seam: read-only attribute
function Clear-ReadOnlyAttribute {
    # Windows refuses to replace or delete a read-only file; a file of the setup's own loses the attribute.
    param([Parameter(Mandatory)][string]$Path)
    if (-not [IO.File]::Exists($Path)) { return }
    $attributes = [IO.File]::GetAttributes($Path)
    if (($attributes -band [IO.FileAttributes]::ReadOnly) -ne 0) {
        [IO.File]::SetAttributes($Path, ($attributes -bxor [IO.FileAttributes]::ReadOnly))
    }
}

# Windows seam: file system links
function Test-LinkPath {
    # A symbolic link, junction or other reparse point at the path itself, which is not followed.
    param([Parameter(Mandatory)][string]$Path)
    try {
        $attributes = [IO.File]::GetAttributes($Path)
    }
    catch {
        return $false
    }
    return (($attributes -band [IO.FileAttributes]::ReparsePoint) -ne 0)
}

# Windows seam: file system links
function Remove-Link {
    # The link goes, never what it points to.
    param([Parameter(Mandatory)][string]$Path)
    if (([IO.File]::GetAttributes($Path) -band [IO.FileAttributes]::Directory) -ne 0) {
        Invoke-FileRetry -Action { [IO.Directory]::Delete($Path) }
    }
    else {
        Invoke-FileRetry -Action { [IO.File]::Delete($Path) }
    }
}

function Remove-WorkFile {
    # A file or a link at the path goes, never what a link points to; a folder stays, for the caller
    # to refuse. Only calls that cannot ask: Remove-Item asks before it removes a folder with children,
    # and Windows PowerShell 5.1 takes a junction for one, which freezes a window that has no console.
    param([Parameter(Mandatory)][string]$Path)
    if (Test-LinkPath -Path $Path) {
        Remove-Link -Path $Path
        return
    }
    if (-not [IO.File]::Exists($Path)) { return }
    # A read-only file goes too, as with Remove-Item -Force.
    Clear-ReadOnlyAttribute -Path $Path
    Invoke-FileRetry -Action { [IO.File]::Delete($Path) }
}

function Save-FileText {
    # The one way a file of the setup is written: whole, through a temporary file created afresh (so
    # never a link) and flushed to the disk before it takes the name. A full disk, a kill or a power
    # loss leaves the earlier file, never an empty, zero-filled or cut-short one. A link at the name is
    # replaced rather than written through; the replace renames, so a file with other names keeps them.
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][AllowEmptyString()][string]$Text
    )
    $temporary = $Path + '.tmp'
    $encoding = New-Object System.Text.UTF8Encoding($true)
    [byte[]]$bytes = $encoding.GetPreamble() + $encoding.GetBytes($Text)
    Remove-WorkFile -Path $temporary
    Assert-NoFolderAt -Path $temporary -Place 'installatiemap'
    try {
        $file = New-Object System.IO.FileStream -ArgumentList $temporary, ([IO.FileMode]::CreateNew), ([IO.FileAccess]::Write), ([IO.FileShare]::None)
        try {
            $file.Write($bytes, 0, $bytes.Length)
            $file.Flush($true)
        }
        finally { $file.Dispose() }
        Move-FileIntoPlace -Source $temporary -Destination $Path
    }
    catch {
        $failure = $_
        try { [IO.File]::Delete($temporary) } catch { $null = $_ }
        throw $failure
    }
}

function Move-FileIntoPlace {
    # A file of the setup's own takes its name: a link at the name is removed rather than written
    # through, a read-only attribute cleared (Windows' replace refuses such a file), and the replace
    # tried again while another program holds the file for a moment. The replace renames, so a file
    # with other names keeps them.
    param(
        [Parameter(Mandatory)][string]$Source,
        [Parameter(Mandatory)][string]$Destination
    )
    try {
        if (Test-LinkPath -Path $Destination) { Remove-Link -Path $Destination }
        Clear-ReadOnlyAttribute -Path $Destination
        Invoke-FileRetry -Action { Move-ReplacingFile -Source $Source -Destination $Destination }
    }
    catch {
        if (-not (Test-FileRetryCause -Exception (Get-PlatformFailure -Failure $_))) { throw }
        throw ('Het bestand kan niet worden vervangen: ' + $Destination + '. Een ander programma houdt het vast of het is alleen-lezen.')
    }
}

function Save-JsonFile {
    # A record of the setup's own, as one line.
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)]$Record
    )
    Save-FileText -Path $Path -Text ((Get-JsonText -Record $Record) + "`r`n")
}

function Read-JsonRecord {
    # The one reader of the setup's JSON files. The writer may replace or delete the file meanwhile.
    # A file that cannot be read, or an object that does not parse, fails with the platform's text.
    # Text that is no object (a list, a lone value) or holds a NUL (the zeros a power loss can leave)
    # answers nothing, judged before parsing: some parsers hand back the only element of a list, and
    # Windows PowerShell's refuses a NUL with a text that names no file.
    param([Parameter(Mandatory)][string]$Path)
    $open = @{
        TypeName     = 'System.IO.FileStream'
        ArgumentList = @($Path, [IO.FileMode]::Open, [IO.FileAccess]::Read, ([IO.FileShare]::ReadWrite -bor [IO.FileShare]::Delete))
    }
    $stream = New-Object @open
    try {
        $reader = New-Object System.IO.StreamReader($stream, (New-Object System.Text.UTF8Encoding($false)), $true)
        $text = $reader.ReadToEnd()
    }
    finally {
        $stream.Dispose()
    }
    if ($text.IndexOf([char]0) -ge 0 -or -not (Test-JsonObjectText -Text $text)) { return $null }
    return (ConvertFrom-Json -InputObject $text)
}

function Assert-NoFolderAt {
    # A folder at a file's name would take a copy into itself, or fail a write with a text that names nothing.
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$Place
    )
    if ([IO.Directory]::Exists($Path)) {
        throw ('In de ' + $Place + ' staat een map met de naam ' + [IO.Path]::GetFileName($Path) + '. Verwijder die map en probeer opnieuw.')
    }
}

# Windows seam: file system links
function Test-HardLink {
    # A file with more than one name: emptying it would empty the others too. Windows PowerShell opens
    # the file to tell, and a failure there reads as "one name" through the property; the getter is
    # called itself so that it shows, and what cannot be told counts as more than one name.
    param([Parameter(Mandatory)][string]$Path)
    try {
        $item = Get-Item -LiteralPath $Path -Force -ErrorAction Stop
        $getter = $item.PSObject.Properties['LinkType'].GetterCodeReference
        return ([string]$getter.Invoke($null, [object[]]@($item)) -eq 'HardLink')
    }
    catch {
        return $true
    }
}

# Windows seam: file replace
function Move-ReplacingFile {
    # Replacing an existing file is one step on NTFS; a plain move is left for the very first save.
    param(
        [Parameter(Mandatory)][string]$Source,
        [Parameter(Mandatory)][string]$Destination
    )
    if ([IO.File]::Exists($Destination)) {
        # A plain $null would reach the method as an empty backup name, which it refuses.
        [IO.File]::Replace($Source, $Destination, [NullString]::Value)
    }
    else {
        [IO.File]::Move($Source, $Destination)
    }
}

# --- Window toolkit ----------------------------------------------------------------------------

# Windows seam: Windows Forms message pump
function Invoke-WindowMessages {
    # Lets the window repaint and take input while the script's single thread is busy.
    [Windows.Forms.Application]::DoEvents()
}

function Invoke-DueWindowMessages {
    # In window mode, after each piece of a step that reads, hashes, copies or cuts a large file: the
    # window handles its messages once the pump interval has passed since it last did, whichever step
    # let it, so gaps are paced by time across steps, not by how long a piece takes. A text given is
    # shown first, if the last one is at least 200 ms old. Before a call that cannot pump and may wait
    # (sending a request, cutting a file) the caller asks for it now: -DueAfter 0.
    param([string]$Text, [int]$DueAfter = $PumpIntervalMilliseconds)
    if ($null -eq $StatusLabel -or $PumpClock.ElapsedMilliseconds -lt $DueAfter) { return }
    if ($PSBoundParameters.ContainsKey('Text') -and $StatusClock.ElapsedMilliseconds -ge $StatusIntervalMilliseconds) {
        $StatusLabel.Text = $Text
        $StatusClock.Restart()
    }
    Invoke-WindowMessages
    $PumpClock.Restart()
}

# Windows seam: Windows Forms message box
function Show-MessageBox {
    # No owner window; OK only. The plain form has no icon, -Warning adds the warning icon.
    param(
        [AllowEmptyString()][string]$Text,
        [Parameter(Mandatory)][string]$Caption,
        [switch]$Warning
    )
    if ($Warning) {
        $null = [Windows.Forms.MessageBox]::Show($Text, $Caption, [Windows.Forms.MessageBoxButtons]::OK, [Windows.Forms.MessageBoxIcon]::Warning)
    }
    else {
        $null = [Windows.Forms.MessageBox]::Show($Text, $Caption)
    }
}

# --- Package policy ----------------------------------------------------------------------------

function Test-SameOriginPackage {
    param([AllowEmptyString()][string]$Id)
    return ($Id -eq 'brivanta' -or $Id -eq 'anydesk')
}

function Test-PathSeparatorEscape {
    # The parser leaves "%2f" and "%5c" as they are and turns "\" into "/", but a web server decodes
    # them into separators of its own, so a path holding one can lead out of the folder it seems to be in.
    param([AllowEmptyString()][string]$Text)
    $path = $Text.Split([char[]]@('?', '#'))[0]
    if ($path.IndexOf('\', [StringComparison]::Ordinal) -ge 0) { return $true }
    foreach ($escape in @('%2f', '%5c')) {
        if ($path.IndexOf($escape, [StringComparison]::OrdinalIgnoreCase) -ge 0) { return $true }
    }
    return $false
}

function Assert-DownloadUrl {
    param(
        [AllowEmptyString()][string]$Url,
        [bool]$Brivanta = $false
    )
    $uri = $null
    $parsed = [Uri]::TryCreate($Url, [UriKind]::Absolute, [ref]$uri)
    if (-not $parsed -or $uri.Scheme -ne 'https' -or $uri.UserInfo.Length -gt 0 -or $uri.Port -ne 443) {
        throw 'Ongeldig beveiligd downloadadres.'
    }
    # Hosts are compared ordinally: a comparison by culture passes over invisible characters.
    if ($Brivanta) {
        $origin = New-Object System.Uri($Config.origin)
        # The path prefix is exact (case matters); the parser has already resolved "." and "..".
        $foreign = -not [string]::Equals($uri.Host, $origin.Host, [StringComparison]::OrdinalIgnoreCase) -or
            -not $uri.AbsolutePath.StartsWith($AppPath, [StringComparison]::Ordinal) -or
            (Test-PathSeparatorEscape -Text $Url) -or (Test-PathSeparatorEscape -Text $uri.AbsolutePath)
        if ($foreign) {
            throw $ForeignPackageMessage
        }
    }
    else {
        $vendor = $false
        foreach ($domain in @('microsoft.com', 'anydesk.com')) {
            if ([string]::Equals($uri.Host, $domain, [StringComparison]::OrdinalIgnoreCase) -or
                $uri.Host.EndsWith('.' + $domain, [StringComparison]::OrdinalIgnoreCase)) {
                $vendor = $true
            }
        }
        if (-not $vendor) {
            throw 'Het downloadadres hoort niet bij Microsoft of AnyDesk.'
        }
    }
    return $uri
}

function Assert-Package {
    param([Parameter(Mandatory)]$Package)
    $invalid = 'Het installatiepakket heeft ongeldige gegevens.'
    # Text only: a list would pass the patterns as its elements joined.
    if ($Package.file -isnot [string] -or $Package.sha256 -isnot [string]) { throw $invalid }
    # \z rather than $: "$" would also accept a name or digest followed by a line break.
    # Case-sensitive on purpose: ignoring case lets the Kelvin sign through as a "k".
    if ($Package.file -cnotmatch '^[A-Za-z0-9._-]+\.([Ee][Xx][Ee]|[Mm][Ss][Ii])\z') { throw $invalid }
    if ($Package.file.Contains('..')) { throw $invalid }
    if ($Package.sha256 -notmatch '^[a-fA-F0-9]{64}\z') { throw $invalid }
    $bytes = Get-WholeNumber -Value $Package.bytes
    if ($null -eq $bytes) { throw $invalid }
    if ($bytes -lt 1000) { throw $invalid }
    if ($bytes -gt $MaxPackageBytes) { throw $invalid }
    $null = Assert-DownloadUrl -Url $Package.url -Brivanta (Test-SameOriginPackage -Id $Package.id)
}

function Open-PackageFile {
    # Others may read the file while we hold it, but not write, delete or rename it: what was
    # checked through this stream is what an installer started by path runs.
    param([Parameter(Mandatory)][string]$Path)
    $open = @{
        TypeName     = 'System.IO.FileStream'
        ArgumentList = @($Path, [IO.FileMode]::Open, [IO.FileAccess]::Read, [IO.FileShare]::Read, 4096, [IO.FileOptions]::SequentialScan)
    }
    return (New-Object @open)
}

function Get-StreamDigest {
    # The system's SHA-256 in 1 MiB reads; a large file takes seconds, so the window handles its
    # messages in between.
    param([Parameter(Mandatory)][IO.Stream]$Stream)
    $sha = New-Object System.Security.Cryptography.SHA256CryptoServiceProvider
    try {
        $buffer = New-Object byte[] 1048576
        while ($true) {
            $count = $Stream.Read($buffer, 0, $buffer.Length)
            if ($count -le 0) { break }
            $null = $sha.TransformBlock($buffer, 0, $count, $null, 0)
            Invoke-DueWindowMessages
        }
        $null = $sha.TransformFinalBlock($buffer, 0, 0)
        return ([BitConverter]::ToString($sha.Hash).Replace('-', ''))
    }
    finally {
        $sha.Dispose()
    }
}

function Test-PackageStream {
    # The stream is read from its start to its end.
    param(
        [Parameter(Mandatory)][IO.Stream]$Stream,
        [Parameter(Mandatory)]$Package
    )
    # Only a file of exactly the right size is worth reading whole.
    if ($Stream.Length -ne [long]$Package.bytes) { return $false }
    $null = $Stream.Seek(0, [IO.SeekOrigin]::Begin)
    $digest = Get-StreamDigest -Stream $Stream
    return [string]::Equals($digest, [string]$Package.sha256, [StringComparison]::OrdinalIgnoreCase)
}

function Test-PackageFile {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)]$Package
    )
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) { return $false }
    $stream = Open-PackageFile -Path $Path
    try { return (Test-PackageStream -Stream $stream -Package $Package) }
    finally { $stream.Dispose() }
}

function Open-CheckedPackage {
    # The file held open (Open-PackageFile) after its size and digest passed; the caller disposes
    # of it once the installer has ended. On refusal nothing stays open.
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)]$Package,
        [Parameter(Mandatory)][string]$Id
    )
    $changed = 'Installatiebestand gewijzigd of onvolledig: ' + $Id
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) { throw $changed }
    $stream = Open-PackageFile -Path $Path
    $checked = $false
    try {
        $checked = Test-PackageStream -Stream $stream -Package $Package
    }
    finally {
        if (-not $checked) { $stream.Dispose() }
    }
    if (-not $checked) { throw $changed }
    return $stream
}

# Windows seam: Authenticode
function Get-FileSignature {
    # Authenticode verification by Windows: status and signer certificate.
    param([Parameter(Mandatory)][string]$Path)
    return (Get-AuthenticodeSignature -LiteralPath $Path)
}

function Get-OrganisationNames {
    # The whole values of the name's O attributes. The decoded text gives each attribute a line of its
    # own (those of one set joined by "+") and quotes every value holding a line break, comma, plus or
    # quote, with a quote inside doubled: so no text inside a value is ever taken for an attribute.
    param([Parameter(Mandatory)][Security.Cryptography.X509Certificates.X500DistinguishedName]$Name)
    $text = $Name.Decode([Security.Cryptography.X509Certificates.X500DistinguishedNameFlags]::UseNewLines)
    $attributes = New-Object System.Collections.Generic.List[string]
    $current = New-Object System.Text.StringBuilder
    $quoted = $false
    foreach ($character in $text.ToCharArray()) {
        if ($character -eq [char]'"') { $quoted = -not $quoted }
        if (-not $quoted -and ($character -eq [char]"`r" -or $character -eq [char]"`n" -or $character -eq [char]'+')) {
            $attributes.Add($current.ToString())
            $null = $current.Clear()
            continue
        }
        $null = $current.Append($character)
    }
    $attributes.Add($current.ToString())
    foreach ($attribute in $attributes) {
        $equals = $attribute.IndexOf('=', [StringComparison]::Ordinal)
        if ($equals -lt 0) { continue }
        if (-not [string]::Equals($attribute.Substring(0, $equals).Trim(), 'O', [StringComparison]::OrdinalIgnoreCase)) { continue }
        $value = $attribute.Substring($equals + 1).Trim()
        if ($value.Length -ge 2 -and $value.StartsWith('"', [StringComparison]::Ordinal) -and $value.EndsWith('"', [StringComparison]::Ordinal)) {
            $value = $value.Substring(1, $value.Length - 2).Replace('""', '"')
        }
        $value
    }
}

function Test-PublisherSubject {
    param(
        [Parameter(Mandatory)][Security.Cryptography.X509Certificates.X500DistinguishedName]$Name,
        [Parameter(Mandatory)][string[]]$Names
    )
    foreach ($organisation in @(Get-OrganisationNames -Name $Name)) {
        foreach ($accepted in $Names) {
            if ([string]::Equals($organisation, $accepted, [StringComparison]::OrdinalIgnoreCase)) { return $true }
        }
    }
    return $false
}

function Get-PublisherNames {
    param([AllowEmptyString()][string]$Id)
    if ($Id -eq 'anydesk') { return @('AnyDesk Software GmbH', 'philandro Software GmbH') }
    return @('Microsoft Corporation')
}

function Assert-VendorSignature {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$Id
    )
    $signature = Get-FileSignature -Path $Path
    if ([string]$signature.Status -ne 'Valid' -or $null -eq $signature.SignerCertificate) {
        throw ('De Windows-handtekening van ' + $Id + ' is niet geldig. Er is niets gestart.')
    }
    if (-not (Test-PublisherSubject -Name $signature.SignerCertificate.SubjectName -Names (Get-PublisherNames -Id $Id))) {
        throw ('Onverwachte uitgever voor ' + $Id + '. Er is niets gestart.')
    }
}

# --- Download and package cache ----------------------------------------------------------------

function New-DownloadRequest {
    param([Parameter(Mandatory)][Uri]$Uri)
    $request = [Net.WebRequest]::Create($Uri)
    $request.Method = 'GET'
    # Redirects are followed by Get-Download itself so that every hop passes the address rule.
    $request.AllowAutoRedirect = $false
    $request.Timeout = $RequestTimeoutMilliseconds
    $request.ReadWriteTimeout = $RequestTimeoutMilliseconds
    $request.UserAgent = 'Brivanta-Ruzuvezovozur-Setup/' + $SetupVersion
    $request.UseDefaultCredentials = $false
    $request.Credentials = $null
    # The body is stored byte for byte: no encoding asked for, none undone.
    $request.AutomaticDecompression = [Net.DecompressionMethods]::None
    return $request
}

function Get-PlatformFailure {
    # PowerShell wraps a failed method call's exception in its own "Exception calling ..." text;
    # the platform's own exception is the one inside.
    param([Parameter(Mandatory)][Management.Automation.ErrorRecord]$Failure)
    $exception = $Failure.Exception
    if ($exception -is [Management.Automation.MethodInvocationException] -and $null -ne $exception.InnerException) {
        return $exception.InnerException
    }
    return $exception
}

function Write-FailureLog {
    # A failure that ends the run is logged with the platform's own text; a log that cannot be written
    # must not take the failure's place.
    param(
        [Parameter(Mandatory)][string]$Text,
        [Parameter(Mandatory)]$Failure
    )
    try {
        Write-SetupLog -Text ($Text + (Get-PlatformFailure -Failure $Failure).Message)
    }
    catch {
        $null = $_
    }
}

function Get-DownloadResponse {
    # Sends the request. Failures and statuses of 400 and above keep the platform's own text.
    param([Parameter(Mandatory)]$Request)
    try {
        return $Request.GetResponse()
    }
    catch [Net.WebException] {
        $failure = Get-PlatformFailure -Failure $_
        if ($null -ne $failure.Response) { $failure.Response.Close() }
        throw $failure
    }
}

function Get-DownloadProgressText {
    param(
        [Parameter(Mandatory)][string]$Name,
        [Parameter(Mandatory)][long]$Bytes
    )
    # Math.Round on a double rounds halves to the even neighbour.
    $megabytes = [long][Math]::Round($Bytes / 1048576)
    return ('Downloaden: ' + $Name + ' (' + $megabytes + ' MB)')
}

function New-DownloadTimeout {
    # The platform's own time-out, as a request that times out gives it.
    return (New-Object System.Net.WebException -ArgumentList (New-Object System.TimeoutException).Message, ([Net.WebExceptionStatus]::Timeout))
}

function Save-ResponseBody {
    param(
        [Parameter(Mandatory)]$Response,
        [Parameter(Mandatory)][string]$Path
    )
    $name = [IO.Path]::GetFileName($Path)
    $body = $Response.GetResponseStream()
    try {
        # Reads over TLS yield at most 16 KiB each; a file buffer of the copy buffer's size turns them
        # into a quarter as many disk writes.
        # Emptied only when it holds something: on some file systems a file cut to nothing is written
        # out whole when it is closed, a quarter of a second without messages for 600 MB.
        $file = New-Object System.IO.FileStream -ArgumentList $Path, ([IO.FileMode]::OpenOrCreate), ([IO.FileAccess]::Write), ([IO.FileShare]::None), 65536
        try {
            if ($file.Length -gt 0) { $file.SetLength(0) }
            $buffer = New-Object byte[] 65536
            $total = [long]0
            # One byte every few seconds never trips the per-read limit, and the window cannot be
            # closed while busy: the body must keep moving by a measure of its own, and on average
            # no slower than the floor (checked at each step of the measure: no cost per read). The
            # first step after a silence ends before the rest of a burst already received is read, so
            # a step below the floor counts only when the next one is below it too.
            $moving = [Diagnostics.Stopwatch]::StartNew()
            $moved = [long]0
            $belowFloor = $false
            $started = [Diagnostics.Stopwatch]::StartNew()
            while ($true) {
                # A reset or time-out while the body comes in keeps the platform's text, as the request does.
                try { $count = $body.Read($buffer, 0, 65536) }
                catch { throw (Get-PlatformFailure -Failure $_) }
                if ($count -le 0) { break }
                $file.Write($buffer, 0, $count)
                $total += $count
                if ($total -gt $MaxPackageBytes) { throw 'Het downloadbestand is te groot.' }
                if ($total - $moved -ge $DownloadStallBytes) {
                    $moved = $total
                    $moving.Restart()
                    $wasBelowFloor = $belowFloor
                    $belowFloor = ($started.ElapsedMilliseconds -gt $DownloadFloorGraceMilliseconds + $total * 1000 / $DownloadFloorBytesPerSecond)
                    if ($belowFloor -and $wasBelowFloor) { throw (New-DownloadTimeout) }
                }
                elseif ($moving.ElapsedMilliseconds -ge $DownloadStallMilliseconds) {
                    throw (New-DownloadTimeout)
                }
                # The same tests as inside, here so that the text is only built when it is shown.
                if ($null -ne $StatusLabel -and $PumpClock.ElapsedMilliseconds -ge $PumpIntervalMilliseconds) {
                    if ($StatusClock.ElapsedMilliseconds -ge $StatusIntervalMilliseconds) {
                        Invoke-DueWindowMessages -Text (Get-DownloadProgressText -Name $name -Bytes $total)
                    }
                    else {
                        Invoke-DueWindowMessages
                    }
                }
            }
            # .NET Framework ends the body without an error when the connection closes before the
            # announced length; newer runtimes fail the read. Both end as a closed connection.
            $announced = [long]$Response.ContentLength
            if ($announced -ge 0 -and $total -lt $announced) {
                $closed = New-Object System.Net.Sockets.SocketException -ArgumentList ([int][Net.Sockets.SocketError]::ConnectionReset)
                throw (New-Object System.Net.WebException -ArgumentList $closed.Message, ([Net.WebExceptionStatus]::ConnectionClosed))
            }
        }
        finally {
            $file.Dispose()
        }
    }
    finally {
        $body.Close()
    }
}

function Get-RedirectLocation {
    # A Location the platform cannot read (raw bytes outside ASCII, for one) counts as none.
    param([Parameter(Mandatory)]$Response)
    try {
        $headers = $Response.Headers
        if ($null -eq $headers) { return $null }
        $location = $headers['Location']
        if ($location -is [string]) { return $location }
    }
    catch {
        $null = $_
    }
    return $null
}

function Get-Download {
    param(
        [Parameter(Mandatory)][string]$Url,
        [Parameter(Mandatory)][string]$Path,
        [bool]$Brivanta = $false
    )
    $current = Assert-DownloadUrl -Url $Url -Brivanta $Brivanta
    for ($request = 1; $request -le 7; $request++) {
        Invoke-DueWindowMessages -DueAfter 0
        $response = Get-DownloadResponse -Request (New-DownloadRequest -Uri $current)
        try {
            $status = [int]$response.StatusCode
            if ($status -ge 300 -and $status -le 399) {
                $location = Get-RedirectLocation -Response $response
                if ([string]::IsNullOrEmpty($location)) {
                    throw 'De downloadserver verwees door zonder nieuw adres.'
                }
                # Resolving turns a "\" into "/": the written form is judged as well.
                if ($Brivanta -and (Test-PathSeparatorEscape -Text $location)) {
                    throw $ForeignPackageMessage
                }
                $target = $null
                if ([Uri]::TryCreate($current, $location, [ref]$target)) { $location = $target.AbsoluteUri }
                $current = Assert-DownloadUrl -Url $location -Brivanta $Brivanta
                continue
            }
            if ($status -ne 200) { throw 'De downloadserver gaf geen geldig antwoord.' }
            Save-ResponseBody -Response $response -Path $Path
            return
        }
        finally {
            $response.Close()
        }
    }
    throw 'Te veel doorverwijzingen tijdens het downloaden.'
}

function Remove-FileInSlices {
    # Emptied 16 MB at a time with the window's messages in between, then deleted. The first cut can
    # wait for the disk, so the window is let in just before it. Only the file's one and only name is
    # emptied: a link goes as a link, and a file with other names loses this name alone, since the
    # others (a shared copy of an installer, say) keep the same content.
    param([Parameter(Mandatory)][string]$Path)
    if (Test-LinkPath -Path $Path) {
        Remove-Link -Path $Path
        return
    }
    if (Test-HardLink -Path $Path) {
        Invoke-FileRetry -Action { [IO.File]::Delete($Path) }
        return
    }
    Invoke-DueWindowMessages -DueAfter 0
    $file = New-Object System.IO.FileStream -ArgumentList $Path, ([IO.FileMode]::Open), ([IO.FileAccess]::Write), ([IO.FileShare]::None)
    try {
        for ($length = $file.Length - 16777216; $length -gt 0; $length -= 16777216) {
            $file.SetLength($length)
            Invoke-DueWindowMessages
        }
        $file.SetLength(0)
    }
    finally {
        $file.Dispose()
    }
    Invoke-FileRetry -Action { [IO.File]::Delete($Path) }
}

function Receive-Package {
    param([Parameter(Mandatory)]$Package)
    Assert-Package -Package $Package
    $cachePath = Join-Path (Join-Path $WorkRoot 'cache') $Package.file
    # A folder of that name would take the download in; nothing here can stand in for the file.
    Assert-NoFolderAt -Path $cachePath -Place 'pakketmap'
    if (-not (Test-PackageFile -Path $cachePath -Package $Package)) {
        $partialPath = $cachePath + '.download'
        # The download is written in place: a link or a second name at the partial file would carry
        # it into a file elsewhere.
        Remove-WorkFile -Path $partialPath
        try {
            $splat = @{
                Url      = [string]$Package.url
                Path     = $partialPath
                Brivanta = (Test-SameOriginPackage -Id $Package.id)
            }
            Get-Download @splat
            if (-not (Test-PackageFile -Path $partialPath -Package $Package)) {
                throw ('Downloadcontrole mislukt voor ' + $Package.id + '. Er is niets gestart.')
            }
            # The old file goes first, in slices: freeing 600 MB at once, or replacing it, stops the
            # window for longer than a slice. A folder that appeared meanwhile is refused by the move.
            if ([IO.File]::Exists($cachePath)) { Remove-FileInSlices -Path $cachePath }
            Move-ReplacingFile -Source $partialPath -Destination $cachePath
        }
        finally {
            # Whatever the outcome, no partial file outlives the attempt; a link goes as a link, since
            # Windows PowerShell's recursive removal empties the folder a junction points to.
            Remove-WorkFile -Path $partialPath
            if ([IO.Directory]::Exists($partialPath)) { [IO.Directory]::Delete($partialPath, $true) }
        }
    }
    # The print app's digest comes from the feed of the same origin; vendors' files must be signed.
    if ($Package.id -ne 'brivanta') {
        Assert-VendorSignature -Path $cachePath -Id $Package.id
    }
    return $cachePath
}

# --- App update feed ---------------------------------------------------------------------------

function Get-UpdateFeed {
    param([Parameter(Mandatory)][string]$Path)
    try {
        $feed = Read-JsonRecord -Path $Path
    }
    catch {
        throw $UnreadableFeedMessage
    }
    # An empty document, a list or a lone value is no feed.
    if ($null -eq $feed) { throw $UnreadableFeedMessage }
    return $feed
}

function Get-UpdateFeedField {
    param(
        [Parameter(Mandatory)]$Feed,
        [Parameter(Mandatory)][string]$Name
    )
    $field = $Feed.PSObject.Properties[$Name]
    if ($null -eq $field) { throw $UnreadableFeedMessage }
    # A list stays a list: unrolled, a list of one would pass for its element.
    return , $field.Value
}

function Get-FeedFilePattern {
    # The print app installer of this environment, as the feed must name it.
    return ('^Brivanta-Afdrukapp-' + [regex]::Escape($Config.label) + '-[0-9]+\.[0-9]+\.[0-9]+\.exe\z')
}

function Get-BrivantaPackage {
    $feedPath = Join-Path $WorkRoot 'updates.json'
    Get-Download -Url ($Config.origin + $AppPath + 'updates.json') -Path $feedPath -Brivanta $true
    $feed = Get-UpdateFeed -Path $feedPath
    $foreign = 'Het Brivanta-installatiepakket hoort niet bij deze omgeving.'
    # Each field is read only once the tests before it have passed. The type counts: the language's
    # own comparisons would take "1", true or [1] for the number 1.
    $schema = Get-UpdateFeedField -Feed $feed -Name 'schema'
    if (-not (Test-JsonNumber -Value $schema) -or $schema -ne 1) { throw $foreign }
    # Ordinal: a comparison by culture passes over invisible characters.
    $origin = Get-UpdateFeedField -Feed $feed -Name 'origin'
    if ($origin -isnot [string] -or -not [string]::Equals($origin, $Config.origin, [StringComparison]::OrdinalIgnoreCase)) { throw $foreign }
    $file = Get-UpdateFeedField -Feed $feed -Name 'file'
    # \z rather than $: "$" would also accept a name followed by a line break.
    if ($file -isnot [string] -or $file -notmatch (Get-FeedFilePattern)) { throw $foreign }
    # The address never comes from the feed: the configured origin, the fixed path and the checked name.
    $package = [pscustomobject]@{
        id     = 'brivanta'
        file   = $file
        url    = $Config.origin + $AppPath + $file
        sha256 = Get-UpdateFeedField -Feed $feed -Name 'sha256'
        bytes  = Get-UpdateFeedField -Feed $feed -Name 'bytes'
    }
    Assert-Package -Package $package
    return $package
}

# --- Component detection -----------------------------------------------------------------------

# Windows seam: registry
function Get-NetFrameworkRelease {
    # The raw Release value in one registry view: nothing without the key, 0 without the value.
    param([Parameter(Mandatory)][string]$View)
    $hive = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]$View)
    try {
        $key = $hive.OpenSubKey('SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full')
        if ($null -eq $key) { return $null }
        try { return $key.GetValue('Release', 0) }
        finally { $key.Dispose() }
    }
    finally { $hive.Dispose() }
}

function Get-Net48Installed {
    # The 32-bit view counts too: some images register .NET there only.
    foreach ($view in @('Registry64', 'Registry32')) {
        $release = Get-NetFrameworkRelease -View $view
        if ($null -ne $release -and [int]$release -ge 528040) { return $true }
    }
    return $false
}

# Windows seam: program folders
function Get-EdgePath {
    foreach ($name in @('ProgramFiles(x86)', 'ProgramFiles', 'LOCALAPPDATA')) {
        $root = [Environment]::GetEnvironmentVariable($name)
        if ([string]::IsNullOrEmpty($root)) { continue }
        $path = Join-Path $root 'Microsoft\Edge\Application\msedge.exe'
        if (Test-Path -LiteralPath $path -PathType Leaf) { return $path }
    }
}

# Windows seam: program folders
function Get-AnyDeskFolder {
    # The installer gets this same folder as its target, so installing and finding agree.
    $root = [Environment]::GetEnvironmentVariable('ProgramFiles(x86)')
    if ([string]::IsNullOrEmpty($root)) { $root = [Environment]::GetEnvironmentVariable('ProgramFiles') }
    return (Join-Path $root 'AnyDesk-Orvella')
}

# Windows seam: CIM
function Get-AnyDeskServices {
    # Registered is enough: a stopped or disabled service still counts.
    return @(Get-CimInstance -ClassName Win32_Service -Filter "Name LIKE 'AnyDesk%'")
}

function Get-AnyDeskPath {
    $folder = Get-AnyDeskFolder
    if (-not (Test-Path -LiteralPath $folder -PathType Container)) { return }
    # Without -Force hidden files stay out of the listing.
    $candidates = @(Get-ChildItem -LiteralPath $folder -Filter '*.exe' -File)
    foreach ($file in $candidates) {
        if (-not (Test-PackageFile -Path $file.FullName -Package $Config.packages.anydesk)) { continue }
        $services = @(Get-AnyDeskServices | Where-Object {
                $command = [string]$_.PathName
                $command.Length -gt 0 -and $command.IndexOf($folder, [StringComparison]::OrdinalIgnoreCase) -ge 0
            })
        if ($services.Count -gt 0) { return $file.FullName }
    }
}

function Get-AnyDeskInstalled {
    return ($null -ne (Get-AnyDeskPath))
}

function Get-ComputerState {
    $net48 = [bool](Get-Net48Installed)
    $edge = $null -ne (Get-EdgePath)
    $anyDesk = [bool](Get-AnyDeskInstalled)
    return [pscustomobject]@{ Net48 = $net48; Edge = $edge; AnyDesk = $anyDesk }
}

# Windows seam: ANSI code page
function Get-AnsiEncoding {
    # What Windows PowerShell falls back to for text without a byte order mark.
    return [Text.Encoding]::Default
}

function Get-MarkerText {
    param([Parameter(Mandatory)][string]$Path)
    # The print app chooses the encoding; a byte order mark, when present, says which.
    $reader = New-Object System.IO.StreamReader($Path, (Get-AnsiEncoding), $true)
    try { return $reader.ReadToEnd() }
    finally { $reader.Dispose() }
}

function Get-MarkerPathText {
    # A device path names the same file as the path behind its prefix: "\\?\C:\..." and "\\.\C:\..."
    # (either separator) as "C:\...", "\\?\UNC\server\share\..." as "\\server\share\...". .NET Framework
    # 4.8 takes them past its path rules; the full-path step below needs the plain form (it resolves "..").
    param([AllowEmptyString()][string]$Text)
    if ($Text -match '\A[\\/]{2}[?.][\\/](?:(?<drive>[A-Za-z]:[\\/])|(?<unc>UNC[\\/]))') {
        if ($Matches.ContainsKey('drive')) { return $Text.Substring(4) }
        return ('\\' + $Text.Substring(8))
    }
    return $Text
}

function Test-PathTextRefused {
    # What Windows PowerShell's GetFullPath refuses and PowerShell 7's accepts: control characters,
    # | " * ? < >, a colon anywhere but after the drive letter, and more than 259 characters.
    param([AllowEmptyString()][string]$Text)
    if ($Text.Length -gt 259) { return $true }
    if ($Text -match '[\x00-\x1f|"*?<>]') { return $true }
    # Ordinal: a culture's comparison passes over a colon that a combining mark follows.
    $colon = $Text.IndexOf(':', [StringComparison]::Ordinal)
    return ($colon -ge 0 -and ($colon -ne 1 -or $Text.LastIndexOf(':', [StringComparison]::Ordinal) -ne 1))
}

# Windows seam: path rules
function Test-BrivantaInstalled {
    param([Parameter(Mandatory)]$Package)
    $appFolder = Join-Path ([Environment]::GetEnvironmentVariable('LOCALAPPDATA')) $Config.appId
    $marker = Join-Path $appFolder 'active.txt'
    if (-not (Test-Path -LiteralPath $marker)) { return $false }
    # Resolving ".." before the prefix test keeps a marker from pointing out of the versions folder;
    # the trailing separator keeps sibling folders such as "versions-old" out.
    $text = Get-MarkerPathText -Text (Get-MarkerText -Path $marker).Trim()
    # Checked here so that every PowerShell edition refuses the same markers; a relative path is
    # checked at the length it resolves to.
    $resolved = $text
    if ($text.Length -gt 0 -and -not (Test-PathTextRefused -Text $text) -and -not [IO.Path]::IsPathRooted($text)) {
        $resolved = [IO.Path]::Combine([Environment]::CurrentDirectory, $text)
    }
    if (Test-PathTextRefused -Text $resolved) {
        throw ('Het bestand active.txt van de Brivanta-afdrukapp bevat geen geldig pad: ' + $marker)
    }
    $target = [IO.Path]::GetFullPath($resolved)
    $prefix = [IO.Path]::GetFullPath((Join-Path $appFolder 'versions')) + [IO.Path]::DirectorySeparatorChar
    if (-not $target.StartsWith($prefix, [StringComparison]::OrdinalIgnoreCase)) { return $false }
    return (Test-PackageFile -Path $target -Package $Package)
}

# --- System package installers -----------------------------------------------------------------

function Get-InstallerOutcome {
    param([Parameter(Mandatory)][int]$Code)
    if ($Code -eq 0) { return 'success' }
    # 3010: restart required, 1641: restart initiated; 1618: another installation is running.
    if ($Code -eq 3010 -or $Code -eq 1641) { return 'restart' }
    if ($Code -eq 1618) {
        throw 'Windows voert al een andere installatie uit. Rond die eerst af en probeer opnieuw.'
    }
    throw ('De installatie is gestopt met Windows-code ' + $Code + '. Bekijk setup.log en het installatielogboek.')
}

function Get-InstallerCommand {
    # The argument string becomes the installer's whole command-line tail, so it is built exactly.
    param(
        [Parameter(Mandatory)][string]$Id,
        [Parameter(Mandatory)][string]$PackagePath,
        [AllowEmptyString()][string]$WindowsFolder,
        [AllowEmptyString()][string]$LogPath,
        [AllowEmptyString()][string]$AnyDeskFolder
    )
    if ($Id -eq 'edge') {
        return [pscustomobject]@{
            FilePath     = [IO.Path]::Combine($WindowsFolder, 'System32', 'msiexec.exe')
            ArgumentList = '/i "' + $PackagePath + '" /qn /norestart /L*v "' + $LogPath + '"'
        }
    }
    if ($Id -eq 'anydesk') {
        # The very folder in which detection looks for AnyDesk afterwards.
        return [pscustomobject]@{
            FilePath     = $PackagePath
            ArgumentList = '--install "' + $AnyDeskFolder + '" --start-with-win --create-shortcuts --create-desktop-icon --silent'
        }
    }
    return [pscustomobject]@{ FilePath = $PackagePath; ArgumentList = '/q /norestart' }
}

function ConvertTo-WildcardLiteral {
    # A path as a pattern that matches that path alone. One rule for every edition: Windows PowerShell
    # 5.1's own escape leaves the backtick bare, so a folder such as "a`[b" would match nothing.
    param([AllowEmptyString()][string]$Text)
    return ($Text -replace '([`*?\[\]])', '`$1')
}

# Windows seam: process start
function Start-FileProcess {
    # Every start of a program goes through here, so that none is left to Start-Process's reading of the
    # file's path, the working folder and (Windows PowerShell 5.1, without a folder) the current
    # location as wildcard patterns: a "[" in any of them would stop the start. Without -Wait the
    # file is started by the platform itself, its path taken as it stands; -Verb RunAs raises Windows'
    # elevation prompt, and a refusal fails with Windows' own message. -Wait needs Start-Process, whose
    # wait covers the processes the file starts too: the file then goes by its name alone from inside
    # its folder, which callers keep free of pattern characters (the package rules), and the folder
    # goes escaped. Either way the working folder is the file's own.
    param(
        [Parameter(Mandatory)][string]$FilePath,
        [AllowEmptyString()][string]$ArgumentList = '',
        [AllowEmptyString()][string]$Verb = '',
        [switch]$Wait
    )
    $folder = [IO.Path]::GetDirectoryName($FilePath)
    if (-not $Wait) {
        $start = New-Object System.Diagnostics.ProcessStartInfo
        $start.FileName = $FilePath
        $start.Arguments = $ArgumentList
        $start.WorkingDirectory = $folder
        $start.Verb = $Verb
        # As Start-Process does: an installer that asks for elevation gets Windows' prompt.
        $start.UseShellExecute = $true
        try { return [Diagnostics.Process]::Start($start) }
        catch { throw (Get-PlatformFailure -Failure $_) }
    }
    $options = @{
        FilePath         = ('.' + [IO.Path]::DirectorySeparatorChar + [IO.Path]::GetFileName($FilePath))
        WorkingDirectory = (ConvertTo-WildcardLiteral -Text $folder)
        Wait             = $true
        PassThru         = $true
    }
    # Start-Process refuses an empty argument list.
    if ($ArgumentList.Length -gt 0) { $options.ArgumentList = $ArgumentList }
    if ($Verb.Length -gt 0) { $options.Verb = $Verb }
    Push-Location -LiteralPath $folder
    try {
        return (Start-Process @options)
    }
    finally {
        Pop-Location
    }
}

# Windows seam: process start
function Start-InstallerProcess {
    # The exit code is the installer's own.
    param(
        [Parameter(Mandatory)][string]$FilePath,
        [Parameter(Mandatory)][string]$ArgumentList
    )
    $process = Start-FileProcess -FilePath $FilePath -ArgumentList $ArgumentList -Wait
    return $process.ExitCode
}

function Write-ProgressFile {
    # Replaced, never written in place: the window reads whole texts only, and a second name of the
    # file keeps its own content.
    param([Parameter(Mandatory)][string]$Text)
    # Only the window's status text waits for it: a write that fails even after its retries is logged
    # and the installation goes on.
    try {
        Save-JsonFile -Path (Join-Path $WorkRoot 'progress.json') -Record ([pscustomobject][ordered]@{ run = $RunId; text = $Text })
    }
    catch {
        Write-FailureLog -Text 'De voortgang kon niet worden geschreven: ' -Failure $_
    }
}

function Invoke-SystemPackages {
    param([AllowEmptyCollection()][AllowEmptyString()][string[]]$Ids = @())
    $completed = New-Object System.Collections.Generic.List[string]
    foreach ($id in $Ids) {
        # Each id keeps its spelling for texts and the completed list; only the checks ignore case.
        if ($id -notin @('net48', 'edge', 'anydesk')) { throw 'Onbekend installatieonderdeel.' }
        $package = Get-CatalogPackage -Id $id
        Assert-Package -Package $package
        # Checked again here: the file may have changed since the window side verified it. The cache
        # lies in the user's folder, so the file stays held until its installer has ended.
        $file = Join-Path (Join-Path $WorkRoot 'cache') $package.file
        $held = Open-CheckedPackage -Path $file -Package $package -Id $id
        try {
            Assert-VendorSignature -Path $file -Id $id

            Write-ProgressFile -Text ('Installeren: ' + $id)
            Write-SetupLog -Text ('Systeeminstallatie starten: ' + $id)
            $anyDeskFolder = ''
            if ($id -eq 'anydesk') { $anyDeskFolder = Get-AnyDeskFolder }
            $logPath = Join-Path $WorkRoot 'edge-install.log'
            # Windows Installer writes its log through whatever stands at the name it is given, and the
            # user can put a second name of another file in the work root at any moment: it writes
            # under a new name that nobody can have put there, which takes the usual name afterwards.
            $runLogPath = ''
            if ($id -eq 'edge') {
                $runLogPath = Join-Path $WorkRoot ('edge-install-' + [guid]::NewGuid().ToString('N') + '.log')
                Remove-WorkFile -Path $logPath
            }
            $command = @{
                Id            = $id
                PackagePath   = $file
                WindowsFolder = $env:WINDIR
                LogPath       = $runLogPath
                AnyDeskFolder = $anyDeskFolder
            }
            $installer = Get-InstallerCommand @command
            $code = Start-InstallerProcess -FilePath $installer.FilePath -ArgumentList $installer.ArgumentList
        }
        finally {
            $held.Dispose()
        }
        if ($id -eq 'edge' -and [IO.File]::Exists($runLogPath)) {
            # Only people read the log: one that cannot take its name stays under its own.
            try { Move-FileIntoPlace -Source $runLogPath -Destination $logPath }
            catch { Write-FailureLog -Text ('Het installatielogboek blijft ' + $runLogPath + ': ') -Failure $_ }
        }
        $outcome = Get-InstallerOutcome -Code $code
        Write-SetupLog -Text ($id + ': Windows-code ' + $code)
        $completed.Add($id)

        if ($outcome -eq 'restart') {
            # The rest waits for the restart; what was just installed is recognised on the next run.
            return [pscustomobject][ordered]@{ ok = $true; restart = $true; completed = $completed.ToArray() }
        }
        if ($id -eq 'net48' -and -not (Get-Net48Installed)) {
            throw '.NET 4.8 wordt na de installatie nog niet herkend.'
        }
        if ($id -eq 'edge' -and -not (Get-EdgePath)) {
            throw 'Edge wordt na de installatie nog niet herkend.'
        }
        if ($id -eq 'anydesk' -and -not (Get-AnyDeskInstalled)) {
            throw $UnconfirmedAnyDeskMessage
        }
    }
    return [pscustomobject][ordered]@{ ok = $true; restart = $false; completed = $completed.ToArray() }
}

# --- Elevation bridge --------------------------------------------------------------------------

function Get-WorkerArguments {
    # The worker gets the window's own work root, so both sides use the interactive user's folder
    # even when another administrator answered the elevation prompt.
    param(
        [Parameter(Mandatory)][string]$ScriptPath,
        [Parameter(Mandatory)][string]$WorkRoot,
        [AllowEmptyCollection()][AllowEmptyString()][string[]]$Ids = @(),
        [Parameter(Mandatory)][string]$RunId
    )
    return ('-NoProfile -ExecutionPolicy Bypass -File "' + $ScriptPath + '" -Worker -WorkRoot "' + $WorkRoot +
        '" -Parts "' + ($Ids -join ',') + '" -RunId "' + $RunId + '"')
}

function New-WorkerRunId {
    # A worker of a window that was closed meanwhile may still write; its records carry another name.
    return [guid]::NewGuid().ToString('N')
}

# Windows seam: elevation (RunAs)
function Start-ElevatedWorker {
    # RunAs raises Windows' elevation prompt; a refusal fails the start with Windows' own message.
    param(
        [Parameter(Mandatory)][string]$FilePath,
        [Parameter(Mandatory)][string]$ArgumentList
    )
    return (Start-FileProcess -FilePath $FilePath -ArgumentList $ArgumentList -Verb 'RunAs')
}

function Get-ProgressText {
    # The worker replaces the file at any moment: a missing or unreadable file answers nothing, for
    # the next slice to read again, as does another run's record.
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$RunId
    )
    try {
        # Until the worker's first write there is no file: the usual case needs no failed open.
        if (-not [IO.File]::Exists($Path)) { return $null }
        $progress = Read-JsonRecord -Path $Path
        if (-not (Test-RunRecord -Record $progress -RunId $RunId)) { return $null }
        $value = $progress.text
        if ($value -is [string]) { return $value }
    }
    catch {
        $null = $_
    }
    return $null
}

function Show-WorkerProgress {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$RunId
    )
    $text = Get-ProgressText -Path $Path -RunId $RunId
    if ($null -ne $text) { $StatusLabel.Text = $text }
}

function Test-RunRecord {
    # A record of the run with this name: the worker writes the name it was given as "run".
    param(
        $Record,
        [Parameter(Mandatory)][string]$RunId
    )
    if ($Record -isnot [Management.Automation.PSCustomObject]) { return $false }
    $run = $Record.PSObject.Properties['run']
    return ($null -ne $run -and $run.Value -is [string] -and [string]::Equals($run.Value, $RunId, [StringComparison]::Ordinal))
}

function Test-ResultRecord {
    # This run's record; ok and restart JSON booleans; a success carries the completed list, a
    # failure its message.
    param(
        $Record,
        [Parameter(Mandatory)][string]$RunId
    )
    if (-not (Test-RunRecord -Record $Record -RunId $RunId)) { return $false }
    foreach ($name in @('ok', 'restart')) {
        $member = $Record.PSObject.Properties[$name]
        if ($null -eq $member -or $member.Value -isnot [bool]) { return $false }
    }
    if ($Record.ok) {
        $completed = $Record.PSObject.Properties['completed']
        if ($null -eq $completed -or $completed.Value -isnot [Array]) { return $false }
        foreach ($id in $completed.Value) {
            if ($id -isnot [string]) { return $false }
        }
        return $true
    }
    $message = $Record.PSObject.Properties['message']
    return ($null -ne $message -and $message.Value -is [string])
}

function Invoke-ElevatedPackages {
    param([Parameter(Mandatory)][AllowEmptyCollection()][string[]]$Ids)
    $resultPath = Join-Path $WorkRoot 'result.json'
    $progressPath = Join-Path $WorkRoot 'progress.json'
    # An earlier worker's answer must never be taken for this one's.
    # One that could not be removed, or a folder of the name, would stop the worker's writes.
    foreach ($path in @($resultPath, $progressPath)) {
        try { Remove-WorkFile -Path $path } catch { $null = $_ }
        if ((Test-Path -LiteralPath $path) -or (Test-LinkPath -Path $path)) {
            throw ('Het resultaat van een eerdere installatie kan niet worden verwijderd: ' + $path + '. Er is niets gestart.')
        }
    }
    Set-SetupStatus -Text 'Windows-onderdelen installeren. Bevestig de beheerdersvraag van Windows.'

    $runId = New-WorkerRunId
    $start = @{
        FilePath     = (Join-Path $PSHOME 'powershell.exe')
        ArgumentList = (Get-WorkerArguments -ScriptPath $EntryPath -WorkRoot $WorkRoot -Ids $Ids -RunId $runId)
    }
    $worker = Start-ElevatedWorker @start
    # Short waits keep the window painting and answering while the installers run; the worker's
    # progress is read at the pace of the status text.
    while (-not $worker.WaitForExit($PumpIntervalMilliseconds)) {
        if ($StatusClock.ElapsedMilliseconds -ge $StatusIntervalMilliseconds) {
            Show-WorkerProgress -Path $progressPath -RunId $runId
            $StatusClock.Restart()
        }
        Invoke-WindowMessages
    }

    if (-not (Test-Path -LiteralPath $resultPath -PathType Leaf)) {
        throw $UnconfirmedSystemInstallMessage
    }
    $record = Read-JsonRecord -Path $resultPath
    # Only a record of this worker's own form counts: "false" as text would pass for success, and
    # another run's worker may have written after this one ended.
    if (-not (Test-ResultRecord -Record $record -RunId $runId)) {
        throw $UnconfirmedSystemInstallMessage
    }
    if (-not $record.ok) { throw $record.message }
    return $record
}

# --- Preferences -------------------------------------------------------------------------------

function Test-PreferencesRecord {
    # Only the number 1 and real JSON booleans count: "true", null or 0 would silently change a choice.
    param($Record)
    if ($Record -isnot [Management.Automation.PSCustomObject]) { return $false }
    $schema = $Record.PSObject.Properties['schema']
    if ($null -eq $schema) { return $false }
    $value = $schema.Value
    if (-not (Test-JsonNumber -Value $value) -or $value -ne 1) { return $false }
    foreach ($name in @('IncludeAnyDesk', 'CreateShortcut', 'SupportReady')) {
        $member = $Record.PSObject.Properties[$name]
        if ($null -eq $member -or $member.Value -isnot [bool]) { return $false }
    }
    return $true
}

function Get-SetupPreferences {
    $path = Join-Path $WorkRoot 'preferences.json'
    # The defaults stay in memory: the first press of the start button writes the file.
    if (-not (Test-Path -LiteralPath $path)) {
        return [pscustomobject]@{ schema = 1; IncludeAnyDesk = $true; CreateShortcut = $true; SupportReady = $false }
    }
    $record = Read-JsonRecord -Path $path
    if (-not (Test-PreferencesRecord -Record $record)) {
        throw ('De opgeslagen installatiekeuzes zijn ongeldig: ' + $path)
    }
    return $record
}

function Save-SetupPreferences {
    param([Parameter(Mandatory)]$Preferences)
    # Members the store does not know come back whole up to the deepest nesting Windows PowerShell
    # reads at all (100 levels).
    $text = ConvertTo-Json -InputObject $Preferences -Depth 100
    Save-FileText -Path (Join-Path $WorkRoot 'preferences.json') -Text $text
}

# --- Restart and resume ------------------------------------------------------------------------

# Windows seam: CIM
function Get-OperatingSystemBootTime {
    return (Get-CimInstance -ClassName Win32_OperatingSystem).LastBootUpTime
}

function Get-BootMarker {
    # Read afresh every time: a cached value could not tell that Windows has restarted since.
    $bootTime = Get-OperatingSystemBootTime
    return $bootTime.ToUniversalTime().Ticks.ToString([Globalization.CultureInfo]::InvariantCulture)
}

# Windows seam: registry
function Test-RegistryKey {
    param([Parameter(Mandatory)][string]$Path)
    return (Test-Path -LiteralPath $Path)
}

# Windows seam: registry
function New-RegistryKey {
    # Never with -Force: on an existing key that would drop every value in it.
    param([Parameter(Mandatory)][string]$Path)
    $null = New-Item -Path $Path
}

# Windows seam: registry
function Set-RegistryString {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$Name,
        [Parameter(Mandatory)][string]$Value
    )
    $null = New-ItemProperty -LiteralPath $Path -Name $Name -Value $Value -PropertyType String -Force
}

# Windows seam: registry
function Remove-RegistryValue {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)][string]$Name
    )
    Remove-ItemProperty -LiteralPath $Path -Name $Name
}

function Get-ResumeValueName {
    return ($WorkRootFolderName + '-' + $Config.environment)
}

# Windows seam: path rules
function Set-ResumeInstallation {
    # A folder at the copy's name is refused before anything is written: a marker without a copy would
    # wait for a restart after which nothing resumes.
    $target = [IO.Path]::GetFullPath((Join-Path $WorkRoot 'Brivanta-Ruzuvezovozur-Setup.exe'))
    Assert-NoFolderAt -Path $target -Place 'installatiemap'
    Save-JsonFile -Path (Join-Path $WorkRoot 'restart-required.json') -Record ([pscustomobject]@{ boot = (Get-BootMarker) })

    # The copy stays put when the launcher the user started is moved or deleted. After a resume the
    # running launcher is that copy, which must not be copied onto itself.
    $source = [IO.Path]::GetFullPath($LauncherPath)
    if (-not [string]::Equals($source, $target, [StringComparison]::OrdinalIgnoreCase)) {
        Copy-Item -LiteralPath $source -Destination $target -Force
    }

    if (-not (Test-RegistryKey -Path $RunOnceKeyPath)) {
        New-RegistryKey -Path $RunOnceKeyPath
    }
    Set-RegistryString -Path $RunOnceKeyPath -Name (Get-ResumeValueName) -Value ('"' + $target + '" --resume')
}

function Remove-ResumeInstallation {
    try {
        Remove-RegistryValue -Path $RunOnceKeyPath -Name (Get-ResumeValueName)
    }
    catch {
        # Nothing registered, or no key to hold it: either way nothing will resume.
        $null = $_
    }
}

function Test-SetupNeedsReboot {
    $path = Join-Path $WorkRoot 'restart-required.json'
    if (-not (Test-Path -LiteralPath $path)) { return $false }
    # A damaged file is left where it is, and named: every start meets it until it is gone.
    $boot = $null
    try {
        $record = Read-JsonRecord -Path $path
        if ($null -ne $record -and $null -ne $record.PSObject.Properties['boot']) { $boot = $record.boot }
    }
    catch {
        $null = $_
    }
    if ($boot -isnot [string]) {
        throw ('Het herstartbestand is beschadigd: ' + $path + '. Herstart Windows, verwijder dit bestand en start de installatie opnieuw.')
    }
    if ([string]::Equals($boot, (Get-BootMarker), [StringComparison]::Ordinal)) { return $true }
    Remove-WorkFile -Path $path
    return $false
}

# --- Setup stages ------------------------------------------------------------------------------

function Get-SetupPlan {
    param(
        [Parameter(Mandatory)]$State,
        [bool]$IncludeAnyDesk
    )
    $plan = New-Object System.Collections.Generic.List[string]
    if ($IncludeAnyDesk -and -not $State.AnyDesk) { $plan.Add('anydesk') }
    if (-not $State.Net48) { $plan.Add('net48') }
    if (-not $State.Edge) { $plan.Add('edge') }
    return , $plan.ToArray()
}

# Windows seam: process start
function Start-UserProcess {
    # Started with the window's own (user) rights, without arguments.
    param([Parameter(Mandatory)][string]$FilePath)
    return (Start-FileProcess -FilePath $FilePath)
}

# Windows seam: COM
function New-ComObject {
    param([Parameter(Mandatory)][string]$ProgId)
    return (New-Object -ComObject $ProgId)
}

# Windows seam: COM
function Remove-ComObject {
    param($ComObject)
    if ($null -ne $ComObject) {
        $null = [Runtime.InteropServices.Marshal]::ReleaseComObject($ComObject)
    }
}

# Windows seam: shell folders
function Get-DesktopFolder {
    # The user's own desktop folder, not the shared public one.
    return [Environment]::GetFolderPath([Environment+SpecialFolder]::DesktopDirectory)
}

function Open-SetupAnyDesk {
    $path = Get-AnyDeskPath
    if (-not $path) {
        throw $UnconfirmedAnyDeskMessage
    }
    Assert-VendorSignature -Path $path -Id 'anydesk'
    # Started from the window process so that AnyDesk runs on the user's desktop with the user's rights.
    $process = Start-UserProcess -FilePath $path
    if ($null -ne $process) { $process.Dispose() }
}

function Install-BrivantaPackage {
    param(
        [Parameter(Mandatory)][string]$Path,
        [Parameter(Mandatory)]$Package
    )
    # Held from its check until the installer has ended, as in the worker.
    $held = Open-CheckedPackage -Path $Path -Package $Package -Id 'brivanta'
    try {
        Set-SetupStatus -Text 'Kies in het Brivanta-installatievenster het printertype en Installeren / bijwerken. Sluit dat venster na afloop.'
        $process = Start-UserProcess -FilePath $Path
        try {
            while (-not $process.WaitForExit($PumpIntervalMilliseconds)) {
                Invoke-WindowMessages
            }
        }
        finally {
            $process.Dispose()
        }
    }
    finally {
        $held.Dispose()
    }
    if (-not (Test-BrivantaInstalled -Package $Package)) {
        throw 'De Brivanta-installatie is nog niet afgerond. Start opnieuw en kies Installeren / bijwerken in het printerkeuzevenster.'
    }
}

function Get-ShortcutName {
    return ('Brivanta Printen ' + $Config.label + '.lnk')
}

function New-PrintShortcut {
    $edge = Get-EdgePath
    if (-not $edge) {
        throw 'Edge ontbreekt voor de snelkoppeling.'
    }
    $shell = New-ComObject -ProgId 'WScript.Shell'
    try {
        $file = Join-Path (Get-DesktopFolder) (Get-ShortcutName)
        # An existing shortcut opens with its stored settings; only these three are replaced.
        $shortcut = $shell.CreateShortcut($file)
        try {
            $shortcut.TargetPath = $edge
            $shortcut.Arguments = '--app="' + $Config.origin + $AppPath + '"'
            $shortcut.Description = 'Brivanta printpagina · ' + $Config.label
            $shortcut.Save()
        }
        finally {
            Remove-ComObject -ComObject $shortcut
        }
    }
    finally {
        Remove-ComObject -ComObject $shell
    }
}

function Clear-PackageCache {
    # Plain files directly in the cache only: the listing leaves hidden files out, folders stay. A
    # link goes as a link, whatever it points to; a cache that is itself a link is replaced by an
    # empty folder, so nothing it pointed to is deleted.
    $cache = Join-Path $WorkRoot 'cache'
    if (Test-LinkPath -Path $cache) {
        Remove-Link -Path $cache
        $null = [IO.Directory]::CreateDirectory($cache)
        return
    }
    foreach ($entry in @(Get-ChildItem -LiteralPath $cache)) {
        Remove-WorkFile -Path $entry.FullName
    }
}

function Invoke-SupportStage {
    param(
        [Parameter(Mandatory)]$Preferences,
        [Parameter(Mandatory)]$State
    )
    $Preferences.SupportReady = $false
    Save-SetupPreferences -Preferences $Preferences
    if (-not $State.AnyDesk) {
        Set-SetupStatus -Text 'Eerst AnyDesk downloaden en controleren...'
        $null = Receive-Package -Package $Config.packages.anydesk
        $result = Invoke-ElevatedPackages -Ids @('anydesk')
        if ($result.restart) {
            Set-ResumeInstallation
            return 'restart'
        }
    }
    Open-SetupAnyDesk
    $Preferences.SupportReady = $true
    Save-SetupPreferences -Preferences $Preferences
    return 'support'
}

function Invoke-InstallStage {
    param(
        [Parameter(Mandatory)]$Preferences,
        [Parameter(Mandatory)]$State
    )
    $plan = Get-SetupPlan -State $State -IncludeAnyDesk $false
    # Everything is downloaded and verified before the first installer runs.
    foreach ($id in $plan) {
        Set-SetupStatus -Text ('Downloaden en controleren: ' + $id)
        $null = Receive-Package -Package (Get-CatalogPackage -Id $id)
    }
    Set-SetupStatus -Text 'Brivanta-afdrukapp downloaden en controleren...'
    $package = Get-BrivantaPackage
    $installer = Receive-Package -Package $package
    if ($plan.Count -gt 0) {
        $result = Invoke-ElevatedPackages -Ids $plan
        if ($result.restart) {
            Set-ResumeInstallation
            return 'restart'
        }
    }
    Install-BrivantaPackage -Path $installer -Package $package
    if ($Preferences.CreateShortcut) {
        New-PrintShortcut
    }
    Remove-ResumeInstallation
    try { Remove-WorkFile -Path (Join-Path $WorkRoot 'preferences.json') } catch { $null = $_ }
    Clear-PackageCache
    return 'complete'
}

function Invoke-SetupStage {
    param([Parameter(Mandatory)]$Preferences)
    if (Test-SetupNeedsReboot) {
        throw 'Herstart Windows eerst voordat je verdergaat.'
    }
    Save-SetupPreferences -Preferences $Preferences
    # One reading of the computer decides the whole press.
    $state = Get-ComputerState
    if ($Preferences.IncludeAnyDesk -and (-not $Preferences.SupportReady -or -not $state.AnyDesk)) {
        return (Invoke-SupportStage -Preferences $Preferences -State $state)
    }
    return (Invoke-InstallStage -Preferences $Preferences -State $state)
}

# --- Setup window ------------------------------------------------------------------------------

function Get-OutcomeStatusText {
    param([Parameter(Mandatory)][string]$Outcome)
    switch ($Outcome) {
        'support' { return 'AnyDesk is geopend. Maak eerst verbinding voor ondersteuning. Kies daarna Verdergaan met installatie om .NET, Edge en de afdrukapp te installeren.' }
        'restart' { return 'Windows moet eerst herstarten. Herstart de computer zelf; na aanmelden verschijnt deze installatie opnieuw. Je keuzes blijven bewaard. Kies dan Verdergaan.' }
        'complete' { return 'Klaar. De printcomputer is ingericht. Open Brivanta Printen op het bureaublad om de printer te koppelen of te controleren.' }
    }
    throw ('Onbekende uitkomst: ' + $Outcome)
}

function Invoke-StartAction {
    param([Parameter(Mandatory)]$Window)
    $script:Busy = $true
    $Window.Start.Enabled = $false
    $Window.Support.Enabled = $false
    $Window.Shortcut.Enabled = $false
    try {
        try {
            $Window.Preferences.IncludeAnyDesk = [bool]$Window.Support.Checked
            $Window.Preferences.CreateShortcut = [bool]$Window.Shortcut.Checked
            $outcome = Invoke-SetupStage -Preferences $Window.Preferences
            Update-SetupState -Window $Window
            if ($outcome -eq 'support') {
                $Window.Start.Text = 'Verdergaan met installatie'
            }
            Set-SetupStatus -Text (Get-OutcomeStatusText -Outcome $outcome)
        }
        catch {
            # The user reads the platform's own text, not PowerShell's "Exception calling ..." around it.
            $message = (Get-PlatformFailure -Failure $_).Message
            try {
                Set-SetupStatus -Text ('Installatie niet afgerond: ' + $message)
            }
            catch {
                # The label already shows the text; a log that cannot be written must not hide the failure.
                $null = $_
            }
            Show-MessageBox -Text $message -Caption 'Brivanta installatie' -Warning
        }
    }
    finally {
        $script:Busy = $false
        $Window.Support.Enabled = $true
        $Window.Shortcut.Enabled = $true
        $rebootPending = $false
        try {
            $rebootPending = Test-SetupNeedsReboot
        }
        catch {
            # A damaged marker is reported by the next press, which tests it first.
            $rebootPending = $false
        }
        $Window.Start.Enabled = -not $rebootPending
    }
}

function Get-WindowTitle {
    return ('Brivanta Ruzuvezovozur · ' + $Config.label + ' · ' + $SetupVersion)
}

function Get-StateText {
    # Only what is on the computer counts here, not what the check boxes ask for.
    param([Parameter(Mandatory)]$State)
    $net48 = if ($State.Net48) { 'aanwezig' } else { 'wordt geinstalleerd' }
    $edge = if ($State.Edge) { 'aanwezig' } else { 'wordt geinstalleerd' }
    $anyDesk = if ($State.AnyDesk) { 'aanwezig' } else { 'wordt geinstalleerd indien aangevinkt' }
    return ('.NET 4.8: ' + $net48 + "`r`n" + 'Microsoft Edge: ' + $edge + "`r`n" + 'AnyDesk Orvella: ' + $anyDesk)
}

function Update-SetupState {
    param([Parameter(Mandatory)]$Window)
    $Window.StateLabel.Text = Get-StateText -State (Get-ComputerState)
}

# Windows seam: Windows Forms
function New-SetupWindow {
    $form = New-Object Windows.Forms.Form
    $form.Text = Get-WindowTitle
    $form.ClientSize = New-Object Drawing.Size(660, 460)
    $form.StartPosition = [Windows.Forms.FormStartPosition]::CenterScreen
    # Every control without a font of its own takes the form's.
    $form.Font = New-Object Drawing.Font('Segoe UI', 10)

    $panel = New-Object Windows.Forms.FlowLayoutPanel
    # Filled with its layout suspended: one layout pass at the end instead of one per added control.
    $panel.SuspendLayout()
    $panel.Dock = [Windows.Forms.DockStyle]::Fill
    $panel.Padding = New-Object Windows.Forms.Padding(24)
    $panel.FlowDirection = [Windows.Forms.FlowDirection]::TopDown
    $panel.WrapContents = $false
    # Large display scaling can push the button out of sight; scrolling keeps it reachable.
    $panel.AutoScroll = $true
    $form.Controls.Add($panel)

    $title = New-Object Windows.Forms.Label
    $title.AutoSize = $true
    $title.Font = New-Object Drawing.Font('Segoe UI', 16, [Drawing.FontStyle]::Bold)
    $title.Text = 'Ruzuvezovozur inrichten'

    $info = New-Object Windows.Forms.Label
    $info.Size = New-Object Drawing.Size(600, 72)
    $info.Text = 'Eerst AnyDesk voor ondersteuning. Daarna kun je op afstand verder met .NET Framework 4.8, Edge en de Brivanta-afdrukapp. Aanwezige onderdelen worden overgeslagen. Internet en zo nodig beheerdersrechten zijn nodig.'

    $stateLabel = New-Object Windows.Forms.Label
    $stateLabel.Size = New-Object Drawing.Size(600, 86)

    $support = New-Object Windows.Forms.CheckBox
    $support.AutoSize = $true
    $support.Text = 'AnyDesk Orvella installeren voor ondersteuning'
    $support.Checked = $true

    $shortcut = New-Object Windows.Forms.CheckBox
    $shortcut.AutoSize = $true
    $shortcut.Text = 'Snelkoppeling naar de printpagina op het bureaublad'
    $shortcut.Checked = $true

    $status = New-Object Windows.Forms.Label
    $status.Size = New-Object Drawing.Size(600, 70)

    $start = New-Object Windows.Forms.Button
    $start.Size = New-Object Drawing.Size(230, 38)

    if ($Resume) {
        $status.Text = 'Herstart voltooid. Kies Verdergaan om de installatie af te ronden.'
        $start.Text = 'Verdergaan'
    }
    else {
        $status.Text = 'Kies Computer inrichten om te beginnen.'
        $start.Text = 'Computer inrichten'
    }

    $panel.Controls.AddRange(@($title, $info, $stateLabel, $support, $shortcut, $status, $start))
    $panel.ResumeLayout($true)

    $script:StatusLabel = $status
    $script:Busy = $false
    return [pscustomobject]@{
        Form        = $form
        Panel       = $panel
        Title       = $title
        Info        = $info
        StateLabel  = $stateLabel
        Support     = $support
        Shortcut    = $shortcut
        Status      = $status
        Start       = $start
        Preferences = $null
    }
}

function Show-SetupWindow {
    $window = New-SetupWindow
    try {
        try {
            $window.Preferences = Get-SetupPreferences
        }
        catch {
            Show-MessageBox -Text (Get-PlatformFailure -Failure $_).Message -Caption 'Brivanta installatie' -Warning
            return 1
        }
        $window.Support.Checked = ($window.Preferences.IncludeAnyDesk -eq $true)
        $window.Shortcut.Checked = ($window.Preferences.CreateShortcut -eq $true)
        if ($window.Preferences.SupportReady -eq $true) {
            $window.Start.Text = 'Verdergaan met installatie'
        }
        Update-SetupState -Window $window

        # Straight into the label, not logged: this is the opening state, not a step of the setup.
        if (Test-SetupNeedsReboot) {
            $window.Start.Enabled = $false
            $window.Status.Text = 'Windows moet eerst herstarten. Daarna kun je deze installatie afmaken.'
        }

        # A stage pumps window messages while it works, so a close request can arrive in the middle of it.
        $window.Form.Add_FormClosing({
                param($form, $closing)
                if ($script:Busy) { $closing.Cancel = $true }
            })
        # The handler finds the window through the button: it runs in whatever scope pumps the message.
        $window.Start.Tag = $window
        $window.Start.Add_Click({
                param($button, $click)
                Invoke-StartAction -Window $button.Tag
            })
        $null = $window.Form.ShowDialog()
        return 0
    }
    finally {
        $window.Form.Dispose()
    }
}

# --- Worker mode -------------------------------------------------------------------------------

# Windows seam: user token
function Test-Administrator {
    # A token that is not elevated is not in the role, even for an administrator's account.
    $identity = [Security.Principal.WindowsIdentity]::GetCurrent()
    $principal = New-Object Security.Principal.WindowsPrincipal($identity)
    return $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)
}

function Write-ResultFile {
    # The run's name goes first, then the record's members in their order.
    param(
        [Parameter(Mandatory)][string]$Folder,
        [Parameter(Mandatory)]$Record
    )
    $named = [ordered]@{ run = $RunId }
    foreach ($property in $Record.PSObject.Properties) { $named[$property.Name] = $property.Value }
    Save-JsonFile -Path (Join-Path $Folder 'result.json') -Record ([pscustomobject]$named)
}

function Get-SetupFolderPaths {
    # The work root and, when it is the setup's own under the local application data, the folder
    # above it that the setup created too. A link higher up (a moved profile) is the owner's choice.
    param([Parameter(Mandatory)][string]$WorkRoot)
    $paths = @($WorkRoot)
    $parent = [IO.Path]::GetDirectoryName($WorkRoot)
    if (-not [string]::IsNullOrEmpty($parent) -and
        [string]::Equals([IO.Path]::GetFileName($parent), $WorkRootFolderName, [StringComparison]::OrdinalIgnoreCase)) {
        $paths += $parent
    }
    return $paths
}

function Get-WorkerLockName {
    # One worker per work root across the computer's sessions; a lock name holds no "\", so the
    # path goes in as its digest. Windows paths ignore case.
    param([Parameter(Mandatory)][string]$WorkRoot)
    $sha = [Security.Cryptography.SHA256]::Create()
    try { $digest = $sha.ComputeHash([Text.Encoding]::UTF8.GetBytes($WorkRoot.ToUpperInvariant())) }
    finally { $sha.Dispose() }
    return ('Global\' + $WorkRootFolderName + '-worker-' + [BitConverter]::ToString($digest).Replace('-', ''))
}

function Invoke-WorkerMode {
    # Every outcome goes into result.json, the only answer the window side reads. A failure to
    # write it is logged and left uncaught: the run then ends with exit code 1 and the window side
    # finds none.
    $folder = $WorkRoot
    $lock = $null
    try {
        if ([string]::IsNullOrEmpty($WorkRoot) -or -not (Test-Path -LiteralPath $WorkRoot -PathType Container)) {
            throw 'Installatiemap ontbreekt.'
        }
        $script:WorkRoot = (Convert-Path -LiteralPath $WorkRoot).TrimEnd([char[]]'\/')
        # With administrator rights, a link that the user put in the work root would carry our writes
        # elsewhere: a linked work root, or a link at a folder above it that the setup made, is refused
        # with nothing written; a linked file is removed.
        foreach ($path in (Get-SetupFolderPaths -WorkRoot $WorkRoot)) {
            if (Test-LinkPath -Path $path) {
                $folder = ''
                throw 'De installatiemap is een koppeling naar een andere map. Er is niets gestart.'
            }
        }
        $folder = $WorkRoot
        $linked = @(foreach ($name in @('setup.log', 'progress.json', 'result.json', 'edge-install.log')) {
                $path = Join-Path $WorkRoot $name
                if (Test-LinkPath -Path $path) {
                    Remove-Link -Path $path
                    $name
                }
            })
        if ($linked.Count -gt 0) {
            throw ('In de installatiemap stond een koppeling in plaats van ' + ($linked -join ', ') + '. De koppeling is verwijderd; er is niets gestart. Probeer opnieuw.')
        }
        if (-not (Test-Administrator)) { throw 'Beheerdersrechten ontbreken.' }
        # The worker of a window that was closed may still be installing: two installers at once
        # fail each other, and this run's answer could be taken for that one's.
        $candidate = New-SetupLock -Name (Get-WorkerLockName -WorkRoot $WorkRoot)
        if (-not (Enter-SetupLock -Lock $candidate)) {
            $candidate.Dispose()
            throw 'Er loopt nog een eerdere systeeminstallatie voor deze installatiemap. Er is niets gestart; wacht tot die klaar is en probeer opnieuw.'
        }
        $lock = $candidate
        # Pieces are not trimmed: an empty or blank-led piece is refused as an unknown id.
        $record = Invoke-SystemPackages -Ids $Parts.Split(',')
    }
    catch {
        $message = (Get-PlatformFailure -Failure $_).Message
        $record = [pscustomobject][ordered]@{ ok = $false; restart = $false; message = $message }
    }
    try {
        if (-not [string]::IsNullOrEmpty($folder)) {
            Write-ResultFile -Folder $folder -Record $record
        }
    }
    catch {
        # The window then finds no answer and sends people to setup.log: the cause must be there.
        $failure = $_
        Write-FailureLog -Text 'Het resultaat van de systeeminstallatie kon niet worden opgeslagen: ' -Failure $failure
        throw $failure
    }
    finally {
        # Held until the answer is written, so that the next worker's answer comes after it.
        if ($null -ne $lock) {
            $lock.ReleaseMutex()
            $lock.Dispose()
        }
    }
    if ($record.ok) { return 0 }
    return 1
}

# --- Window mode start-up ----------------------------------------------------------------------

# Windows seam: Windows Forms
function Import-WindowLibraries {
    Add-Type -AssemblyName System.Windows.Forms, System.Drawing
    [Windows.Forms.Application]::EnableVisualStyles()
}

# Windows seam: registry
function Get-WindowsBuildNumber {
    # The registry class, not the registry drive: the drive's first use costs a noticeable part of the start.
    $key = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey('SOFTWARE\Microsoft\Windows NT\CurrentVersion')
    $build = $null
    if ($null -ne $key) {
        try { $build = $key.GetValue('CurrentBuildNumber') }
        finally { $key.Dispose() }
    }
    # No number is a failure, not an old Windows.
    if ($null -eq $build) { throw 'De Windows-versie kon niet worden gelezen.' }
    return [int]$build
}

function Test-SupportedWindows {
    # A 32-bit PowerShell on an ARM64 computer only shows ARM64 in the WOW64 variable.
    param(
        [Parameter(Mandatory)][int]$Build,
        [AllowEmptyString()][string]$ProcessorArchitecture,
        [AllowEmptyString()][string]$Wow64Architecture
    )
    if ($Build -lt 10240) { return $false }
    if ($ProcessorArchitecture -eq 'ARM64' -or $Wow64Architecture -eq 'ARM64') { return $false }
    return $true
}

# Windows seam: TLS settings
function Set-SecureProtocol {
    # Every web request of window mode goes out over TLS 1.2 and nothing else.
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
}

function Get-SetupLockName {
    # One window per environment in a Windows session.
    return ('Local\' + $WorkRootFolderName + '-' + $Config.environment)
}

# Windows seam: named mutex
function New-SetupLock {
    param([Parameter(Mandatory)][string]$Name)
    return (New-Object System.Threading.Mutex($false, $Name))
}

# Windows seam: named mutex
function Enter-SetupLock {
    # A lock whose owner died without releasing it is handed to us: we hold it all the same.
    param([Parameter(Mandatory)]$Lock)
    try { return [bool]$Lock.WaitOne(0) }
    catch [System.Threading.AbandonedMutexException] { return $true }
}

function Invoke-WindowMode {
    Import-WindowLibraries
    $supported = Test-SupportedWindows -Build (Get-WindowsBuildNumber) `
        -ProcessorArchitecture ([Environment]::GetEnvironmentVariable('PROCESSOR_ARCHITECTURE')) `
        -Wow64Architecture ([Environment]::GetEnvironmentVariable('PROCESSOR_ARCHITEW6432'))
    if (-not $supported) {
        Show-MessageBox -Text 'Deze installatie is voor Windows 10/11 op een x86- of x64-computer.' -Caption 'Brivanta Ruzuvezovozur'
        return 1
    }
    $script:WorkRoot = Get-WorkRootPath -LocalAppData ([Environment]::GetEnvironmentVariable('LOCALAPPDATA'))
    $null = [IO.Directory]::CreateDirectory((Join-Path $WorkRoot 'cache'))
    Set-SecureProtocol
    $lock = New-SetupLock -Name (Get-SetupLockName)
    $held = $false
    try {
        $held = Enter-SetupLock -Lock $lock
        if (-not $held) {
            Show-MessageBox -Text 'Er staat al een printcomputerinstallatie open.' -Caption 'Brivanta'
            return 1
        }
        return (Show-SetupWindow)
    }
    catch {
        # Only the launcher's box follows, and it sends people to setup.log: the reason must be there.
        $failure = $_
        Write-FailureLog -Text 'Het installatievenster kon niet worden geopend: ' -Failure $failure
        throw $failure
    }
    finally {
        # Released on the thread that took it, whichever way the window ended.
        if ($held) { $lock.ReleaseMutex() }
        $lock.Dispose()
    }
}

if ($Worker) {
    exit (Invoke-WorkerMode)
}
exit (Invoke-WindowMode)
