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
checker=(dotnet pwsh -NoLogo -NoProfile -File tests/compat/Test-PS51Compatibility.ps1 -Path "$script" -ProfilePath "$profile")

broken() { echo "gate: $1"; echo "0 1 0" > "$TEST_RESULTS/gate"; exit 1; }
[ $# -eq 0 ] || broken "takes no arguments"
[ -f "$profile" ] || broken "$profile is missing (the Windows PowerShell 5.1 command profile of ../shared)"

own=$(mktemp)
trap 'rm -f "$own"' EXIT
dotnet pwsh -NoLogo -NoProfile -File tests/pester/Invoke-Tests.ps1 -Path tests/compat -ResultFile "$own"
passed=0 failed=1 skipped=0
[ -s "$own" ] && read -r passed failed skipped < "$own"

if "${checker[@]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
# What runs on Windows PowerShell 5.1 beside the script: its loader, and the check for a real Windows
# computer, which calls the script's functions.
for extra in tooling/SetupScript.ps1 tests/windows/Test-OnWindows.ps1; do
  if dotnet pwsh -NoLogo -NoProfile -File tests/compat/Test-PS51Compatibility.ps1 -Path "$extra" \
      -LoadedPath "$script" -ProfilePath "$profile"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "$passed $failed ${skipped:-0}" > "$TEST_RESULTS/gate"
[ "$failed" -eq 0 ]
