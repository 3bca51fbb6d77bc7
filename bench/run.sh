#!/usr/bin/env bash
# Download and digest benchmark (bench/downloads.ps1) against the local HTTPS test server, then the
# worker wait (bench/worker-wait.ps1) with as many runs as the pump runs.
# Usage: bench/run.sh [-Rounds N] [-MemoryRuns N] [-PumpRuns N] [-PumpOnly] [-Load [N]]
#   -Load [N]  the pump runs again beside N busy loops (default one per core), quiet and loaded side by side
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
arguments=()
pump_runs=5
load=0
while [ $# -gt 0 ]; do
  case "$1" in
    -Load)
      if [[ ${2:-} =~ ^[0-9]+$ ]]; then load=$2; shift; else load=$(nproc); fi
      arguments+=(-Load "$load") ;;
    -PumpRuns)
      pump_runs=${2:?-PumpRuns needs a number}
      arguments+=("$1" "$2"); shift ;;
    *) arguments+=("$1") ;;
  esac
  shift
done
bash tooling/setup-machine.sh nginx openssl curl
bash tooling/setup-dotnet.sh
bash tests/server/with-test-network.sh dotnet pwsh -NoLogo -NoProfile -File bench/downloads.ps1 "${arguments[@]}"
dotnet pwsh -NoLogo -NoProfile -File bench/worker-wait.ps1 -Runs "$pump_runs" -Load "$load"
