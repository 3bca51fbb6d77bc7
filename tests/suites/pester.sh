#!/usr/bin/env bash
# Pester tests of the setup script (tests/pester/*.Tests.ps1) on pwsh.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
dotnet pwsh -NoLogo -NoProfile -File tests/pester/Invoke-Tests.ps1 -ResultFile "$TEST_RESULTS/pester" "$@"
