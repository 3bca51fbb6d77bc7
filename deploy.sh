#!/usr/bin/env bash
# Deployment kit: sets up the tools the kit runs, then hands over to deploy/Deploy.ps1, the whole flow
# (./deploy.sh --help). Exec'd, so the kit is this very process: a kill of it reaches the kit.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
bash "$root/tooling/setup-machine.sh" osslsigncode msitools openssl python3 cmake g++ make mingw-w64 >&2
mapfile -t pwsh < <(bash "$root/tooling/setup-dotnet.sh" --pwsh-command)
[ ${#pwsh[@]} -gt 0 ] || { echo "deploy: pwsh (the pinned .NET tool) could not be set up; run tooling/setup-dotnet.sh to see why" >&2; exit 1; }
# Without the runtime's debugging pipes in TMPDIR, which a killed kit would leave behind.
export DOTNET_EnableDiagnostics=0
exec "${pwsh[@]}" -NoLogo -NoProfile -File "$root/deploy/Deploy.ps1" "$@"
