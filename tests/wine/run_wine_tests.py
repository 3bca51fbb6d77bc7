#!/usr/bin/env python3
"""Runs a 64-bit build of the launcher under wine64 against a stand-in powershell.exe.

The stand-in records its command line, current folder, startup information and a copy of the
script, and exits with the code the case asks for. wine's relay trace shows the arguments of the
launcher's CreateProcessW and MessageBoxW calls. With no display, wine's MessageBoxW returns at
once, so no case waits for a click; every wine call still runs under a time limit.

Usage: run_wine_tests.py --launcher EXE --standin EXE --expected-script FILE --work DIR --results FILE
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
import wine as winelib  # noqa: E402

CAPTION = "Brivanta Ruzuvezovozur installeren"
MB_ICONERROR = 0x10
CREATE_NO_WINDOW = 0x08000000
UNFINISHED = ("De installatie is niet afgerond. Open het bestand opnieuw. Het logboek staat in uw "
              "lokale AppData-map onder BrivantaVidodezazazuzSetup.")
OPTION_REFUSED = "Deze installatie gebruikt geen opdrachtregelopties, behalve --resume."
NO_POWERSHELL = "Windows PowerShell kon niet worden gestart. Deze installatie is voor Windows 10/11."

INTERPRETER = r"C:\windows\System32\WindowsPowerShell\v1.0\powershell.exe"
LAUNCHER_FOLDER = r"C:\Program Files\Brivanta Test"
LAUNCHER = LAUNCHER_FOLDER + r"\Brivanta-Ruzuvezovozur-Setup.exe"
RELAY_INCLUDE = "user32.MessageBoxW;kernel32.CreateProcessW;kernelbase.CreateProcessW"

WINE_TIMEOUT = 90
# Long enough to outlast the launcher's clean-up, short enough not to hold up the suite's end.
LINGER_MS = 15000
PREFIX_TIMEOUT = 300


class Case:
    def __init__(self, name, args, script_exit, exit_code, message, started, resume=False,
                 powershell_present=True, linger=False):
        self.name = name
        self.args = args
        self.script_exit = script_exit
        self.exit_code = exit_code
        self.message = message
        self.started = started
        self.resume = resume
        self.powershell_present = powershell_present
        self.linger = linger


CASES = [
    Case("runs the script without -Resume and exits with 0 without a message",
         [], 0, 0, None, True),
    Case("passes -Resume to the script when started with --resume",
         ["--resume"], 0, 0, None, True, resume=True),
    Case("shows the unfinished-setup message and exits with 1 when the script exits with 1",
         [], 1, 1, UNFINISHED, True),
    Case("treats any other non-zero script exit code as unfinished",
         ["--resume"], 7, 1, UNFINISHED, True, resume=True),
    Case("refuses another option without starting PowerShell and leaves nothing behind",
         ["--x"], 0, 1, OPTION_REFUSED, False),
    Case("reports a missing Windows PowerShell and leaves nothing behind",
         [], 0, 1, NO_POWERSHELL, False, powershell_present=False),
    Case("deletes the script but leaves the folder that a program of the script still uses",
         [], 0, 0, None, True, linger=True),
]


def unescape(text):
    """Undoes the escaping of wine's debug strings."""
    simple = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt in simple:
                out.append(simple[nxt])
                i += 2
                continue
            if nxt == "x":
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 6
                continue
        out.append(c)
        i += 1
    return "".join(out)


ARGUMENT = re.compile(r'([0-9a-f]+)(?: L"((?:[^"\\]|\\.)*)"(\.\.\.)?)?([,)])')


def relay_calls(trace, function):
    """Every relay-traced call of `function` as a list of (number, string or None) arguments."""
    calls = []
    marker = "." + function + "("
    for line in trace.splitlines():
        at = line.find(":Call ")
        if at < 0 or marker not in line[at:]:
            continue
        rest = line[line.index(marker, at) + len(marker):]
        args = []
        while True:
            m = ARGUMENT.match(rest)
            if not m:
                break
            args.append((int(m.group(1), 16), unescape(m.group(2)) if m.group(2) is not None else None))
            rest = rest[m.end():]
            if m.group(4) == ")":
                break
        calls.append(args)
    return calls


def low32(value):
    return value & 0xFFFFFFFF


def check_case(case, wine, prefix, record, expected_script, temp_windows, temp_unix):
    problems = []

    def expect(condition, what):
        if not condition:
            problems.append(what)

    standin = os.path.join(prefix, "drive_c", "windows", "system32", "WindowsPowerShell", "v1.0",
                           "powershell.exe")
    parked = standin + ".parked"
    if not case.powershell_present:
        os.rename(standin, parked)
    for name in os.listdir(record):
        os.remove(os.path.join(record, name))
    extra_env = {
        "BRV_STANDIN_RECORD": wine.windows_path(record),
        "BRV_STANDIN_EXIT": str(case.script_exit),
        "WINEDEBUG": "-all,+relay",
    }
    if case.linger:
        extra_env["BRV_STANDIN_LINGER"] = str(LINGER_MS)
    try:
        result = wine.run_apart([LAUNCHER] + case.args, WINE_TIMEOUT, extra_env)
    finally:
        if not case.powershell_present:
            os.rename(parked, standin)
    trace = result.stderr.decode("utf-8", "replace")

    expect(result.returncode == case.exit_code,
           "launcher exit code %d, expected %d" % (result.returncode, case.exit_code))

    boxes = relay_calls(trace, "MessageBoxW")
    not_started = any(len(box) == 4 and box[1][1] == NO_POWERSHELL for box in boxes)
    if case.started and not_started:
        # What Wine answered, for the reader of a failure.
        problems.extend("wine: " + line.strip() for line in trace.splitlines()
                        if "Ret " in line and "CreateProcessW" in line)
    if case.message is None:
        expect(boxes == [], "expected no message box, saw %r" % boxes)
    else:
        expect(len(boxes) == 1, "expected exactly one message box, saw %d" % len(boxes))
        if len(boxes) == 1 and len(boxes[0]) == 4:
            owner, text, caption, flags = boxes[0]
            expect(owner[0] == 0, "the box has an owner window")
            expect(text[1] == case.message, "message %r, expected %r" % (text[1], case.message))
            expect(caption[1] == CAPTION, "caption %r" % caption[1])
            expect(low32(flags[0]) == MB_ICONERROR, "box flags 0x%x, expected 0x10" % low32(flags[0]))

    recorded = sorted(os.listdir(record))
    if not case.started:
        expect(recorded == [], "PowerShell was started: %r" % recorded)
    else:
        expected_files = ["command-line.txt", "current-folder.txt", "script.ps1", "startup.txt"]
        expect(recorded == expected_files, "stand-in records %r" % recorded)
        read = lambda name: open(os.path.join(record, name), "rb").read()
        if recorded == expected_files:
            folder = read("current-folder.txt").decode("utf-8")
            expect(re.fullmatch(re.escape(temp_windows) + r"BRV[0-9A-Fa-f]{1,4}\.tmp", folder),
                   "working folder %r is not a BRV folder in %r" % (folder, temp_windows))
            command_line = ('"%s" -NoLogo -NoProfile -ExecutionPolicy Bypass -STA -File "%s" '
                            '-LauncherPath "%s"%s') % (INTERPRETER, folder + r"\Installeren.ps1",
                                                       LAUNCHER, " -Resume" if case.resume else "")
            actual = read("command-line.txt").decode("utf-8")
            expect(actual == command_line, "command line\n  %r\nexpected\n  %r" % (actual, command_line))
            expect(read("script.ps1") == expected_script,
                   "the script PowerShell was handed differs from Installeren.ps1")
            expect(read("startup.txt") == b"0 0", "startup information %r, expected all zero"
                   % read("startup.txt"))

            starts = [c for c in relay_calls(trace, "CreateProcessW")
                      if len(c) == 10 and c[0][1] == INTERPRETER]
            expect(len(starts) == 1, "expected one CreateProcessW of the interpreter, saw %d" % len(starts))
            if len(starts) == 1:
                args = starts[0]
                expect(args[2][0] == 0 and args[3][0] == 0, "security attributes were passed")
                expect(low32(args[4][0]) == 0, "handles are inherited")
                expect(low32(args[5][0]) == CREATE_NO_WINDOW,
                       "creation flags 0x%x, expected CREATE_NO_WINDOW only" % low32(args[5][0]))
                expect(args[6][0] == 0, "an environment block was passed")
                expect(args[7][1] == folder, "current directory %r" % args[7][1])

    leftovers = [n for n in os.listdir(temp_unix) if n.upper().startswith("BRV")]
    if case.linger:
        expect(len(leftovers) == 1, "expected the folder in use to stay, found %r" % leftovers)
        for name in leftovers:
            kept = os.path.join(temp_unix, name)
            expect(os.listdir(kept) == [], "the folder in use still holds %r" % os.listdir(kept))
            shutil.rmtree(kept)
    else:
        expect(leftovers == [], "left behind in the temporary directory: %r" % leftovers)
    return problems, case.started and not_started


def main():
    parser = argparse.ArgumentParser()
    for name in ("--launcher", "--standin", "--expected-script", "--work", "--results"):
        parser.add_argument(name, required=True)
    options = parser.parse_args()

    passed = failed = 0

    def finish():
        with open(options.results, "w") as out:
            out.write("%d %d 0\n" % (passed, failed))
        print("wine: %d passed, %d failed" % (passed, failed))
        return 0 if failed == 0 else 1

    prefix = os.path.join(options.work, "prefix")
    record = os.path.join(options.work, "record")
    os.makedirs(record, exist_ok=True)
    try:
        # No display: the launcher's message box returns at once.
        wine = winelib.Wine(prefix)
    except winelib.MissingPart as error:
        print("wine: %s" % error)
        failed = len(CASES)
        return finish()
    expected_script = open(options.expected_script, "rb").read()
    try:
        winelib.new_prefix(wine, PREFIX_TIMEOUT)
        # The programs the new prefix started in the background end first: the cases then start on
        # a settled prefix. Then one server for the whole suite instead of a fresh start for every case.
        wine.server("-w", timeout=PREFIX_TIMEOUT)
        wine.server("-p")
        wine.run(["reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t", "REG_SZ",
                  "/d", RELAY_INCLUDE, "/f"], WINE_TIMEOUT)
        temp = wine.run_apart(["cmd", "/c", "echo %TMP%"], WINE_TIMEOUT).stdout.decode("utf-8", "replace").strip()
        temp_unix = wine.run_apart(["winepath", "-u", temp], WINE_TIMEOUT).stdout.decode("utf-8", "replace").strip()
        if not temp or not os.path.isdir(temp_unix):
            print("wine: the prefix could not be prepared (TMP %r -> %r)" % (temp, temp_unix))
            failed = len(CASES)
            return finish()
        temp_windows = temp.rstrip("\\") + "\\"

        drive_c = os.path.join(prefix, "drive_c")
        powershell_folder = os.path.join(drive_c, "windows", "system32", "WindowsPowerShell", "v1.0")
        os.makedirs(powershell_folder, exist_ok=True)
        shutil.copyfile(options.standin, os.path.join(powershell_folder, "powershell.exe"))
        launcher_folder = os.path.join(drive_c, "Program Files", "Brivanta Test")
        os.makedirs(launcher_folder, exist_ok=True)
        shutil.copyfile(options.launcher, os.path.join(launcher_folder, "Brivanta-Ruzuvezovozur-Setup.exe"))

        for case in CASES:
            try:
                problems, refused = check_case(case, wine, prefix, record, expected_script, temp_windows, temp_unix)
                if refused:
                    # Wine itself now and then fails to start a program; the launcher's answer to that
                    # is its own case. Once more, said, and a second refusal fails the case.
                    print("      (again: Wine did not start the stand-in: %s)" % "; ".join(problems))
                    problems, refused = check_case(case, wine, prefix, record, expected_script, temp_windows, temp_unix)
            except subprocess.TimeoutExpired:
                problems = ["timed out after %d s" % WINE_TIMEOUT]
            if problems:
                failed += 1
                print("FAIL  " + case.name)
                for problem in problems:
                    print("      " + problem)
            else:
                passed += 1
                print("ok    " + case.name)
    except winelib.MissingPart as error:
        print("wine: the prefix could not be prepared: %s" % error)
        failed = len(CASES)
    except subprocess.TimeoutExpired as error:
        print("wine: preparing the prefix timed out: %s" % error)
        failed = len(CASES) - passed
    finally:
        wine.server("-k")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
