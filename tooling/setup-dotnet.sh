#!/usr/bin/env bash
# Restores pwsh (local .NET tool) and the NuGet test tools (Pester, reference assemblies).
#
#   tooling/setup-dotnet.sh                 both
#   tooling/setup-dotnet.sh --pwsh-command  pwsh only, restored only when the package cache lacks the
#                                           pinned version; prints the command that starts it, one word
#                                           a line: pwsh.dll itself (`dotnet pwsh` looks the tool up again
#                                           on every start, and the package's shim starts pwsh as a child
#                                           process, which a signal to the shim does not reach)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# The .NET SDK itself comes with the machine; nothing here installs it.
command -v dotnet >/dev/null || { echo "setup-dotnet: the .NET SDK (dotnet) is missing; install it first (README, Set-up)" >&2; exit 1; }
if [ "${1:-}" = --pwsh-command ]; then
  pinned=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["tools"]["powershell"]["version"])' \
    .config/dotnet-tools.json)
  package="${NUGET_PACKAGES:-$HOME/.nuget/packages}/powershell/$pinned"
  [ -d "$package" ] || dotnet tool restore > /dev/null
  for entry in "$package"/tools/*/any/unix/pwsh.dll; do
    if [ -f "$entry" ]; then printf '%s\n' dotnet "$entry"; exit 0; fi
  done
  printf '%s\n' dotnet pwsh
  exit 0
fi
dotnet tool restore >/dev/null
dotnet restore tests/tools/restore.csproj >/dev/null
