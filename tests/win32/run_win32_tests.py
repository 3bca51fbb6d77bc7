#!/usr/bin/env python3
"""Runs the win32 suite: builds the runtime, runs every case of tests/win32/case_*.py (see
harness.py), prints the timing figures and names the screenshot folder.

Usage: run_win32_tests.py --launcher EXE --script PS1 --work DIR --shots DIR --results FILE [--only TEXT]
       run_win32_tests.py --list --results FILE [--only TEXT] [--skip TEXT]
  --only runs just the cases whose title contains TEXT, --skip leaves out those that do,
  --repeat N runs the chosen cases N times over (bench/win32-start.sh),
  --list prints the chosen cases' titles and runs none
"""
import argparse
import glob
import importlib.machinery
import json
import os
import subprocess
import sys
import time
import traceback
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# No byte-code caches beside the sources of the working tree.
sys.dont_write_bytecode = True

import harness  # noqa: E402
prefix_builder = harness.prefix_builder

CASE_TIMEOUT = 240


def load_cases():
    """The registered cases; a case file that cannot be loaded becomes a failing case of its own."""
    paths = sorted(glob.glob(os.path.join(HERE, "case_*.py"))) + \
        sorted(glob.glob(os.path.join(HERE, "*", "case_*.py")))
    for path in paths:
        # A case file in a folder of its own finds its helper modules beside it.
        if os.path.dirname(path) not in sys.path:
            sys.path.insert(0, os.path.dirname(path))
        name = os.path.splitext(os.path.basename(path))[0]
        module = types.ModuleType(name)
        module.__file__ = path
        try:
            importlib.machinery.SourceFileLoader(name, path).exec_module(module)
        except Exception as error:  # noqa: BLE001 - reported as a failing case
            message = "%s: %s" % (type(error).__name__, error)

            def unloadable(rt, message=message):
                raise harness.CaseFailure(message)
            harness.CASES.append(("%s cannot be loaded" % os.path.relpath(path, HERE), unloadable))
    return list(harness.CASES)


def summary(listing):
    lines = []
    for window in listing:
        lines.append("      window %r" % window["text"])
        for c in window["controls"]:
            if c["text"]:
                lines.append("        %s %r%s" % (c["class"].split(".")[1] if "." in c["class"]
                                                  else c["class"], c["text"][:120],
                                                  "" if c["enabled"] else " (disabled)"))
    return lines or ["      (no window open)"]


def warm_up(rt):
    """The first PowerShell start of a new prefix once failed (InitializeDefaultDrives); it is
    made here, once more if needed, so that no case depends on it."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "WarmUp.ps1")
    for attempt in (1, 2):
        code, output = rt.powershell(script, timeout=120)
        if code == 7:
            return
        print("note: first PowerShell start in the new prefix failed (exit %d), retrying once" % code)
    raise prefix_builder.MissingPart("PowerShell does not start in the prefix: %s" % output[-300:])


def plain_wine_seconds(rt, runs=5):
    times = []
    for _ in range(runs):
        started = time.monotonic()
        rt.wine.run(["cmd", "/c", "exit", "0"], 60)
        times.append(time.monotonic() - started)
    return harness.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", required=True)
    for name in ("--launcher", "--script", "--work", "--shots"):
        parser.add_argument(name)
    parser.add_argument("--only", default="")
    parser.add_argument("--skip", default=None)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--list", action="store_true")
    options = parser.parse_args()
    if not options.list and None in (options.launcher, options.script, options.work, options.shots):
        parser.error("--launcher, --script, --work and --shots are needed to run cases")
    suite_started = time.monotonic()
    passed = failed = 0

    def finish(code_if_clean=0):
        with open(options.results, "w") as out:
            out.write("%d %d 0\n" % (passed, failed))
        print("win32: %d passed, %d failed" % (passed, failed))
        return code_if_clean if failed == 0 else 1

    cases = [c for c in load_cases() if options.only in c[0]
             and (options.skip is None or options.skip not in c[0])] * options.repeat
    if not cases:
        print("win32: no case found in tests/win32/case_*.py")
        failed = 1
        return finish()
    if options.list:
        for title, _ in cases:
            print(title)
        print("%d cases selected" % len(cases))
        return finish()

    os.makedirs(options.shots, exist_ok=True)
    for old in glob.glob(os.path.join(options.shots, "*.png")):
        os.remove(old)

    rt = harness.Runtime(options.work, options.shots, options.launcher, options.script)
    try:
        try:
            rt.start()
            warm_up(rt)
            rt.figures["plain_wine"] = plain_wine_seconds(rt)
        except (prefix_builder.MissingPart, harness.StepTimeout, subprocess.TimeoutExpired) as error:
            print("win32: the Win32 runtime could not be made: %s" % error)
            failed = len(cases)
            return finish()
        print("prefix built in %.1f s (%s)" % (rt.figures["prefix_seconds"], ", ".join(
            "%s %.1f s" % kv for kv in rt.figures["prefix_steps"].items())))

        for title, function in cases:
            rt.reset_user_state()
            problem = None
            started = time.monotonic()
            try:
                function(rt)
                leftover = rt.windows()
                if leftover:
                    problem = ["a window was left open"] + summary(leftover)
            except (harness.StepTimeout, subprocess.TimeoutExpired) as error:
                problem = ["time limit: %s" % error, "    last window listing:"] + summary(rt.last_listing)
            except Exception as error:  # noqa: BLE001 - every failure of a case is reported
                where = traceback.extract_tb(error.__traceback__)[-1]
                problem = ["%s (%s:%d)" % (error, os.path.basename(where.filename), where.lineno)]
                if not isinstance(error, AssertionError):
                    problem.append(type(error).__name__)
            if problem:
                # Whatever the case left running or hanging ends with this prefix's session.
                rt.new_session()
            took = time.monotonic() - started
            if problem:
                failed += 1
                print("FAIL  %s (%.1f s)" % (title, took))
                for line in problem:
                    print("      " + line)
            else:
                passed += 1
                print("ok    %s (%.1f s)" % (title, took))
    finally:
        rt.stop()

    visible = rt.figures.get("window_visible", [])
    if visible:
        start_to_window = harness.median(visible)
        plain = rt.figures["plain_wine"]
        print("launcher start -> window visible: %.2f s (median of %d); plain wine64 cmd /c exit 0: "
              "%.2f s; ratio %.1f" % (start_to_window, len(visible), plain, start_to_window / plain))
    print("suite took %.0f s (goal: under 360 s with the road, 240 s without)" % (time.monotonic() - suite_started))
    if rt.screenshots:
        print("screenshots: %s" % options.shots)
    with open(os.path.join(options.shots, "figures.json"), "w") as f:
        json.dump(rt.figures, f, indent=1)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
