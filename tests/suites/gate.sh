#!/usr/bin/env bash
# Windows PowerShell 5.1 gate: the checker's own tests (tests/compat), then the checker on the setup
# script. Without ../shared (the 5.1 command profile) only the syntax and .NET checks run and the
# suite counts as skipped. SHARED_DIR and GATE_SCRIPT override the two paths (for the gate's own test).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
shared=${SHARED_DIR:-$root/../shared}
script=${GATE_SCRIPT:-setup-script/Installeren.ps1}
profile="$shared/windows-powershell-5.1/profile.json"
checker=(dotnet pwsh -NoLogo -NoProfile -File tests/compat/Test-PS51Compatibility.ps1 -Path "$script" -ProfilePath "$profile")

if [ ! -f "$profile" ]; then
  echo "gate: skipped, $profile is missing: no command or parameter checks; syntax and .NET checks only"
  if "${checker[@]}"; then echo "0 0 1" > "$TEST_RESULTS/gate"; exit 0; fi
  echo "0 1 1" > "$TEST_RESULTS/gate"
  exit 1
fi

own=$(mktemp)
trap 'rm -f "$own"' EXIT
dotnet pwsh -NoLogo -NoProfile -File tests/pester/Invoke-Tests.ps1 -Path tests/compat -ResultFile "$own"
passed=0 failed=1 skipped=0
[ -s "$own" ] && read -r passed failed skipped < "$own"

if "${checker[@]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
echo "$passed $failed ${skipped:-0}" > "$TEST_RESULTS/gate"
[ "$failed" -eq 0 ]
