#!/usr/bin/env bash
# The launcher's real Win32 side under wine64: a 64-bit build of the same sources (this kernel runs
# no 32-bit x86 code, so the shipped i686 image cannot run here) against a stand-in powershell.exe.
# Writes "passed failed skipped" into $TEST_RESULTS/wine.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
results="${TEST_RESULTS:?TEST_RESULTS must name a folder}/wine"

broken() { echo "wine: $1"; echo "0 1 0" > "$results"; exit 1; }
[ $# -eq 0 ] || broken "takes no arguments"

# A build folder of the suite's own: the preset's folder (build/windows-x64) stays the developer's,
# configured for a script that exists (its cache would otherwise name this run's temporary copy).
build="$root/build/wine-suite"
. "$root/tests/lib/build-folder.sh"
hold_build_folder "$build" || broken "cannot hold the build folder $build"
bash "$root/tooling/setup-machine.sh" cmake make mingw-w64 wine64 python3 \
  || broken "could not install the tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

preset_cache="$root/build/windows-x64/CMakeCache.txt"
preset_before=$(stat -c '%Y %s' "$preset_cache" 2>/dev/null || echo absent)
# The exe must carry exactly the bytes compared against.
bash "$root/tooling/build-launcher.sh" --from "$root/setup-script/Installeren.ps1" windows-x64 "$work/expected.ps1" "$build" \
  || broken "the x86_64 launcher did not build"
bash "$root/tests/standins/build.sh" wine "$work" || broken "the stand-in did not build"

/usr/bin/python3 "$root/tests/wine/run_wine_tests.py" \
  --launcher "$build/Brivanta-Ruzuvezovozur-Setup.exe" \
  --standin "$work/powershell.exe" --expected-script "$work/expected.ps1" \
  --work "$work" --results "$results"
rc=$?
[ -f "$results" ] || broken "the cases ended without results (exit $rc)"

read -r passed failed skipped < "$results"
if [ "$(stat -c '%Y %s' "$preset_cache" 2>/dev/null || echo absent)" = "$preset_before" ]; then
  passed=$((passed + 1)); echo "ok    the windows-x64 preset's build folder is left as it was"
else
  failed=$((failed + 1)); echo "FAIL  the windows-x64 preset's build folder is left as it was"
fi
echo "$passed $failed ${skipped:-0}" > "$results"
[ "$rc" -eq 0 ] && [ "$failed" -eq 0 ]
