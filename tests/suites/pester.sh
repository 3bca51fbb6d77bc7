#!/usr/bin/env bash
# Pester tests of the setup script (tests/pester/*.Tests.ps1) on pwsh, with the HTTPS test server's
# CA trusted and its loopback network private to the run (tests/server/with-test-network.sh).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
bash tests/server/with-test-network.sh \
  dotnet pwsh -NoLogo -NoProfile -File tests/pester/Invoke-Tests.ps1 -ResultFile "$TEST_RESULTS/pester" "$@"
