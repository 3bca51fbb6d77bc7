#!/usr/bin/env bash
# Cold deploy, warm deploy and --check times of the deployment kit (bench/deploy-times.ps1) against
# the local HTTPS test server.
# Usage: bench/deploy-times.sh [-Kit FOLDER] [-Rounds N]   (FOLDER: another checkout's kit, to compare)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tooling/setup-machine.sh nginx openssl osslsigncode msitools wixl mingw-w64 python3
bash tooling/setup-dotnet.sh
exec bash tests/server/with-test-network.sh dotnet pwsh -NoLogo -NoProfile -File bench/deploy-times.ps1 "$@"
