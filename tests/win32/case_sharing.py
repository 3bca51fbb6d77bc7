"""File sharing where Windows' rules hold: the script's own reader, writer and installer hold, in
separate Windows PowerShell processes. Linux does not enforce sharing modes; the prefix does.

WIN32_SHARING_SCRIPT=<path> runs these cases against another copy of the script (for instance an
earlier commit's), to see them fail where that copy lacks the behaviour."""
import json
import os
import shutil

from harness import case, check

HERE = os.path.dirname(os.path.abspath(__file__))
SHARING_VIOLATION = -2147024864  # 0x80070020, ERROR_SHARING_VIOLATION as an HRESULT


def script_under_test(rt, folder):
    source = os.environ.get("WIN32_SHARING_SCRIPT") or rt.script_path
    target = os.path.join(folder, "Installeren.ps1")
    shutil.copyfile(source, target)
    return rt.windows_path(target)


def read_json(path, what):
    check(os.path.isfile(path), "%s wrote no outcome" % what)
    with open(path, encoding="utf-8-sig") as f:
        return json.load(f)


def run_beside(rt, folder, script, background, foreground, arguments, timeout):
    """Runs ProgressSharing.ps1's `foreground` role on progress.json while its `background` role runs
    in another process; returns both roles' outcomes (foreground first)."""
    helper = os.path.join(HERE, "ProgressSharing.ps1")
    common = ["-ScriptPath", script, "-Folder", rt.windows_path(folder)]
    # In place before the other process starts: under Wine, PowerShell 7 hangs after New-Object of a
    # FileStream has failed (here: on a missing file), which Windows does not do.
    with open(os.path.join(folder, "progress.json"), "w", encoding="utf-8-sig") as f:
        f.write('{"text":"Installeren: begin"}\r\n')
    other = rt.start_powershell(helper, common + ["-Role", background])
    try:
        rt.wait_until(lambda: os.path.exists(os.path.join(folder, background + "-ready")) or
                      other.process.poll() is not None, 90, "the %s's start" % background)
        code, output = rt.powershell(helper, common + ["-Role", foreground] + arguments, timeout=timeout)
    finally:
        open(os.path.join(folder, "stop"), "w").close()
        other_code = other.wait(60)
    check(code == 0 and other_code == 0, "%s exit %d, %s exit %d: %s %s"
          % (foreground, code, background, other_code, output[-300:], other.output()[-300:]))
    return read_json(os.path.join(folder, foreground + ".json"), "the " + foreground), \
        read_json(os.path.join(folder, background + ".json"), "the " + background)


@case("the window's progress reader in a tight loop never makes the worker's progress write fail")
def progress_reader_and_writer(rt):
    folder = rt.scratch("progress-sharing")
    writer, read = run_beside(rt, folder, script_under_test(rt, folder), "reader", "writer", ["-Seconds", "5"], 90)
    check(writer["writes"] >= 50 and read["reads"] >= 50,
          "too few attempts to show anything: %r %r" % (writer, read))
    check(read["distinct"] >= 3, "the reader saw no progress texts: %r" % read)
    check(writer["failures"] == 0, "%d of %d progress writes failed while the window read: %s"
          % (writer["failures"], writer["writes"], writer["firstError"]))


def held_progress_writes(rt, folder, script, writes):
    """Runs the one writer `writes` times on progress.json while another process holds the file
    without sharing delete for 150 ms at a time, as a virus scanner does; returns the writer's and the
    holder's outcomes."""
    return run_beside(rt, folder, script, "holder", "writer", ["-Count", str(writes)], 400)


@case("a program that holds progress.json for 150 ms at a time without sharing delete, as a virus "
      "scanner does, never makes the worker's progress write fail")
def progress_held_by_scanner(rt):
    folder = rt.scratch("progress-held")
    writer, holder = held_progress_writes(rt, folder, script_under_test(rt, folder), 100)
    check(writer["writes"] == 100, "the writer made %r writes" % writer)
    check(holder["holds"] >= 10, "the holder hardly held the file: %r" % holder)
    check(writer["failures"] == 0, "%d of %d progress writes failed while another program held the file: %s"
          % (writer["failures"], writer["writes"], writer["firstError"]))


@case("a file of the setup's own that another program holds for 150 ms at a time without sharing "
      "delete is still removed")
def removal_held_by_scanner(rt):
    folder = rt.scratch("removal-held")
    remover, holds = run_beside(rt, folder, script_under_test(rt, folder), "holder", "remover", ["-Count", "30"], 400)
    check(holds["holds"] >= 10, "the holder hardly held the file: %r" % holds)
    check(remover["failures"] == 0, "%d of %d removals failed while another program held the file: %s"
          % (remover["failures"], remover["removals"], remover["firstError"]))


@case("the checked print app installer cannot be replaced, renamed or deleted until its run has "
      "ended, and still starts")
def installer_hold(rt):
    folder = rt.scratch("installer-hold")
    script = script_under_test(rt, folder)
    installer = os.path.join(folder, "printapp.exe")
    shutil.copyfile(rt.tool("printapp"), installer)
    helper = os.path.join(HERE, "InstallerHold.ps1")
    common = ["-ScriptPath", script, "-Folder", rt.windows_path(folder)]
    marker_folder = os.path.join(rt.user_folder, "AppData", "Local", "BrivantaPrintLive")
    try:
        attacker = rt.start_powershell(helper, common + ["-Role", "attacker"])
        code, output = rt.powershell(helper, common + ["-Role", "setup", "-Installer",
                                                       rt.windows_path(installer)], timeout=120)
        attacker_code = attacker.wait(60)
        setup = read_json(os.path.join(folder, "setup.json"), "the setup side")
        attacks = read_json(os.path.join(folder, "attacker.json"), "the other process")
    finally:
        shutil.rmtree(marker_folder, ignore_errors=True)
    check(code == 0 and attacker_code == 0, "setup exit %d, attacker exit %d: %s %s"
          % (code, attacker_code, output[-300:], attacker.output()[-300:]))
    check(attacks["message"] == "", "the other process stopped: %s" % attacks["message"])
    check(os.path.exists(os.path.join(folder, "installer-running")), "the installer never started")
    check(setup["ok"], "the install did not complete: %s" % setup["message"])
    check(len(attacks["attacks"]) == 6, "expected 3 attacks at 2 moments: %r" % attacks["attacks"])
    won = ["%s %s" % (a["attack"], a["moment"]) for a in attacks["attacks"] if a["succeeded"]]
    check(won == [], "another process could " + "; ".join(won))
    other = [a for a in attacks["attacks"] if a.get("code") != SHARING_VIOLATION]
    check(other == [], "refused for another reason than sharing: %r" % other)


@case("an installer held open for reading only still starts, also through RunAs, and runs to its end")
def held_installer_starts(rt):
    folder = rt.scratch("held-start")
    script = script_under_test(rt, folder)
    exe = os.path.join(folder, "installer.exe")
    shutil.copyfile(rt.tool("exit"), exe)
    answer_path = os.path.join(folder, "answer.json")
    code, output = rt.powershell(os.path.join(HERE, "HeldInstallerStart.ps1"), [
        "-ScriptPath", script, "-Installer", rt.windows_path(exe), "-Answer", rt.windows_path(answer_path)])
    check(code == 0, "the probe failed (%d): %s" % (code, output[-300:]))
    answer = read_json(answer_path, "the probe")
    check(answer == {"worker": 3010, "elevated": 0, "held": True}, "answer %r" % answer)
