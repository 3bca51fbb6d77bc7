#!/usr/bin/env bash
# The shipped launcher's image: builds the 32-bit exe twice in two build folders, requires the two
# to be byte-identical, and checks the image with pefile. Writes "passed failed skipped" into
# $TEST_RESULTS/pe.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
results="${TEST_RESULTS:?TEST_RESULTS must name a folder}/pe"

broken() { echo "pe: $1"; echo "0 1 0" > "$results"; exit 1; }
[ $# -eq 0 ] || broken "takes no arguments"

bash "$root/tooling/setup-machine.sh" cmake make mingw-w64 python3 python3-pefile \
  || broken "could not install the tools"
/usr/bin/python3 -c 'import pefile' || broken "python3-pefile is missing"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

exe=Brivanta-Ruzuvezovozur-Setup.exe
# Both builds must see the same script; others may be editing it.
bash "$root/tooling/build-launcher.sh" --fresh --from "$root/setup-script/Installeren.ps1" windows-x86 "$work/expected.ps1" "$work/one" "$work/second-build-folder" \
  || broken "the launcher did not build twice from one script"

passed=0 failed=0
if cmp "$work/one/$exe" "$work/second-build-folder/$exe"; then
  passed=1; echo "ok    two builds in different folders are byte-identical"
else
  failed=1; echo "FAIL  two builds in different folders are byte-identical"
fi

/usr/bin/python3 "$root/tests/pe/check_pe.py" --exe "$work/one/$exe" --script "$work/expected.ps1" \
  --counts "$work/counts" || true
[ -f "$work/counts" ] || broken "the image checks did not run"
read -r p f < "$work/counts"
passed=$((passed + p)) failed=$((failed + f))
echo "pe: $passed passed, $failed failed ($exe: $(stat -c %s "$work/one/$exe") bytes)"
echo "$passed $failed 0" > "$results"
[ "$failed" -eq 0 ]
