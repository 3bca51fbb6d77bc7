"""Paths a user can lay in the setup's way, where only Windows shows what the script does with them:
pattern characters in an installer's folder, with the script's own functions in a Windows
PowerShell process of their own. (A junction as the worker's work root cannot be shown here: Wine
refuses to create one, "Request not supported"; the Pester suite shows the worker with symbolic links.)"""
import json
import os
import shutil

from harness import case, check

HERE = os.path.dirname(os.path.abspath(__file__))


def run_probe(rt, folder, body, values):
    """Runs body (PowerShell, %-formatted with values) after the script's functions are loaded;
    the probe writes its answer as JSON into answer.json."""
    script = os.path.join(folder, "Installeren.ps1")
    shutil.copyfile(os.environ.get("WIN32_SHARING_SCRIPT") or rt.script_path, script)
    answer = os.path.join(folder, "answer.json")
    values = dict(values, functions=rt.windows_path(os.path.join(HERE, "ScriptFunctions.ps1")),
                  script=rt.windows_path(script), answer=rt.windows_path(answer))
    probe = os.path.join(folder, "probe.ps1")
    with open(probe, "w", encoding="utf-8-sig") as f:
        f.write((". '%(functions)s' -Path '%(script)s'\n" + body) % values)
    code, output = rt.powershell(probe, timeout=120)
    check(code == 0, "the probe failed (%d): %s" % (code, output[-400:]))
    check(os.path.isfile(answer), "the probe wrote no answer: %s" % output[-400:])
    with open(answer, encoding="utf-8-sig") as f:
        return json.load(f)


@case("an installer in a folder named with pattern characters starts by its literal path and is "
      "waited for, as worker and as user")
def pattern_folder_start(rt):
    folder = rt.scratch("pattern-folder")
    installers = os.path.join(folder, "installers [ab")
    os.makedirs(installers)
    exe = os.path.join(installers, "setup.exe")
    shutil.copyfile(rt.build_exe("exit_standin.c", gui=True, libs=("shell32",)), exe)
    answer = run_probe(rt, folder, r"""
$worker = Start-InstallerProcess -FilePath '%(exe)s' -ArgumentList '/quiet 3010'
$user = Start-UserProcess -FilePath '%(exe)s'
if (-not $user.WaitForExit(30000)) { Write-Output 'the user start did not end'; exit 3 }
[IO.File]::WriteAllText('%(answer)s', (@{ worker = $worker; user = $user.ExitCode } | ConvertTo-Json -Compress))
""", {"exe": rt.windows_path(exe)})
    check(answer["worker"] == 3010, "the installer start answered %r" % answer)
