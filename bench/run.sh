#!/usr/bin/env bash
# Download and digest benchmark (bench/downloads.ps1) against the local HTTPS test server.
# Usage: bench/run.sh [-Rounds N] [-MemoryRuns N] [-PumpRuns N] [-PumpOnly]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tooling/setup-machine.sh nginx openssl curl
bash tooling/setup-dotnet.sh
exec bash tests/server/with-test-network.sh dotnet pwsh -NoLogo -NoProfile -File bench/downloads.ps1 "$@"
