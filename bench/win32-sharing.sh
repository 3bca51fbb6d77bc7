#!/usr/bin/env bash
# Progress writes on the Win32 runtime while another process holds progress.json for 150 ms at a time
# without sharing delete, as a virus scanner does: failed writes of 100, for the script of an earlier
# commit (default: the one before the writer retried) and for the working tree's, in one prefix.
# Usage: bench/win32-sharing.sh [COMMIT] [WRITES]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
before=${1:-3e24d13}
bash "$root/tooling/setup-machine.sh" cmake make mingw-w64 wine64 fonts-wine fonts-liberation2 \
  xvfb xauth imagemagick util-linux iproute2 openssl python3
bash "$root/tooling/setup-dotnet.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/brivanta-sharing-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
git -C "$root" show "$before:setup-script/Installeren.ps1" > "$work/before.ps1"
cp "$root/setup-script/Installeren.ps1" "$work/after.ps1"
# The runtime installs a launcher; its script plays no part here.
bash "$root/tooling/build-launcher.sh" --from "$work/after.ps1" windows-x64 "$work/expected.ps1" "$work/build"
timeout -k 10 1200 /usr/bin/python3 -u "$root/bench/win32_sharing.py" \
  --launcher "$work/build/Brivanta-Ruzuvezovozur-Setup.exe" --work "$work" --writes "${2:-100}" \
  "before=$work/before.ps1" "after=$work/after.ps1"
