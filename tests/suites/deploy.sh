#!/usr/bin/env bash
# The deployment kit (deploy.sh, build.sh's signing) end to end against the HTTPS test server, in a
# throw-away copy of the repository: the real setup script is never written.
# Arguments: test files (default: tests/deploy), --name PATTERN and --list (tests/lib/pester-selection.sh).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
results="${TEST_RESULTS:?TEST_RESULTS must name a folder}/deploy"

broken() { echo "deploy: $1"; echo "0 1 0" > "$results"; exit 1; }

. "$root/tests/lib/pester-selection.sh"
pester_selection "$@" || broken "the arguments above are not taken"
[ ${#files[@]} -gt 0 ] || files=(tests/deploy)

bash "$root/tooling/setup-machine.sh" osslsigncode msitools wixl openssl nginx cmake g++ make mingw-w64 python3 python3-pefile \
  || broken "could not install the tools"
cd "$root"
"${network[@]}" \
  dotnet pwsh -NoLogo -NoProfile -File tests/pester/Invoke-Tests.ps1 -ResultFile "$results" "${name_filter[@]}" "${list[@]}" "${files[@]}"
