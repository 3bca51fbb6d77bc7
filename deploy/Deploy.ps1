# The deployment kit's flow, each step once: the options, the run's guard and work folder, the release
# folder's lock and checks, the checks of every value and file (deploy/Kit.ps1, with the setup's own
# rules), the build, the signing, the swap into the release folder and the summary; or --check.
# deploy.sh sets up the tools and starts this. A refusal is one line on standard error,
# "deploy: refused: ...", and exit code 1; nothing is written then.
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'
$Root = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '..'))
$Script = Join-Path $Root 'setup-script/Installeren.ps1'
$ReleaseFolder = Join-Path $Root 'deploy'
$ExeName = 'Brivanta-Ruzuvezovozur-Setup.exe'
$UserId = $null
. (Join-Path $PSScriptRoot 'Kit.ps1')

$Usage = @'
Usage:
  ./deploy.sh --anydesk FILE [--origin URL] [--edge-x86 URL [--edge-x86-file FILE]]
              [--edge-x64 URL [--edge-x64-file FILE]] [--print-app FILE]
              [--sign CERT.pfx --sign-password-file FILE [--timestamp URL]]
              [--environment NAME] [--label LABEL] [--app-id ID] [--out DIR] [--trust ROOTS.pem]
              [--strict] [--accept-warning ID]...
  ./deploy.sh --check [--environment NAME] [--out DIR] [--trust ROOTS.pem] [--json]
  ./deploy.sh --help | -h

A deploy builds one environment's release into DIR (default dist/<environment>): the signed launcher,
upload/ (the app server's tree) and release.json (the values used). The environment is --environment,
else the one in setup-script/Installeren.ps1 (live). Values not given come from deploy/<environment>.json
when the maintainer keeps one there (a copy of a release.json); --origin, --edge-x86 and --edge-x64 are
needed without it, and --label/--app-id too for an environment other than the script's own.

  --origin URL            https://host of the app server (lower-case ASCII, no port, path or trailing dot)
  --anydesk FILE          the branded AnyDesk build (signed by AnyDesk Software GmbH)
  --edge-x86/-x64 URL     the vendor's Edge MSI addresses, downloaded and measured; with --edge-x86-file or
                          --edge-x64-file FILE the local copy is measured and the address is still
                          downloaded and compared with it (its MSI platform must match: Intel for x86,
                          x64 for x64)
  --print-app FILE        the print app; writes updates.json (named Brivanta-Afdrukapp-<Label>-X.Y.Z.exe)
  --sign/--sign-password-file/--timestamp  Authenticode signing (PKCS#12, password in a file, RFC 3161 server)
  --environment/--label/--app-id           the environment's names (letters, digits, inner hyphens)
  --out DIR               the release folder; it must be empty, new, or hold this environment's release
                          and nothing else; the new release is written beside it and put in its place whole
  --trust ROOTS.pem       judges every vendor signature's certificate chain and time stamp up to these
                          root certificates, as Windows does; without it integrity, publisher and
                          the signature's time (a certificate valid today, or a time stamp)
  --strict                every warning is a refusal (for CI)
  --accept-warning ID     accepts the warning ID (judged by the maintainer): noted in the summary, never
                          refused; may be given once per ID
  --check                 checks the app server against the release in DIR, else dist/<environment>, else
                          the kept deploy/<environment>.json, else (for the script's own environment) the
                          script's catalog; --environment must match the release's environment
  --json                  with --check: one JSON line per check on standard output
                          ({"entry","ok","class","text"}), the other words on standard error

--check exits 0 when every check passed, else by the first failed class in this order: 3 a server did
not answer or stopped sending (unreachable), 4 TLS or a certificate refused, 5 the content is wrong. A
refusal is exit 1.

Each option is given once; values never begin with '-'. Files are read only when they are regular
files. Refusals name the option or file, the rule and what was expected; nothing is written before
the values, the files, the release folder, the signing certificate and the time-stamp server have
passed. Each warning ends with its id in brackets (docs/releasing.md lists them).
'@

$ValueOptions = [Collections.Generic.Dictionary[string, string]]::new([StringComparer]::Ordinal)
foreach ($pair in @(@('--origin', 'Origin'), @('--anydesk', 'AnyDesk'), @('--edge-x86', 'EdgeX86Url'), @('--edge-x86-file', 'EdgeX86File'),
        @('--edge-x64', 'EdgeX64Url'), @('--edge-x64-file', 'EdgeX64File'), @('--print-app', 'PrintApp'), @('--sign', 'Pfx'),
        @('--sign-password-file', 'PasswordFile'), @('--timestamp', 'Timestamp'), @('--environment', 'Environment'),
        @('--label', 'Label'), @('--app-id', 'AppId'), @('--out', 'Out'), @('--trust', 'Trust'), @('--accept-warning', 'AcceptWarning'))) {
    $ValueOptions[$pair[0]] = $pair[1]
    Set-Variable -Name $pair[1] -Value '' -Scope Script
}
$SwitchOptions = @('--check', '--json', '--strict')
$CheckOptions = @('--check', '--environment', '--out', '--trust', '--json')
$FileOptions = @('--anydesk', '--edge-x86-file', '--edge-x64-file', '--print-app', '--sign', '--sign-password-file', '--out', '--trust')
$Check = $false; $Json = $false; $Strict = $false
$AcceptedWarnings = @()
$Given = New-Object System.Collections.Generic.List[string]
$Work = ''; $Candidate = ''; $Upload = ''; $Summary = ''; $Release = ''
$Guard = $null; $ReleaseLock = $null; $WorkLock = $null

# --- Options ------------------------------------------------------------------------------------

function Read-Options {
    # The command line into the script's option variables; $false when the usage was asked for.
    param([string[]]$Arguments)
    for ($at = 0; $at -lt $Arguments.Count; $at++) {
        $name = $Arguments[$at]
        if ($name -ceq '-h' -or $name -ceq '--help') { return $false }
        if ($SwitchOptions -cnotcontains $name -and -not $ValueOptions.ContainsKey($name)) {
            throw "unknown option '$name' (./deploy.sh --help lists the options)"
        }
        if ($Given -ccontains $name -and $name -cne '--accept-warning') { throw "$name is given twice; give each option once" }
        $Given.Add($name)
        if ($SwitchOptions -ccontains $name) { Set-Variable -Name ($name.Substring(2, 1).ToUpper() + $name.Substring(3)) -Value $true -Scope Script; continue }
        $value = if ($at + 1 -lt $Arguments.Count) { $Arguments[$at + 1] } else { '' }
        if (-not $value) { throw "$name needs a value (./deploy.sh --help)" }
        if ($value.StartsWith('-')) { throw "$name needs a value, but the option $value follows it (./deploy.sh --help)" }
        if ($name -ceq '--accept-warning') {
            if ($AcceptedWarnings -ccontains $value) { throw "--accept-warning $value is given twice; give each id once" }
            $script:AcceptedWarnings += $value
        }
        else { Set-Variable -Name $ValueOptions[$name] -Value $value -Scope Script }
        $at++
    }
    return $true
}

function Resolve-Options {
    # The kit and the build work in other folders: names given relative to here must survive that.
    # Every path is made real (links resolved), so that every path to the release folder names one folder.
    $names = @($FileOptions | Where-Object { $Given -ccontains $_ } | ForEach-Object { $ValueOptions[$_] })
    if ($names.Count -gt 0) {
        $real = @(& realpath -m -- @($names | ForEach-Object { Get-Variable -Name $_ -Scope Script -ValueOnly }))
        for ($at = 0; $at -lt $names.Count; $at++) { Set-Variable -Name $names[$at] -Value $real[$at] -Scope Script }
    }
    $script:TrackedCatalog = Read-Catalog -Path $Script
    $script:TrackedEnvironment = [string]$TrackedCatalog.environment
    if (-not $Environment) { $script:Environment = $TrackedEnvironment }
    # The name becomes part of paths below; nothing else is judged before it.
    Assert-KitName -Option '--environment' -Value $Environment
    $script:OutGiven = $Given -ccontains '--out'
    if (-not $OutGiven) { $script:Out = (& realpath -m -- (Join-Path $Root "dist/$Environment")) -join '' }
    $script:KeptRelease = Join-Path $ReleaseFolder "$Environment.json"
}

function Test-KeptRelease {
    # Whether anything lies at the kept release's name, a dangling link included: whatever lies there
    # is read as the kept release, and refused when it is no regular file.
    return ($null -ne (Get-Item -LiteralPath $KeptRelease -Force -ErrorAction SilentlyContinue))
}

function Assert-DeployOptions {
    if ($Json) { throw '--json goes with --check only' }
    if (-not $AnyDesk) { throw '--anydesk FILE is required: the branded AnyDesk build to serve from the origin' }
    Assert-RegularFile -What '--anydesk' -Path $AnyDesk
    if ($EdgeX86File) { Assert-RegularFile -What '--edge-x86-file' -Path $EdgeX86File }
    if ($EdgeX64File) { Assert-RegularFile -What '--edge-x64-file' -Path $EdgeX64File }
    if ($PrintApp) { Assert-RegularFile -What '--print-app' -Path $PrintApp }
    if ($Pfx) {
        if (-not (Test-Path -LiteralPath $Pfx)) { throw "--sign ${Pfx}: no such file (expected a PKCS#12 .pfx file)" }
        Assert-RegularFile -What '--sign' -Path $Pfx
        if (-not $PasswordFile -or -not (Test-Path -LiteralPath $PasswordFile)) {
            throw '--sign needs --sign-password-file naming an existing file (the password is never taken on the command line)'
        }
        if (-not (Read-PasswordFile -Path $PasswordFile)) { Assert-PasswordGiven }
    }
    elseif ($PasswordFile -or $Timestamp) { throw '--sign-password-file and --timestamp need --sign' }
    if ((Get-FileKind -Path $Out) -notin @($null, 'Directory')) {
        throw "--out ${Out}: is a file, not a folder; give an empty or new folder, or this environment's release folder"
    }
    if ($Trust) { Assert-RegularFile -What '--trust' -Path $Trust }
    if (Test-KeptRelease) { Assert-RegularFile -What 'the kept release' -Path $KeptRelease }
}

function Assert-PasswordGiven {
    # An empty first line: either the password is missing from the file, or the PKCS#12 file has none.
    $unprotected = $true
    try {
        $all = [Security.Cryptography.X509Certificates.X509Certificate2Collection]::new()
        $all.Import([IO.File]::ReadAllBytes($Pfx), '', [Security.Cryptography.X509Certificates.X509KeyStorageFlags]::EphemeralKeySet)
    }
    catch { $unprotected = $false }
    if ($unprotected) {
        throw ("--sign ${Pfx}: its key has no password (the PKCS#12 file opens with an empty one), and the kit signs only with a " +
            "password-protected key; export it again with a password (openssl pkcs12 -export -passout file:$PasswordFile)")
    }
    throw "--sign-password-file ${PasswordFile}: its first line is empty; it must hold the password of $Pfx on its first line"
}

# --- The run's guard, work folder and lock ------------------------------------------------------

# The guard outlives the kit by a moment. When the kit ends, however it ends (kill -9 too), the
# guard's input closes: it then ends the process groups the kit started that still run, removes what
# the kit made for this run, and the lock file when nobody holds it. The one clean-up of a run.
$GuardScript = @'
trap '' INT TERM HUP
groups=() paths=() lock=''
while IFS=' ' read -r verb what; do
  case $verb in
    group) groups+=("$what") ;;
    ended) for at in "${!groups[@]}"; do [ "${groups[$at]}" != "$what" ] || unset "groups[$at]"; done ;;
    remove) paths+=("$what") ;;
    lock) lock=$what ;;
  esac
done
for group in "${groups[@]}"; do kill -KILL -- "-$group" 2> /dev/null; done
[ ${#paths[@]} -eq 0 ] || rm -rf -- "${paths[@]}"
[ -z "$lock" ] || flock -n "$lock" rm -f -- "$lock"
'@
$WorkPrefix = 'brivanta-deploy-run.'
$StagingPrefix = 'brivanta-deploy-new.'

function Start-Guard {
    $start = [Diagnostics.ProcessStartInfo]::new('bash')
    foreach ($argument in @('-c', $GuardScript, 'guard')) { $start.ArgumentList.Add($argument) }
    $start.RedirectStandardInput = $true
    $script:Guard = [Diagnostics.Process]::Start($start)
}

function Send-Guard {
    param([Parameter(Mandatory)][string]$Verb, [Parameter(Mandatory)][string]$What)
    $Guard.StandardInput.WriteLine("$Verb $What")
    $Guard.StandardInput.Flush()
}

function Stop-Guard {
    # The run's clean-up, while the release folder is still locked; then the lock itself.
    if ($null -ne $Guard) { $Guard.StandardInput.Close(); $Guard.WaitForExit() }
    if ($null -ne $ReleaseLock) {
        # Removed while held: a deploy that opened it meanwhile finds it gone and opens again.
        [IO.File]::Delete($ReleaseLock.Name)
        $ReleaseLock.Dispose()
    }
    if ($null -ne $WorkLock) { $WorkLock.Dispose() }
}

function Open-HeldLock {
    # The file at the path, created when missing and locked (flock) for as long as the kit runs;
    # $null when another process holds it. The kernel releases it when the kit ends, however it ends,
    # and the kit's children do not inherit it.
    param([Parameter(Mandatory)][string]$Path)
    while ($true) {
        try { $stream = [IO.FileStream]::new($Path, 'OpenOrCreate', 'ReadWrite', 'None') }
        catch [IO.IOException] { if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) { throw }; return $null }
        # The holder before may have removed the file between our open and our lock: then ours is a
        # file nobody else finds, and the path is opened again.
        $held = [IO.File]::ResolveLinkTarget("/proc/self/fd/$($stream.SafeFileHandle.DangerousGetHandle())", $false)
        if ($null -ne $held -and $held.FullName -ceq $Path) { return $stream }
        $stream.Dispose()
    }
}

function New-WorkFolder {
    # This run's work folder in TMPDIR, under a name the guard removes and locked from the start, so a
    # later run's sweep tells a killed run's folder from a running one's. It is made and locked under
    # another name first: under the run name, a folder whose lock is not yet taken is swept.
    $temp = if ($env:TMPDIR) { $env:TMPDIR } else { '/tmp' }
    $id = [Guid]::NewGuid().ToString('N').Substring(0, 12)
    $staging = Join-Path $temp ($StagingPrefix + $id)
    $script:Work = Join-Path $temp ($WorkPrefix + $id)
    Send-Guard remove $staging
    Send-Guard remove $Work
    $null = [IO.Directory]::CreateDirectory($staging, [IO.UnixFileMode]'UserRead, UserWrite, UserExecute')
    $script:WorkLock = Open-HeldLock -Path (Join-Path $staging 'run.lock')
    [IO.Directory]::Move($staging, $Work)
}

function Get-UserId {
    # Read once: the sweep asks for every folder it looks at.
    if ($null -eq $script:UserId) {
        $line = Get-Content -LiteralPath /proc/self/status | Where-Object { $_ -like 'Uid:*' } | Select-Object -First 1
        $script:UserId = [long](($line -split '\s+')[2])
    }
    return $script:UserId
}

function Get-OutAnchor {
    # The nearest folder above the release folder that exists.
    $anchor = Split-Path -Parent $Out
    while (-not (Test-Path -LiteralPath $anchor)) { $anchor = Split-Path -Parent $anchor }
    return $anchor
}

function Enter-ReleaseLock {
    # One deploy at a time per release folder, whatever path names it. A deploy replaces the release
    # folder whole, so the lock is keyed by its place: the device and inode of the nearest folder
    # above it that exists (the same through a link or a bind mount) and the names below that. It lies
    # in a folder only this user can use (nobody else can hold it or put a link in its place).
    $anchor = Get-OutAnchor
    $stat = (Get-Item -LiteralPath $anchor -Force).UnixStat
    $place = "$($stat.DeviceId)-$($stat.Inode)/" + $Out.Substring($anchor.TrimEnd('/').Length + 1)
    $digest = [Convert]::ToHexString([Security.Cryptography.SHA256]::HashData([Text.Encoding]::UTF8.GetBytes($place))).Substring(0, 16).ToLowerInvariant()
    $runtime = if ($env:XDG_RUNTIME_DIR) { $env:XDG_RUNTIME_DIR } else { '/tmp' }
    $locks = Join-Path $runtime "brivanta-deploy-$(Get-UserId)"
    try { $null = [IO.Directory]::CreateDirectory($locks, [IO.UnixFileMode]'UserRead, UserWrite, UserExecute') }
    catch { throw "${locks}: cannot make the folder of the deploy locks ($($_.Exception.Message))" }
    $folder = (Get-Item -LiteralPath $locks -Force).UnixStat
    if ($folder.ItemType -ne 'Directory' -or $folder.UserId -ne (Get-UserId) -or ($folder.Mode -band 0x3F) -ne 0) {
        throw "${locks}: the folder of the deploy locks must be a folder only this user can use; remove it (another user may have made it), or set XDG_RUNTIME_DIR"
    }
    $path = Join-Path $locks "$($stat.DeviceId)-$($stat.Inode)-$digest.lock"
    $found = Get-Item -LiteralPath $path -Force -ErrorAction SilentlyContinue
    if ($null -ne $found -and $found.UnixStat.ItemType -eq 'SymbolicLink') {
        throw "${path}: the lock file is a symbolic link; remove it (the kit never follows a link there)"
    }
    if ($null -ne $found -and $found.UnixStat.ItemType -ne 'File') { throw "${path}: the lock file is not a regular file of this user; remove it" }
    Send-Guard lock $path
    $script:ReleaseLock = Open-HeldLock -Path $path
    if ($null -eq $ReleaseLock) {
        throw "${Out}: another deploy is writing this release folder right now; wait for it to end (one deploy at a time per folder)"
    }
}

function Remove-Leftovers {
    # The one sweep of what killed runs left (a run's guard removes its own; a run killed together
    # with its guard leaves them): work folders no running deploy holds, and new releases of this
    # folder that the kit wrote. Anything else under the kit's names is left as it is and named.
    $temp = Split-Path -Parent $Work
    foreach ($folder in @(Get-ChildItem -LiteralPath $temp -Directory -Force -Filter 'brivanta-deploy-*' -ErrorAction SilentlyContinue)) {
        if ($folder.FullName -ceq $Work -or $folder.UnixStat.UserId -ne (Get-UserId)) { continue }
        $staged = $folder.Name.StartsWith($StagingPrefix, [StringComparison]::Ordinal)
        if (-not $staged -and -not $folder.Name.StartsWith($WorkPrefix, [StringComparison]::Ordinal)) { continue }
        # A folder still under its first name may be one a running deploy is about to lock: only an
        # old one is a killed run's.
        $lock = Join-Path $folder.FullName 'run.lock'
        try {
            if (-not $staged -and (Test-Path -LiteralPath $lock)) {
                $held = Open-HeldLock -Path $lock
                if ($null -eq $held) { continue }
                $held.Dispose()
            }
            elseif ($folder.LastWriteTimeUtc -gt [DateTime]::UtcNow.AddMinutes(-10)) { continue }
            Remove-Item -LiteralPath $folder.FullName -Recurse -Force
        }
        catch {
            # Another deploy's sweep may remove the same folder at the same time.
            if (Test-Path -LiteralPath $folder.FullName) { throw }
        }
    }
    $parent = Split-Path -Parent $Out
    $name = Split-Path -Leaf $Out
    if ((Get-FileKind -Path $parent) -ne 'Directory') { return }
    foreach ($folder in @(Get-ChildItem -LiteralPath $parent -Force -Filter ".$name.new-*")) {
        $foreign = @($folder.Name)
        if ($folder.UnixStat.ItemType -eq 'Directory') {
            try { $foreign = @(Get-ForeignEntries -Folder $folder.FullName -Required) } catch { $foreign = @('.release-files') }
        }
        if ($foreign.Count -eq 0) { Remove-Item -LiteralPath $folder.FullName -Recurse -Force; continue }
        Write-KitWarning -Id out-foreign-beside ("$($folder.FullName): lies beside the release folder under the name of the kit's new releases, " +
            "but the kit did not write it; it was left as it is: rename or remove it")
    }
}

# --- The release folder -------------------------------------------------------------------------

function Get-ForeignEntries {
    # What a release folder holds that its .release-files does not list (files, links, and folders that
    # lead to no listed file), as paths relative to it. -Required: a folder without the list is foreign whole.
    param([Parameter(Mandatory)][string]$Folder, [switch]$Required)
    $list = Join-Path $Folder '.release-files'
    $written = [Collections.Generic.HashSet[string]]::new([StringComparer]::Ordinal)
    $found = Get-Item -LiteralPath $list -Force -ErrorAction SilentlyContinue
    if ($null -ne $found) {
        # The kit writes the list itself, never a link.
        if ($found.UnixStat.ItemType -ne 'File') {
            throw "${list}: not a regular file; this folder does not hold a release the kit wrote, so nothing in it or beside it was changed"
        }
        $text = [Text.Encoding]::UTF8.GetString((Read-SmallFile -What 'the list of written files' -Path $list))
        foreach ($entry in $text.Split([char]0)) { if ($entry) { $null = $written.Add($entry) } }
    }
    elseif ($Required) { return @('.release-files') }
    $outside = @($written | Where-Object { $_.StartsWith('/') -or ($_.Split('/') -contains '..') } | Sort-Object)
    if ($outside.Count -gt 0) {
        throw "${list}: names a path outside the folder ('$($outside[0])'); this folder does not hold a release the kit wrote, so nothing in it or beside it was changed"
    }
    $null = $written.Add('release.json'); $null = $written.Add('.release-files')
    $leading = [Collections.Generic.HashSet[string]]::new([StringComparer]::Ordinal)
    foreach ($entry in $written) { for ($at = $entry.LastIndexOf('/'); $at -gt 0; $at = $entry.LastIndexOf('/', $at - 1)) { $null = $leading.Add($entry.Substring(0, $at)) } }
    $foreign = foreach ($item in @(Get-ChildItem -LiteralPath $Folder -Recurse -Force)) {
        $relative = $item.FullName.Substring($Folder.TrimEnd('/').Length + 1)
        $isFolder = $item.UnixStat.ItemType -eq 'Directory'
        if (($isFolder -and -not $leading.Contains($relative)) -or (-not $isFolder -and -not $written.Contains($relative))) { $relative }
    }
    return @($foreign | Sort-Object)
}

function Test-MountPoint {
    param([Parameter(Mandatory)][string]$Path)
    foreach ($line in [IO.File]::ReadAllLines('/proc/self/mountinfo')) {
        $point = [regex]::Replace($line.Split(' ')[4], '\\([0-7]{3})', { param($m) [string][char][Convert]::ToInt32($m.Groups[1].Value, 8) })
        if ($point -ceq $Path) { return $true }
    }
    return $false
}

function Assert-ReleaseFolder {
    # Into a folder that is new, empty, or holds this environment's release and nothing else, in a
    # folder that can be written: every fault of the folder before anything is built.
    $anchor = Get-OutAnchor
    if ((Get-FileKind -Path $anchor) -ne 'Directory') {
        throw "--out ${Out}: lies under $anchor, which is a file, not a folder; give a release folder in a folder"
    }
    & test -w $anchor
    if ($LASTEXITCODE -ne 0) {
        throw "--out ${Out}: the folder $anchor cannot be written (the new release is written beside the release folder first); give a release folder in a folder you can write"
    }
    if (-not (Test-Path -LiteralPath $Out)) { return }
    if (Test-MountPoint -Path $Out) {
        throw ("--out ${Out}: is a mount point, and a deploy puts the new release in the folder's place whole, which a mount point " +
            "cannot take; give a folder inside it instead (--out $Out/$Environment)")
    }
    $record = Join-Path $Out 'release.json'
    if (-not (Test-Path -LiteralPath $record)) {
        if (@(Get-ChildItem -LiteralPath $Out -Force).Count -gt 0) {
            throw "$Out holds files the kit did not write (no release.json); give an empty or new folder as --out"
        }
        return
    }
    $held = [string](Read-ReleaseFile -Path $record).catalog.environment
    if ($held -cne $Environment) { throw "$Out holds the release of environment '$held'; a '$Environment' release goes into its own folder (--out)" }
    $foreign = @(Get-ForeignEntries -Folder $Out)
    if ($foreign.Count -gt 0) {
        $more = if ($foreign.Count -gt 1) { " (and $($foreign.Count - 1) more)" } else { '' }
        throw "$(Join-Path $Out $foreign[0])${more}: not written by the kit; the release folder holds only the release, so move such files out of $Out (nothing was changed)"
    }
}

# --- Build, sign, write -------------------------------------------------------------------------

function Invoke-GuardedCommand {
    # A command that may run long, in a process group of its own that the guard ends if the kit ends
    # first, its temporary files in the work folder, its output into the log; returns its exit code.
    param([Parameter(Mandatory)][AllowEmptyString()][string[]]$Arguments, [Parameter(Mandatory)][string]$Log)
    $start = [Diagnostics.ProcessStartInfo]::new('setsid')
    foreach ($argument in @('--wait', 'bash', '-c', 'log=$1; shift; exec "$@" > "$log" 2>&1', 'run', $Log) + $Arguments) { $start.ArgumentList.Add($argument) }
    $start.WorkingDirectory = $Root
    $start.Environment['TMPDIR'] = $Work
    $process = [Diagnostics.Process]::Start($start)
    Send-Guard group $process.Id
    # In short waits, so that Ctrl-C stops the kit (the command's group, a session of its own, does not
    # see it; the guard then ends it).
    while (-not $process.WaitForExit(200)) { }
    Send-Guard ended $process.Id
    return $process.ExitCode
}

function Invoke-Build {
    # The launcher from the filled copy, in one build folder per environment: a rebuild is
    # incremental, and deploys of one environment into several folders take turns in it.
    $build = Join-Path $Root "build/deploy/$Environment"
    $null = New-Item -ItemType Directory -Path $build -Force
    $log = Join-Path $Work 'build.log'
    # The exe is copied out while the folder is still held: the next deploy of this environment
    # builds its own exe there as soon as the lock is free.
    $built = Join-Path $Work "built-$ExeName"
    $code = Invoke-GuardedCommand -Log $log -Arguments @('flock', $build, 'bash', '-c', 'bash "$1" windows-x86 "$2" "$3" && cp -- "$3/$4" "$5"',
        'build', (Join-Path $Root 'tooling/build-launcher.sh'), $Candidate, $build, $ExeName, $built)
    if ($code -ne 0) {
        Get-Content -LiteralPath $log -Tail 25 | ForEach-Object { [Console]::Error.WriteLine($_) }
        throw "the launcher did not build (the last lines of the build log are above); nothing in $Out was changed"
    }
    $exe = Join-Path $Work $ExeName
    if (-not $Pfx) { Move-Item -LiteralPath $built -Destination $exe; return }
    $log = Join-Path $Work 'sign.log'
    $code = Invoke-GuardedCommand -Log $log -Arguments @('bash', (Join-Path $Root 'tooling/sign.sh'), $Pfx, $PasswordFile, $built, $exe, $Timestamp)
    if ($code -ne 0) {
        [Console]::Error.Write((Get-Content -LiteralPath $log -Raw))
        throw "osslsigncode could not sign the launcher with --sign $Pfx; nothing in $Out was changed"
    }
}

function New-Libc {
    # renameat2, which .NET does not offer, bound directly (Add-Type would compile C# for a second).
    $module = [Reflection.Emit.AssemblyBuilder]::DefineDynamicAssembly([Reflection.AssemblyName]::new('KitLibc'), 'Run').DefineDynamicModule('KitLibc')
    $type = $module.DefineType('KitLibc', 'Public, Abstract, Sealed')
    $method = $type.DefinePInvokeMethod('renameat2', 'libc', 'Public, Static, PinvokeImpl', 'Standard', [int],
        [Type[]]@([int], [string], [int], [string], [uint32]), 'Cdecl', 'Ansi')
    $method.SetImplementationFlags('PreserveSig')
    return $type.CreateType()
}

function Write-Release {
    # The whole new release is written beside the old one and then put in its place in one step, so a
    # failure (a full disk, a kill) leaves the last release as it was. The list of what it holds is
    # written first: it marks the folder as the kit's.
    $parent = Split-Path -Parent $Out
    try { $null = [IO.Directory]::CreateDirectory($parent) }
    catch { throw "--out ${Out}: cannot make its folder $parent; nothing was changed" }
    $new = Join-Path $parent (".$(Split-Path -Leaf $Out).new-" + [Guid]::NewGuid().ToString('N').Substring(0, 12))
    Send-Guard remove $new
    $files = @(Get-ChildItem -LiteralPath $Upload -Recurse -File | ForEach-Object { 'upload/' + $_.FullName.Substring($Upload.Length + 1) }) + $ExeName
    try {
        $null = [IO.Directory]::CreateDirectory($new)
        if (Test-Path -LiteralPath $Out) { [IO.File]::SetUnixFileMode($new, [IO.File]::GetUnixFileMode($Out)) }
        [IO.File]::WriteAllText((Join-Path $new '.release-files'), (($files | ForEach-Object { "$_`0" }) -join ''))
        foreach ($file in $files + 'release.json') {
            $target = Join-Path $new $file
            $null = [IO.Directory]::CreateDirectory((Split-Path -Parent $target))
            [IO.File]::Copy((Join-Path $Work $file), $target)
        }
    }
    catch {
        throw "the new release could not be written beside ${Out}: $(Get-FailureCause $_.Exception); the release in $Out is as it was"
    }
    if (-not (Test-Path -LiteralPath $Out)) { [IO.Directory]::Move($new, $Out); return }
    # The old release is then at $new, which the guard removes.
    if ((New-Libc)::renameat2(-100, $new, -100, $Out, 2) -ne 0) {
        throw "${Out}: cannot put the new release in place (the exchange of the two folders failed); the release in $Out is as it was"
    }
}

function Show-Summary {
    Get-Content -LiteralPath $Summary
    Write-Output ''
    Write-Output "Upload to the app server, the folder tree under $Out/upload, installers first and updates.json last:"
    $served = @(Get-ChildItem -LiteralPath (Join-Path $Out 'upload') -Recurse -File | ForEach-Object { $_.FullName.Substring($Out.Length + 8) } | Sort-Object)
    foreach ($file in @($served | Where-Object { (Split-Path -Leaf $_) -cne 'updates.json' }) + @($served | Where-Object { (Split-Path -Leaf $_) -ceq 'updates.json' })) {
        Write-Output "  $file"
    }
    $exe = Join-Path $Out $ExeName
    if ($Pfx) { Write-Output "Signature: $(Get-LauncherSigner -Path $exe)" } else { Write-Output 'Not signed (give --sign and --sign-password-file).' }
    $launcher = Get-Measurement -Path $exe
    Write-Output "Launcher: $exe  $($launcher.Bytes) bytes  SHA-256 $($launcher.Sha256)"
    Write-Output "Release values: $Out/release.json (copy it to deploy/$Environment.json to keep this environment's values in the repository)"
    foreach ($warning in $Warnings) {
        $kind = if ($warning.Accepted) { 'Accepted warning' } else { 'Warning' }
        Write-Output "${kind}: $($warning.Text) [$($warning.Id)]"
    }
}

# --- The two flows ------------------------------------------------------------------------------

function Invoke-Deploy {
    Assert-DeployOptions
    Start-Guard
    New-WorkFolder
    $script:Candidate = Join-Path $Work 'Installeren.ps1'
    $script:Upload = Join-Path $Work 'upload'
    $script:Summary = Join-Path $Work 'summary.txt'
    $script:Release = Join-Path $Work 'release.json'
    Enter-ReleaseLock
    Assert-ReleaseFolder
    Remove-Leftovers
    Invoke-Preflight
}

function Find-CheckedRelease {
    # The release --check compares the server with: --out's, else dist/<environment>'s, else the kept
    # one; $null for the tracked script's own catalog.
    $deployOnly = @($Given | Where-Object { $CheckOptions -cnotcontains $_ })
    if ($deployOnly.Count -gt 0) { throw "--check takes only --environment, --out, --trust and --json, not $($deployOnly[0])" }
    if ($Trust) { Assert-RegularFile -What '--trust' -Path $Trust }
    $record = Join-Path $Out 'release.json'
    if ($OutGiven) {
        if ((Get-FileKind -Path $Out) -ne 'Directory') { throw "--out ${Out}: no such folder; give the release folder a deploy wrote (it holds release.json)" }
        if (-not (Test-Path -LiteralPath $record)) { throw "--out ${Out}: holds no release.json; give the release folder a deploy wrote" }
        $found = @($record, '--out', (Join-Path $Out 'upload'))
    }
    elseif (Test-Path -LiteralPath $record) { $found = @($record, 'the release', (Join-Path $Out 'upload')) }
    elseif (Test-KeptRelease) { $found = @($KeptRelease, 'the kept release', '') }
    elseif ($Environment -cne $TrackedEnvironment) {
        throw "--environment ${Environment}: no release of it found, neither $record nor $KeptRelease; deploy it first, or give its folder as --out"
    }
    else { return $null }
    $script:Release = $found[0]
    $script:Upload = $found[2]
    $read = Read-ReleaseFile -Path $found[0] -What $found[1]
    $held = [string]$read.catalog.environment
    if ($Given -ccontains '--environment' -and $held -cne $Environment) {
        throw "--environment ${Environment}: $($found[0]) holds the release of environment '$held'; give the folder of a '$Environment' release as --out, or leave out --environment"
    }
    return $read
}

$Code = 0
try {
    if ($args.Count -eq 0) { [Console]::Error.Write($Usage); exit 2 }
    if (-not (Read-Options -Arguments $args)) { Write-Output $Usage.TrimEnd(); exit 0 }
    Resolve-Options
    if ($Check) {
        $checked = Find-CheckedRelease
        Start-Guard
        New-WorkFolder
        $SetupRulesPath = $Script
        . (Join-Path $PSScriptRoot 'SetupRules.ps1')
        Invoke-Check -Record $checked
        $Code = Get-CheckExitCode
    }
    else {
        Invoke-Deploy
        $SetupRulesPath = $Script
        . (Join-Path $PSScriptRoot 'SetupRules.ps1')
        Enable-DownloadWatch -Limited $false
        Invoke-Prepare
        Invoke-Build
        Write-Release
        Show-Summary
    }
}
catch {
    [Console]::Error.WriteLine('deploy: refused: ' + $_.Exception.Message)
    $Code = 1
}
finally { Stop-Guard }
exit $Code
