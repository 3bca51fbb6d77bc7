"""Paths a user can lay in the setup's way, where only Windows shows what the script does with them:
pattern characters in an installer's folder, with the script's own functions in a Windows
PowerShell process of their own. (A junction as the worker's work root cannot be shown here: Wine
refuses to create one, "Request not supported"; the Pester suite shows the worker with symbolic links.)"""
import json
import os
import shutil

from harness import case, check

HERE = os.path.dirname(os.path.abspath(__file__))


def run_probe(rt, folder, helper, arguments):
    """Runs helper (a .ps1 beside this file, given -ScriptPath, -Answer and arguments) on a copy of the
    script; the helper writes its answer as JSON into answer.json."""
    script = os.path.join(folder, "Installeren.ps1")
    shutil.copyfile(os.environ.get("WIN32_SHARING_SCRIPT") or rt.script_path, script)
    answer = os.path.join(folder, "answer.json")
    code, output = rt.powershell(os.path.join(HERE, helper), [
        "-ScriptPath", rt.windows_path(script), "-Answer", rt.windows_path(answer)] + list(arguments), timeout=120)
    check(code == 0, "the probe failed (%d): %s" % (code, output[-400:]))
    check(os.path.isfile(answer), "the probe wrote no answer: %s" % output[-400:])
    with open(answer, encoding="utf-8-sig") as f:
        return json.load(f)


@case("an installer in a folder named with pattern characters starts by its literal path and is "
      "waited for, as worker and as user, and so does a program whose own name holds them; the "
      "elevated worker starts through RunAs from such a folder")
def pattern_folder_start(rt):
    folder = rt.scratch("pattern-folder")
    installers = os.path.join(folder, "installers [ab")
    os.makedirs(installers)
    exe = os.path.join(installers, "setup.exe")
    shutil.copyfile(rt.tool("exit"), exe)
    # An AnyDesk file's name is not held to the package rules.
    program = os.path.join(installers, "AnyDesk [ab.exe")
    shutil.copyfile(exe, program)
    answer = run_probe(rt, folder, "PatternFolderStart.ps1",
                       ["-Installer", rt.windows_path(exe), "-UserInstaller", rt.windows_path(program)])
    check(answer["worker"] == 3010, "the installer start answered %r" % answer)
    check(answer["user"] == 0, "the user start answered %r" % answer)
    check(answer.get("elevated") == 1641, "the elevated start answered %r" % answer)
