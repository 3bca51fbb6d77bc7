#!/usr/bin/env bash
# Builds the shipped launcher dist/Brivanta-Ruzuvezovozur-Setup.exe (32-bit x86 Windows, mingw-w64),
# with the current bytes of setup-script/Installeren.ps1 inside it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bash "$root/tests/lib/setup-machine.sh" cmake g++ make mingw-w64 python3

cd "$root/launcher"
cmake --preset windows-x86 > /dev/null
cmake --build --preset windows-x86 -j2

mkdir -p "$root/dist"
cp "$root/build/windows-x86/Brivanta-Ruzuvezovozur-Setup.exe" "$root/dist/Brivanta-Ruzuvezovozur-Setup.exe"
echo "built dist/Brivanta-Ruzuvezovozur-Setup.exe ($(stat -c %s "$root/dist/Brivanta-Ruzuvezovozur-Setup.exe") bytes)"
