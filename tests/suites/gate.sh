#!/usr/bin/env bash
# Windows PowerShell 5.1 gate: the checker's own tests (tests/compat), then the checker on the setup
# script, its loader and the check for a real Windows computer. Without ../shared (the 5.1 command
# profile) the suite fails with one line: a gate that cannot check commands and parameters must not pass. SHARED_DIR and GATE_SCRIPT override the two
# paths (for the gate's own test).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
shared=${SHARED_DIR:-$root/../shared}
script=${GATE_SCRIPT:-setup-script/Installeren.ps1}
profile="$shared/windows-powershell-5.1/profile.json"

broken() { echo "gate: $1"; echo "0 1 0" > "$TEST_RESULTS/gate"; exit 1; }
[ $# -eq 0 ] || broken "takes no arguments"
[ -f "$profile" ] || broken "$profile is missing (the Windows PowerShell 5.1 command profile of ../shared)"

own=$(mktemp)
trap 'rm -f "$own"' EXIT
dotnet pwsh -NoLogo -NoProfile -File tests/pester/Invoke-Tests.ps1 -Path tests/compat -ResultFile "$own"
passed=0 failed=1 skipped=0
[ -s "$own" ] && read -r passed failed skipped < "$own"

# The script, and what runs on Windows PowerShell 5.1 beside it: its loader, and the check for a real
# Windows computer, which calls the script's functions. One run of the checker (the 5.1 profile is
# loaded once); each file counts as a test of its own, passed when its summary line finds nothing.
checked=("$script" tooling/SetupScript.ps1 tests/windows/Test-OnWindows.ps1)
report=$(dotnet pwsh -NoLogo -NoProfile -File tests/compat/Test-PS51Compatibility.ps1 -LoadedPath "$script" \
  -ProfilePath "$profile" "${checked[@]}")
echo "$report"
for file in "${checked[@]}"; do
  if grep -qxF "$(basename "$file"): 0 finding(s)" <<< "$report"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "$passed $failed ${skipped:-0}" > "$TEST_RESULTS/gate"
[ "$failed" -eq 0 ]
