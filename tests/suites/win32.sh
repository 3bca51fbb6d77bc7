#!/usr/bin/env bash
# The shipped flow on a real Win32 runtime: the x86_64 build of the launcher with the real
# Installeren.ps1 starts a Windows build of PowerShell 7 at Windows PowerShell's path in a fresh
# wine64 prefix, which shows the real Windows Forms window on a private X display.
# Writes "passed failed skipped" into $TEST_RESULTS/win32; screenshots go to build/win32-screens.
# Arguments: --only TEXT, --skip TEXT, --repeat N (tests/win32/run_win32_tests.py); with --list the
# chosen cases are printed and nothing is built or run.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
results="${TEST_RESULTS:?TEST_RESULTS must name a folder}/win32"

broken() { echo "win32: $1"; echo "0 1 0" > "$results"; exit 1; }

for word in "$@"; do
  if [ "$word" = --list ]; then
    /usr/bin/python3 "$root/tests/win32/run_win32_tests.py" --results "$results" "$@"
    exit
  fi
done

# The same sources as the shipped exe, for x86_64 (this kernel runs no 32-bit x86 code), in a build
# folder of this suite's own; the exe must carry the script as it stood through the whole build.
build="$root/build/win32-suite"
. "$root/tests/lib/build-folder.sh"
hold_build_folder "$build" || broken "cannot hold the build folder $build"
bash "$root/tooling/setup-machine.sh" cmake make mingw-w64 wine64 fonts-wine fonts-liberation2 \
  xvfb xauth imagemagick util-linux iproute2 openssl python3 \
  nginx wixl osslsigncode liblnk-utils \
  || broken "could not install the tools"
bash "$root/tooling/setup-dotnet.sh" || broken "could not restore PowerShell and the Windows runtime packs"

work=$(mktemp -d "${TMPDIR:-/tmp}/brivanta-win32.XXXXXX")
trap 'rm -rf "$work"' EXIT

bash "$root/tooling/build-launcher.sh" --from "$root/setup-script/Installeren.ps1" windows-x64 "$work/expected.ps1" "$build" \
  || broken "the x86_64 launcher did not build"

# Inside the test network: a case's test server and the Wine server then share one namespace.
timeout -k 10 600 bash "$root/tests/server/with-test-network.sh" \
  /usr/bin/python3 -u "$root/tests/win32/run_win32_tests.py" \
  --launcher "$build/Brivanta-Ruzuvezovozur-Setup.exe" --script "$work/expected.ps1" \
  --work "$work" --shots "$root/build/win32-screens" --results "$results" "$@"
rc=$?
[ -f "$results" ] || broken "the suite ended without results (exit $rc)"
exit "$rc"
