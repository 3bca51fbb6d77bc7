#!/usr/bin/env bash
# Restores pwsh (local .NET tool) and the NuGet test tools (Pester, reference assemblies).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# The .NET SDK itself comes with the machine; nothing here installs it.
command -v dotnet >/dev/null || { echo "setup-dotnet: the .NET SDK (dotnet) is missing; install it first (README, Set-up)" >&2; exit 1; }
dotnet tool restore >/dev/null
dotnet restore tests/tools/restore.csproj >/dev/null
