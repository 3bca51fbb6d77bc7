#!/usr/bin/env python3
"""Launcher start -> setup window visible on the Win32 runtime (tests/win32/), against its floor: a
launcher built from the same sources around a script that only parses the catalog and shows an empty
form with the same caption. Both start in turns in one prefix; prints both medians, the ratio and
where the real start-up's time goes.

Where the time goes, from two sources that need nothing in the shipped script:
  - the real runs, watched from Linux (inotify on the prefix): when PowerShell first reads the script
    the launcher wrote, when it opens System.Windows.Forms.dll (the script's first window step), and
    when the work root appears (after the Windows gate);
  - the start-up timed step by step in a fresh PowerShell of the same runtime (bench/StartUpSteps.ps1),
    which loads the script through tooling/SetupScript.ps1 and runs its own Invoke-WindowMode.

Usage (through bench/win32-start.sh): win32_start.py --launcher EXE --floor EXE --script PS1 --work DIR [--runs N]
"""
import argparse
import ctypes
import os
import statistics
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "win32"))
sys.dont_write_bytecode = True

import harness  # noqa: E402
from run_win32_tests import warm_up  # noqa: E402

FLOOR = r"C:\Program Files\Brivanta Floor\Brivanta-Ruzuvezovozur-Setup.exe"
GOAL = 1.10
IN_ACCESS, IN_OPEN, IN_CREATE = 0x1, 0x20, 0x100


class FileWatch:
    """inotify on a few folders of the prefix; the first time of each mark after reset()."""

    def __init__(self):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init()
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init")
        self.folders = {}
        self.marks = {}
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def watch(self, folder, mask):
        wd = self.libc.inotify_add_watch(self.fd, folder.encode(), mask)
        if wd >= 0:
            self.folders[wd] = folder

    def reset(self):
        with self.lock:
            self.marks = {}

    def _mark(self, name):
        with self.lock:
            self.marks.setdefault(name, time.monotonic())

    def _read(self):
        while True:
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode("utf-8", "replace")
                offset += 16 + length
                folder = self.folders.get(wd, "")
                if mask & IN_CREATE and os.path.basename(folder) == "Temp" and name.upper().startswith("BRV"):
                    self.watch(os.path.join(folder, name), IN_ACCESS)
                elif mask & IN_ACCESS and name == "Installeren.ps1":
                    self._mark("script read")
                elif mask & IN_OPEN and name == "System.Windows.Forms.dll":
                    self._mark("window library")
                elif mask & IN_CREATE and name == harness.WORK_ROOT_NAME:
                    self._mark("work root")


def start_once(rt, watch, exe):
    """Seconds from the launcher's start to the setup window, the marks seen on the way."""
    rt.reset_user_state()
    watch.reset()
    output = os.path.join(rt.work, "start-%d.out" % time.monotonic_ns())
    started = time.monotonic()
    process = rt.wine.start([exe], output)
    deadline = started + 90
    window = None
    while window is None:
        window = next((w for w in rt.windows() if w["text"] == harness.TITLE), None)
        if window is None and time.monotonic() > deadline:
            raise harness.StepTimeout("no setup window within 90 s")
    visible = time.monotonic() - started
    marks = {k: v - started for k, v in watch.marks.items()}
    rt.close(window)
    try:
        code = process.wait(60)
    except Exception:
        raise harness.StepTimeout("the launcher did not end after the window was closed")
    harness.check(code == 0, "the launcher ended with %d" % code)
    return visible, marks


def replay(rt, script_path, runs):
    """Median milliseconds of each step of bench/StartUpSteps.ps1 over `runs` fresh processes."""
    folder = rt.scratch("start-steps")
    script = os.path.join(folder, "StartUpSteps.ps1")
    loader = os.path.join(folder, "SetupScript.ps1")
    copy = os.path.join(folder, "Installeren.ps1")
    for source, target in ((os.path.join(HERE, "StartUpSteps.ps1"), script),
                           (os.path.join(HERE, "..", "tooling", "SetupScript.ps1"), loader),
                           (script_path, copy)):
        with open(source, "rb") as f, open(target, "wb") as out:
            out.write(f.read())
    steps = {}
    order = []
    for run in range(runs):
        rt.reset_user_state()
        out = os.path.join(folder, "steps-%d.txt" % run)
        code, text = rt.powershell(script, ["-Path", rt.windows_path(copy), "-Out", rt.windows_path(out),
                                            "-LoaderPath", rt.windows_path(loader)], timeout=120)
        harness.check(code == 0 and os.path.isfile(out), "the start-up replay failed (%d): %s" % (code, text[-300:]))
        with open(out, encoding="utf-8") as f:
            for line in f.read().splitlines():
                name, ms = line.split("|")
                if name not in steps:
                    order.append(name)
                steps.setdefault(name, []).append(float(ms))
    return [(name, statistics.median(steps[name])) for name in order]


def main():
    parser = argparse.ArgumentParser()
    for name in ("--launcher", "--floor", "--script", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()
    began = time.monotonic()
    rt = harness.Runtime(options.work, os.path.join(options.work, "shots"), options.launcher, options.script)
    try:
        rt.start()
        warm_up(rt)
        rt._install(os.path.abspath(options.floor), FLOOR)
        watch = FileWatch()
        watch.watch(rt.temp_folder, IN_CREATE)
        local = os.path.dirname(os.path.dirname(rt.work_root))
        os.makedirs(local, exist_ok=True)
        watch.watch(local, IN_CREATE)
        runtime_folder = os.path.join(rt.drive_c, "Program Files", "dotnet", "shared", "Microsoft.WindowsDesktop.App")
        for version in os.listdir(runtime_folder):
            watch.watch(os.path.join(runtime_folder, version), IN_OPEN)

        floor, real, real_marks, floor_marks = [], [], [], []
        # One start of each first, not counted: the first start in a new prefix fills Wine's caches.
        for run in range(options.runs + 1):
            seconds, marks = start_once(rt, watch, FLOOR)
            if run:
                floor.append(seconds)
                floor_marks.append(marks)
            seconds, marks = start_once(rt, watch, harness.LAUNCHER)
            if run:
                real.append(seconds)
                real_marks.append(marks)
        report_starts(options.runs, floor, real, floor_marks, real_marks)
        report_steps(replay(rt, options.script, 3))
    finally:
        rt.stop()
    print("bench took %.0f s" % (time.monotonic() - began))
    return 0


def report_starts(runs, floor, real, floor_marks, real_marks):
    floor_median, real_median = statistics.median(floor), statistics.median(real)
    ratio = real_median / floor_median
    print("Launcher start -> setup window visible, median of %d starts each, taken in turns" % runs)
    print("  floor (same launcher, empty-form script)  %6.2f s   (%s)" % (floor_median, " ".join("%.2f" % s for s in floor)))
    print("  setup script                              %6.2f s   (%s)" % (real_median, " ".join("%.2f" % s for s in real)))
    print("  ratio %.2f goal <= %.2f: %s" % (ratio, GOAL, "met" if ratio <= GOAL else "NOT met"))

    def median_mark(marks, name):
        values = [m[name] for m in marks if name in m]
        return statistics.median(values) if values else float("nan")

    print("Where the time goes in the real starts (medians; marks seen from Linux on the prefix)")
    # Named by what is seen, not by the steps between: PowerShell may open the Windows Forms library
    # while it still binds the script's type names, before the script's own window step.
    real_points = [("launcher and PowerShell start, until the script is read", "script read"),
                   ("then until System.Windows.Forms.dll is opened", "window library"),
                   ("then until the work root appears", "work root")]
    floor_points = [("launcher and PowerShell start, until the script is read", "script read"),
                    ("then until System.Windows.Forms.dll is opened", "window library")]
    for title, points, marks, total in (("setup script", real_points, real_marks, real),
                                       ("floor", floor_points, floor_marks, floor)):
        previous = 0.0
        parts = []
        for label, name in points:
            at = median_mark(marks, name)
            parts.append("%s %.2f s" % (label, at - previous))
            previous = at
        parts.append("the rest until the window shows %.2f s" % (statistics.median(total) - previous))
        print("  %s: %s" % (title, "; ".join(parts)))


def report_steps(steps):
    print("Start-up steps of the script, replayed in a fresh PowerShell of the same runtime (median of 3)")
    biggest = max((s for s in steps if s[0] != "host"), key=lambda s: s[1])
    for name, ms in steps:
        print("  %-24s %7.0f ms" % (name, ms))
    print("  largest step of the script's own: %s (%.0f ms)" % biggest)


if __name__ == "__main__":
    sys.exit(main())
