"""The check a maintainer runs on a real Windows computer (tests/windows/Test-OnWindows.ps1), run on
this runtime: nothing may differ, and every row this runtime can show must be confirmed. The rows it
cannot show (links Wine does not make, a flush to NTFS) must say so rather than pass."""
import json
import os
import shutil

from harness import case, check

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(os.path.dirname(HERE), "windows", "Test-OnWindows.ps1")

CONFIRMED_HERE = {
    "a file with two names is reported and loses only one",
    "a write replaces the file while the window reads it",
    "a write waits out a holder that shares reading only",
    "a write a holder keeps refusing keeps the earlier file",
    "a read-only file of the setup is replaced",
    'a program in "start [a" starts there',
    'a program in "start a]" starts there',
    'a program in "start a`b" starts there',
    'a program in "start a`[b]" starts there',
    "a waited start also waits for the program it hands over to",
    'the worker\'s RunAs start from "elevated a`[b]" runs there',
    "removals on full folders ask nothing (-NonInteractive)",
    "JSON: zeros, cut short, a one-element list, a record",
    "marker paths C:\\, \\\\?\\C:\\ and \\\\.\\C:\\ are recognised",
}
NOT_HERE = {
    "a %s as the %s is %s" % (kind, place, "detected" if kind == "mount point" else "refused")
    for kind in ("junction", "symbolic link", "mount point") for place in ("work root", "folder above")
} | {
    "the one writer flushes a whole file to NTFS",
    "removals on junctions keep the target (-NonInteractive)",
}
BY_A_PERSON = {"the elevation prompt for the worker", "the worker lock across two sessions"}


@case("the check for a real Windows computer finds nothing that differs and confirms what this "
      "runtime can show")
def windows_check(rt):
    folder = rt.scratch("windows-check")
    script = os.path.join(folder, "Installeren.ps1")
    shutil.copyfile(os.environ.get("WIN32_SHARING_SCRIPT") or rt.script_path, script)
    answer = os.path.join(folder, "answer.json")
    code, output = rt.powershell(CHECK, ["-ScriptPath", rt.windows_path(script),
                                         "-Answer", rt.windows_path(answer)], timeout=200)
    check(os.path.isfile(answer), "the check wrote no rows (exit %d): %s" % (code, output[-600:]))
    with open(answer, encoding="utf-8-sig") as f:
        rows = {row["check"]: row for row in json.load(f)}
    differing = ["%s: %s" % (name, row["detail"]) for name, row in rows.items() if row["status"] == "differs"]
    check(differing == [], "differs on this runtime: " + " | ".join(differing))
    check(code == 0, "the check ended with %d although nothing differs" % code)
    expected = dict([(name, "confirmed") for name in CONFIRMED_HERE] +
                    [(name, "not on this runtime") for name in NOT_HERE] +
                    [(name, "needs a person") for name in BY_A_PERSON])
    found = dict((name, row["status"]) for name, row in rows.items())
    check(found == expected, "rows other than expected: %r" % sorted(
        set(found.items()) ^ set(expected.items())))
