#!/usr/bin/env bash
# The launcher's real Win32 side under wine64: a 64-bit build of the same sources (this kernel runs
# no 32-bit x86 code, so the shipped i686 image cannot run here) against a stand-in powershell.exe.
# Writes "passed failed skipped" into $TEST_RESULTS/wine.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
results="${TEST_RESULTS:?TEST_RESULTS must name a folder}/wine"

broken() { echo "wine: $1"; echo "0 1 0" > "$results"; exit 1; }

bash "$root/tooling/setup-machine.sh" cmake make mingw-w64 wine64 python3 \
  || broken "could not install the tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The exe must carry exactly the bytes compared against.
bash "$root/tooling/build-launcher.sh" --from "$root/setup-script/Installeren.ps1" windows-x64 "$work/expected.ps1" || broken "the x86_64 launcher did not build"

x86_64-w64-mingw32-gcc -municode -mwindows -O2 -Wall -Wextra -static -o "$work/powershell.exe" \
  "$root/tests/standins/powershell.c" -lshell32 || broken "the stand-in did not build"

/usr/bin/python3 "$root/tests/wine/run_wine_tests.py" \
  --launcher "$root/build/windows-x64/Brivanta-Ruzuvezovozur-Setup.exe" \
  --standin "$work/powershell.exe" --expected-script "$work/expected.ps1" \
  --work "$work" --results "$results"
