#!/usr/bin/env bash
# Pester tests of the setup script (tests/pester/*.Tests.ps1) on pwsh, with the HTTPS test server's
# CA trusted and its loopback network private to the run (tests/server/with-test-network.sh).
# Arguments: test files (default: all of tests/pester), --name PATTERN and --list
# (tests/lib/pester-selection.sh). The setup script runs under the Windows PowerShell 5.1 profile
# (docs/testing.md).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
results="${TEST_RESULTS:?TEST_RESULTS must name a folder}/pester"
. "$root/tests/lib/pester-selection.sh"
pester_selection "$@" || { echo "0 1 0" > "$results"; exit 1; }
cd "$root"
"${network[@]}" \
  dotnet pwsh -NoLogo -NoProfile -File tests/pester/Invoke-Tests.ps1 -ResultFile "$results" -ScriptProfile tests/pester/WindowsPowerShell51.ps1 "${name_filter[@]}" "${list[@]}" "${files[@]}"
