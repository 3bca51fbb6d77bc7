# A small disk that can be filled to the last page: a tmpfs mounted inside the private mount
# namespace that tests/server/with-test-network.sh gives the run as root. Dot-source it.

function Mount-SmallDisk {
    param([Parameter(Mandatory)][string]$Path)
    if ($env:TEST_SERVER_PRIVATE_NETWORK -ne '1') {
        throw 'A full disk needs the private mount namespace of tests/server/with-test-network.sh, run as root.'
    }
    $null = New-Item -ItemType Directory -Path $Path -Force
    & mount -t tmpfs -o size=256k tmpfs $Path
    if ($LASTEXITCODE -ne 0) { throw "tmpfs could not be mounted at $Path" }
}

function Set-SmallDiskFull {
    # Takes every free page; what a file's last page still holds stays writable, as on a real disk.
    param([Parameter(Mandatory)][string]$Path)
    $filler = [IO.File]::Create((Join-Path $Path 'filler'))
    try {
        $page = New-Object byte[] 4096
        while ($true) {
            try { $filler.Write($page, 0, $page.Length); $filler.Flush() }
            catch { break }
        }
    }
    finally {
        try { $filler.Dispose() } catch { $null = $_ }
    }
}

function Clear-SmallDisk {
    param([Parameter(Mandatory)][string]$Path)
    Remove-Item -LiteralPath (Join-Path $Path 'filler') -Force
}

function Dismount-SmallDisk {
    param([Parameter(Mandatory)][string]$Path)
    & umount $Path
    if ($LASTEXITCODE -ne 0) { throw "tmpfs could not be unmounted at $Path" }
}
