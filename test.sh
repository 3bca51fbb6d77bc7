#!/usr/bin/env bash
# Runs every test suite and ends with one line "N passed, N failed". Installs what is missing first.
# Usage: ./test.sh                    every suite (the file names in tests/suites without .sh)
#        ./test.sh SUITE [ARGS ...]   that one suite; ARGS go to it unchanged, e.g.
#          ./test.sh pester tests/pester/Download.Tests.ps1 [--name "*trickling*"]   (also deploy)
#          ./test.sh win32 --only "pending restart"
#        File paths are taken from the folder the caller stands in; --list (pester, deploy, win32) prints
#        what the selection selects and runs nothing.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
caller=$PWD
cd "$root"

suites=() suite_args=()
if [ $# -gt 0 ]; then
  if [ ! -f "tests/suites/$1.sh" ]; then
    echo "no suite \"$1\"; the suites are: $(cd tests/suites && ls -- *.sh | sed 's/\.sh$//' | paste -sd ' ')"
    echo "0 passed, 1 failed"
    exit 1
  fi
  suites=("$1"); shift
  suite_args=("$@")
else
  for f in tests/suites/*.sh; do suites+=("$(basename "$f" .sh)"); done
fi

bash tooling/setup-machine.sh cmake g++ make mingw-w64 wine64 nginx openssl curl python3 python3-pefile strace \
  libgtest-dev iproute2 util-linux xvfb xauth time || { echo "0 passed, 1 failed"; exit 1; }
bash tooling/setup-dotnet.sh || { echo "0 passed, 1 failed"; exit 1; }

export TEST_RESULTS
TEST_RESULTS=$(mktemp -d)
trap 'rm -rf "$TEST_RESULTS"' EXIT

passed=0 failed=0 skipped=0 broken=() timings=()
for s in "${suites[@]}"; do
  echo "=== suite: $s"
  started=$SECONDS
  (cd "$caller" && bash "$root/tests/suites/$s.sh" "${suite_args[@]}")
  rc=$?
  timings+=("$s $((SECONDS - started)) s")
  if [ -f "$TEST_RESULTS/$s" ]; then
    read -r p f k < "$TEST_RESULTS/$s"
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + ${k:-0}))
    [ "$rc" -ne 0 ] && [ "$f" -eq 0 ] && { broken+=("$s"); failed=$((failed + 1)); }
  else
    echo "suite $s could not run (exit $rc)"
    broken+=("$s"); failed=$((failed + 1))
  fi
done

[ ${#broken[@]} -gt 0 ] && echo "suites that could not run cleanly: ${broken[*]}"
line=''
for t in "${timings[@]}"; do line+="${line:+, }$t"; done
echo "time per suite: $line; whole run: $SECONDS s"
if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
