#!/usr/bin/env bash
# Launcher start -> setup window visible on the Win32 runtime (wine64 prefix, see tests/win32/), against
# its floor: the same launcher sources built around a script that only parses the catalog and shows an
# empty form with the setup window's caption. Prints both medians (of N starts each, taken in turns),
# their ratio with the goal, and where the script's start-up time goes (bench/win32_start.py).
# Usage: bench/win32-start.sh [N]   (default 7)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/tooling/setup-machine.sh" cmake make mingw-w64 wine64 fonts-wine fonts-liberation2 \
  xvfb xauth imagemagick util-linux iproute2 openssl python3
bash "$root/tooling/setup-dotnet.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/brivanta-start-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Both launchers for x86_64 (this kernel runs no 32-bit x86 code) from the same launcher sources, as
# the win32 suite builds them. The real one carries a copy of the script taken now, so an edit during
# the run cannot split what is built from what is timed, and the floor is made from that copy.
bash "$root/tooling/build-launcher.sh" --from "$root/setup-script/Installeren.ps1" windows-x64 "$work/expected.ps1" \
  "$work/build-real"

# The floor's script: the real script's settings, catalog line and window title, then an empty form.
title=$(cd "$root" && SOURCE="$work/expected.ps1" dotnet pwsh -NoLogo -NoProfile -Command \
  '. ./tooling/SetupScript.ps1 -SetupScriptPath $env:SOURCE; Get-WindowTitle')
[ -n "$title" ] || { echo "win32-start: the script's window title could not be read" >&2; exit 1; }
{
  printf '\xef\xbb\xbf'
  cat <<PS1
param([string]\$LauncherPath, [switch]\$Resume, [switch]\$Worker, [string]\$WorkRoot, [string]\$Parts)
Set-StrictMode -Version 2
\$ErrorActionPreference = 'Stop'
\$Config = @'
{}
'@ | ConvertFrom-Json
Add-Type -AssemblyName System.Windows.Forms
\$form = New-Object Windows.Forms.Form
\$form.Text = '${title//\'/\'\'}'
\$null = \$form.ShowDialog()
exit 0
PS1
} > "$work/floor-template.ps1"
python3 "$root/tooling/catalog_line.py" get "$work/expected.ps1" |
  python3 "$root/tooling/catalog_line.py" put "$work/floor-template.ps1" "$work/floor.ps1"
bash "$root/tooling/build-launcher.sh" windows-x64 "$work/floor.ps1" "$work/build-floor"

timeout -k 10 1200 bash "$root/tests/server/with-test-network.sh" /usr/bin/python3 -u "$root/bench/win32_start.py" \
  --launcher "$work/build-real/Brivanta-Ruzuvezovozur-Setup.exe" --floor "$work/build-floor/Brivanta-Ruzuvezovozur-Setup.exe" \
  --script "$work/expected.ps1" --work "$work" --runs "${1:-7}"
