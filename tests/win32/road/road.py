"""What the road cases share: the stand-in installers, the two launchers, the HTTPS test server and a
Win32 runtime of the road's own (a fresh prefix on its own display), made once by the first road case.

The road's launchers are built from the launcher's sources with a copy of the setup script whose only
difference is the catalog line (catalog.py): the road launcher names the good stand-ins, the failures
launcher an AnyDesk build changed after signing and a .NET installer of another organisation.
"""
import atexit
import json
import os
import re
import select
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WIN32 = os.path.dirname(HERE)
ROOT = os.path.dirname(os.path.dirname(WIN32))
sys.path.insert(0, WIN32)
sys.path.insert(0, HERE)

import catalog  # noqa: E402
import harness  # noqa: E402
from harness import TITLE, StepTimeout, check  # noqa: E402

BOX = "Brivanta installatie"
RUN_ONCE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce"
RESUME_VALUE = "BrivantaVidodezazazuzSetup-live"
BUILD_TIMEOUT = 180
SERVER_TIMEOUT = 60
STAGE_TIMEOUT = 120
SECURITY = "Microsoft.PowerShell.Security"

_road = None


def road(suite):
    """The road's shared state, made on the first call."""
    global _road
    if _road is None:
        _road = Road(suite)
        atexit.register(_road.stop)
    check(_road.broken is None, "the road could not be prepared: %s" % _road.broken)
    return _road


def run(args, timeout, **options):
    finished = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                              check=False, **options)
    if finished.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (os.path.basename(args[0]), finished.returncode,
                                                     finished.stdout.decode("utf-8", "replace")[-600:]))


def build_launchers(work, scripts):
    """x86_64 launchers from the launcher's sources, one per script; returns their paths."""
    build = os.path.join(work, "launcher-build")
    built = []
    for name, script in scripts:
        # The script is a cache path: the same build folder takes each script in turn.
        run(["bash", os.path.join(ROOT, "tooling", "build-launcher.sh"), "windows-x64", script, build],
            BUILD_TIMEOUT)
        target = os.path.join(work, name + ".exe")
        shutil.copyfile(os.path.join(build, "Brivanta-Ruzuvezovozur-Setup.exe"), target)
        built.append(target)
    return built


class TestServer:
    """tests/server/TestServer.psm1 in a pwsh process of its own (serve.ps1), serving the road's web root."""

    def __init__(self, www, log_path):
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["dotnet", "pwsh", "-NoLogo", "-NoProfile", "-File", os.path.join(HERE, "serve.ps1"), www],
            cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        self.buffer = b""
        self.marked = 0
        self.folder = self._answer()["folder"]

    def _answer(self):
        deadline = time.monotonic() + SERVER_TIMEOUT
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            chunk = os.read(self.process.stdout.fileno(), 65536) if ready else b""
            if not chunk:
                raise StepTimeout("the test server did not answer within %d s (see %s)"
                                  % (SERVER_TIMEOUT, self.log.name))
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def requests(self, like=""):
        """Requests since the last mark, oldest first; with `like`, only those whose path holds it."""
        self.process.stdin.write(b"requests\n")
        self.process.stdin.flush()
        answer = self._answer()
        answer = answer if isinstance(answer, list) else [answer]
        return [r for r in answer[self.marked:] if like in r["Path"]]

    def mark(self):
        """From now on only later requests count."""
        self.marked = 0
        self.marked = len(self.requests())

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
        self.log.close()


class Road:
    def __init__(self, suite):
        self.broken = None
        self.rt = None
        self.server = None
        self.mounted = None
        self.trusted = False
        self.done = set()
        self.suite = suite
        self.figures = {"sessions": 0.0}
        self.started = time.monotonic()
        self.work = os.path.join(suite.work, "road")
        os.makedirs(self.work)
        try:
            self._prepare(suite)
        except Exception as error:  # noqa: BLE001 - every road case reports it
            self.broken = "%s: %s" % (type(error).__name__, error)

    def _prepare(self, suite):
        standins = os.path.join(self.work, "standins")
        # Keys of the throw-away signers live in the run's temporary folder only.
        run(["bash", os.path.join(ROOT, "tests", "standins", "build.sh"), "installers", standins,
             os.path.join(self.work, "keys")],
            BUILD_TIMEOUT)
        www = os.path.join(self.work, "www")
        scripts = []
        for name, variants in (("road", {}), ("failures", {
                "anydesk": os.path.join(standins, "failures", "AnyDesk_Orvella.exe"),
                "net48": os.path.join(standins, "failures", "NDP48-x86-x64-AllOS-ENU.exe")})):
            script = os.path.join(self.work, name + ".ps1")
            catalog.write_road_script(os.path.join(ROOT, "setup-script", "Installeren.ps1"), script, www,
                                      standins, **variants)
            scripts.append((name, script))
        self.road_exe, self.failures_exe = build_launchers(self.work, scripts)
        self.figures["build"] = time.monotonic() - self.started

        self.server = TestServer(www, os.path.join(self.work, "server.log"))
        self.rt = harness.Runtime(os.path.join(self.work, "runtime"), suite.results, self.road_exe,
                                  os.path.join(self.work, "road.ps1"))
        os.makedirs(self.rt.work)
        self.rt.start()
        # Windows' Authenticode check, made in a process of its own (see the module).
        modules = os.path.join(self.rt.user_folder, "Documents", "PowerShell", "Modules", SECURITY)
        os.makedirs(modules)
        shutil.copyfile(os.path.join(HERE, SECURITY, SECURITY + ".psm1"), os.path.join(modules, SECURITY + ".psm1"))
        self.figures["prefix"] = self.rt.figures["prefix_seconds"]
        self.calls = os.path.join(self.rt.drive_c, "ProgramData", "standins", "calls.log")
        self.desktop = os.path.join(self.rt.user_folder, "Desktop")

    def stop(self):
        if self.rt:
            self.rt.stop()
            self.rt = None
        if self.server:
            self.server.stop()
            self.server = None
        if self.mounted:
            subprocess.run(["umount", self.mounted], check=False)
            self.mounted = None

    # --- the runtime ------------------------------------------------------------------------------

    def new_session(self):
        """Windows' restart: every process of the road's prefix ends, a new Wine server session starts."""
        started = time.monotonic()
        self.rt.new_session()
        self.figures["sessions"] += time.monotonic() - started

    def trust_test_ca(self):
        """Makes Windows trust the test server's CA from the next session on. Wine reads the host's root
        bundle once per server session; inside the test's mount namespace a bundle holding the test CA is
        put in its place. Elsewhere the CA goes into the machine's root store through PowerShell."""
        if self.trusted:
            return
        folder = os.environ.get("TEST_SERVER_CA_DIR", "")
        bundle = "/etc/ssl/certs/ca-certificates.crt"
        if os.environ.get("TEST_SERVER_PRIVATE_NETWORK") == "1" and os.path.isfile(bundle):
            run(["mount", "--bind", os.path.join(folder, "trust.pem"), bundle], 30)
            self.mounted = bundle
        else:
            shutil.copyfile(os.path.join(folder, "ca.pem"), os.path.join(self.rt.drive_c, "road-ca.pem"))
            code, output = self.rt.powershell(os.path.join(HERE, "TrustCa.ps1"),
                                              ["-Certificate", "C:\\road-ca.pem"])
            check(code == 5, "the test CA could not be added to the root store: %s" % output[-300:])
        self.new_session()
        self.trusted = True

    def use_launcher(self, exe):
        shutil.copyfile(exe, self.rt.wine.unix_path(harness.LAUNCHER))

    def guard(self, function):
        """Runs one case's steps; a failing step leaves no process of the road's prefix running."""
        try:
            function(self.rt)
        except BaseException:
            self.new_session()
            # What the setup itself saw is the first thing to read when a road case fails.
            if os.path.exists(self.work_file("setup.log")):
                print("      setup.log ends with:\n        " + "\n        ".join(self.read_log()[-6:]))
            raise

    def forget_setup(self):
        """Back to a computer on which the setup never ran and no stand-in was started."""
        self.rt.reset_user_state()
        if os.path.exists(self.calls):
            os.remove(self.calls)

    # --- what the road reads ------------------------------------------------------------------------

    def calls_made(self):
        """Stand-in starts so far: (name, command line) pairs."""
        if not os.path.exists(self.calls):
            return []
        with open(self.calls, encoding="utf-8") as f:
            return [tuple(line.rstrip("\r\n").split("|", 1)) for line in f if line.strip()]

    def run_once(self):
        """The user's RunOnce values, name -> data (no key: empty)."""
        code, output = self.rt.wine.run(["reg", "query", RUN_ONCE], 60)
        values = {}
        for line in output.decode("utf-8", "replace").splitlines():
            found = re.match(r"^ {4}(\S.*?) {4}REG_SZ {4}(.*)$", line.rstrip("\r"))
            if found:
                values[found.group(1)] = found.group(2)
        return values if code == 0 else {}

    def set_run_once(self, name, data):
        check(self.rt.registry("add", RUN_ONCE, "/v", name, "/t", "REG_SZ", "/d", data, "/f") == 0,
              "could not write the RunOnce value %s" % name)

    def delete_run_once(self, name):
        check(self.rt.registry("delete", RUN_ONCE, "/v", name, "/f") == 0,
              "could not delete the RunOnce value %s" % name)

    def work_file(self, *names):
        return os.path.join(self.rt.work_root, *names)

    def read_log(self):
        with open(self.work_file("setup.log"), encoding="utf-8-sig") as f:
            return [line.rstrip("\r\n") for line in f]

    def shortcut(self, path):
        """The .lnk's fields as lnkinfo reads them (WScript.Shell reads back empty fields under Wine)."""
        finished = subprocess.run(["lnkinfo", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=30, check=False)
        check(finished.returncode == 0, "lnkinfo could not read %s" % path)
        fields = {}
        for line in finished.stdout.decode("utf-8", "replace").splitlines():
            name, colon, value = line.strip().partition(":")
            if colon:
                fields[name.strip()] = value.strip()
        return fields

    # --- the window -----------------------------------------------------------------------------

    def setup_window(self, timeout=60):
        return self.rt.wait_for_window(lambda w: w["text"] == TITLE, timeout, "setup window")

    def wait_for_status(self, expected, timeout=STAGE_TIMEOUT, box=None):
        """Waits until the setup window's status reads `expected` (a text, or a function of the
        listing's texts) and returns the window. A warning box that comes instead ends the wait
        with its text, unless `box` says it is expected."""
        deadline = time.monotonic() + timeout
        seen = False
        while True:
            listing = self.rt.windows()
            for window in listing:
                if window["text"] == BOX and box is None:
                    raise harness.CaseFailure("the setup reported: %s" % " ".join(harness.texts(window, "Static")))
            window = next((w for w in listing if w["text"] == TITLE), None)
            if window is not None:
                texts = [c["text"] for c in window["controls"]]
                if (expected(texts) if callable(expected) else expected in texts):
                    # A listing reads the controls one after another: the one that saw the status
                    # may hold texts from before it. The next one is whole.
                    if seen:
                        return window
                    seen = True
                    continue
            if time.monotonic() > deadline:
                raise StepTimeout("the status %r did not appear within %d s" % (expected, timeout))
            time.sleep(0.2)

    def warning_box(self, timeout=STAGE_TIMEOUT):
        """The setup's warning box: (window, its message)."""
        box = self.rt.wait_for_window(lambda w: w["text"] == BOX, timeout, "warning box")
        message = harness.box_text(box)
        check(len(message) == 1, "the warning box holds %r" % message)
        return box, message[0]

    def close_setup(self, run, window):
        self.rt.close(window)
        code = run.wait(60)
        check(code == 0, "the launcher ended with %d after the window closed" % code)


def button(window, text):
    return harness.control(window, text, kind="Button")
