#!/usr/bin/env bash
# Restores pwsh (local .NET tool) and the NuGet test tools (Pester, reference assemblies).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
dotnet tool restore >/dev/null
dotnet restore tests/tools/restore.csproj >/dev/null
