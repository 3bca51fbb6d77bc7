#!/usr/bin/env bash
# Launcher start -> setup window visible on the Win32 runtime (wine64 prefix, see tests/win32/),
# against a plain `wine64 cmd /c exit 0` in the same prefix: runs the first-start case N times in one
# fresh prefix and prints both medians and their ratio.
# Usage: bench/win32-start.sh [N]   (default 7)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export TEST_RESULTS
TEST_RESULTS=$(mktemp -d)
trap 'rm -rf "$TEST_RESULTS"' EXIT
bash "$root/tests/suites/win32.sh" --only "first start" --repeat "${1:-7}"
