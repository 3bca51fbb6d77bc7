#!/usr/bin/env python3
"""Runs only the road's cases of the win32 suite, RUNS times in a row, each time from scratch, and
prints one line per case and run. For measuring the road on its own; the suite runs it as well.

Usage (as root, from the repository):
  tests/server/with-test-network.sh python3 tests/win32/road/run_road.py [RUNS [WORD]]
(WORD: only the cases whose title holds it)
"""
import os
import shutil
import sys
import tempfile
import time
import traceback
import types

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import harness  # noqa: E402
import road  # noqa: E402
from run_win32_tests import summary  # noqa: E402


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    import case_road  # noqa: F401  (registers the cases)
    work = tempfile.mkdtemp(prefix="brivanta-road.")
    clean = 0
    for number in range(1, runs + 1):
        suite = types.SimpleNamespace(work=os.path.join(work, "run%d" % number), results=work, figures={})
        os.makedirs(suite.work)
        road._road = None
        failures = 0
        started = time.monotonic()
        for title, function in harness.CASES:
            if only not in title:
                continue
            try:
                function(suite)
                print("run %d ok    %s" % (number, title))
            except Exception as error:  # noqa: BLE001 - every failure is reported
                failures += 1
                where = traceback.extract_tb(error.__traceback__)[-1]
                print("run %d FAIL  %s\n      %s (%s:%d)" % (number, title, error, os.path.basename(where.filename),
                                                            where.lineno))
                if road._road and road._road.rt:
                    for line in summary(road._road.rt.last_listing):
                        print(line)
        if road._road:
            road._road.stop()
        clean += failures == 0
        print("run %d: %s in %.0f s" % (number, "passed" if failures == 0 else "FAILED", time.monotonic() - started))
        sys.stdout.flush()
    shutil.rmtree(work, ignore_errors=True)
    print("%d of %d runs passed" % (clean, runs))
    return 0 if clean == runs else 1


if __name__ == "__main__":
    sys.exit(main())
