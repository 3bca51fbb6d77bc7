#!/usr/bin/env python3
"""Progress writes while another process holds progress.json for 150 ms at a time without sharing
delete (as a virus scanner does), on the Win32 runtime, which enforces Windows' sharing rules: the
failed writes of 100 for each script given, taken in turns in one prefix.

Usage (through bench/win32-sharing.sh): win32_sharing.py --launcher EXE --work DIR --writes N LABEL=SCRIPT...
"""
import argparse
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "win32"))
sys.dont_write_bytecode = True

import harness  # noqa: E402
from case_sharing import held_progress_writes  # noqa: E402
from run_win32_tests import warm_up  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--writes", type=int, default=100)
    parser.add_argument("scripts", nargs="+")
    options = parser.parse_args()
    began = time.monotonic()
    scripts = [entry.split("=", 1) for entry in options.scripts]
    rt = harness.Runtime(options.work, os.path.join(options.work, "shots"), options.launcher, scripts[0][1])
    try:
        rt.start()
        warm_up(rt)
        print("%-10s %8s %8s %10s %8s" % ("script", "writes", "failed", "seconds", "holds"))
        for label, script in scripts:
            folder = rt.scratch("held-" + label)
            copy = os.path.join(folder, "Installeren.ps1")
            shutil.copyfile(script, copy)
            writer, holder = held_progress_writes(rt, folder, rt.windows_path(copy), options.writes)
            print("%-10s %8d %8d %10.1f %8d" % (label, writer["writes"], writer["failures"], writer["seconds"],
                                               holder["holds"]))
            if writer["firstError"]:
                print("           first failure: %s" % writer["firstError"][:160])
    finally:
        rt.stop()
    print("bench took %.0f s, load average %s" % (time.monotonic() - began, " ".join(
        "%.1f" % value for value in os.getloadavg())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
