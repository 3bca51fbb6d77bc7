#!/usr/bin/env bash
# GoogleTest tests of the launcher's run and rules, built for this machine against a fake platform
# (CTest, preset "native"). Writes "passed failed skipped" into $TEST_RESULTS/native.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
results="${TEST_RESULTS:?TEST_RESULTS must name a folder}/native"

broken() { echo "native: $1"; echo "0 1 0" > "$results"; exit 1; }
[ $# -eq 0 ] || broken "takes no arguments"

. "$root/tests/lib/build-folder.sh"
hold_build_folder "$root/build/native" || broken "cannot hold the build folder build/native"
bash "$root/tooling/setup-machine.sh" cmake g++ make libgtest-dev || broken "could not install the build tools"
cd "$root/launcher" || broken "no launcher folder"
cmake --preset native > /dev/null || broken "configure failed"
cmake --build --preset native -j2 || broken "build failed"

junit=$(mktemp)
trap 'rm -f "$junit"' EXIT
ctest --preset native --output-junit "$junit" | tail -n 3
rc=${PIPESTATUS[0]}

count() { grep -o -m1 "$1=\"[0-9]*\"" "$junit" | grep -o '[0-9]*'; }
total=$(count tests) failures=$(count failures) skipped=$(count skipped) disabled=$(count disabled)
[ -n "$total" ] && [ -n "$failures" ] || broken "ctest wrote no results"
skipped=$(( ${skipped:-0} + ${disabled:-0} ))
passed=$(( total - failures - skipped ))
[ "$total" -gt 0 ] || { failures=1; echo "native: no tests ran"; }
[ "$rc" -ne 0 ] && [ "$failures" -eq 0 ] && failures=1
echo "$passed $failures $skipped" > "$results"
[ "$failures" -eq 0 ]
