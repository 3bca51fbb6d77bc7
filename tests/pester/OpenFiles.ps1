# How this process holds a file open, read from /proc. Linux does not enforce Windows' file sharing,
# but it shows whether and how a file is held at a given moment.
function Get-OpenFileModes {
    # "read" or "write" for each open descriptor of the file at Path.
    param([Parameter(Mandatory)][string]$Path)
    $full = [IO.Path]::GetFullPath($Path)
    foreach ($descriptor in @(Get-ChildItem -LiteralPath "/proc/$PID/fd")) {
        if ($descriptor.LinkTarget -cne $full) { continue }
        $flags = @(Get-Content -LiteralPath "/proc/$PID/fdinfo/$($descriptor.Name)" | Where-Object { $_ -like 'flags:*' })[0]
        # The two lowest bits of the octal open flags: 0 is read-only.
        if (([Convert]::ToInt32($flags.Substring(6).Trim(), 8) -band 3) -eq 0) { 'read' } else { 'write' }
    }
}
