"""Harness of the win32 suite: the shipped flow on a real Win32 runtime under wine64.

How cases are found: run_win32_tests.py imports every tests/win32/case_*.py in file name order,
then every tests/win32/<folder>/case_*.py (that folder goes onto the module path, for its helper
modules); a case is a function of such a module decorated with @case("what it shows"), run in the
order of definition and handed the suite's Runtime. A case fails by raising (check() and
AssertionError give the reason; StepTimeout adds the last window listing). New cases go into new
case_*.py files. Before each case the runner removes the work root and left-over script folders
(Runtime.reset_user_state); a case undoes whatever else it changed in the prefix.

What a case gets (Runtime):
  rt.launch(args)                 start the launcher (x86_64 build, the real script) -> LauncherRun
  run.wait(timeout)               its exit code, or StepTimeout
  rt.wait_for_window(match)       poll the window reader until a top-level window matches
  rt.windows()                    the current listing: top-level windows with their controls
  rt.click(window, text) / rt.close(window)
  rt.screenshot(name)             PNG of the whole screen into the results folder
  rt.powershell(file, args)       run a .ps1 with PowerShell in the prefix (under a pty: PowerShell
                                  dies in Wine's console host when its output is a file or a pipe)
  rt.start_powershell(...)        the same, in the background -> Background
  rt.wine.run([...], timeout)     any program in the prefix, output captured through a file
  rt.tool(name)                   a Win32 program of tests/standins/build.sh's win32 group
                                  (window_reader, exit, printapp), built once per run
  rt.new_session()                end every process of the prefix and start a new Wine server
                                  session (Windows' "restart": a new boot time)
  rt.work_root, rt.temp_folder, rt.user_folder, rt.drive_c   Linux paths into the prefix
  rt.windows_path(linux_path)     the same file as the prefix's programs name it

The whole suite runs inside tests/server/with-test-network.sh, so the Wine server, X server and
everything a case starts live in the test's private network namespace (a case that needs a test
server starts it there, then calls rt.new_session() so Wine reads a changed trust bundle).
Every step has a hard time limit; on a limit the runner ends this prefix's processes
(wineserver -k, this prefix only) and fails the case with the last window listing.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "lib"))
import wine as prefix_builder  # noqa: E402

READER_TIMEOUT = 20
LAUNCHER_FOLDER = r"C:\Program Files\Brivanta Test"
LAUNCHER = LAUNCHER_FOLDER + r"\Brivanta-Ruzuvezovozur-Setup.exe"
TOOLS_FOLDER = r"C:\brivanta-tests"
POWERSHELL = r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe"
WORK_ROOT_NAME = "BrivantaVidodezazazuzSetup"
ENVIRONMENT = "live"
# The setup window's title.
TITLE = "Brivanta Ruzuvezovozur \u00b7 Live \u00b7 1.0.1"

CASES = []


def case(title):
    def register(function):
        CASES.append((title, function))
        return function
    return register


class StepTimeout(Exception):
    """A step outlived its time limit."""


class CaseFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


def control(window, text=None, kind=None, starts_with=None):
    """The one control of a listed window with that text (or text start) and, if given, whose
    class contains `kind` (e.g. "Button", "Static")."""
    found = [c for c in window["controls"]
             if (text is None or c["text"] == text)
             and (starts_with is None or c["text"].startswith(starts_with))
             and (kind is None or kind.lower() in c["class"].lower())]
    check(len(found) == 1, "expected one control %r in %r, found %d"
          % (text or starts_with, window["text"], len(found)))
    return found[0]


def texts(window, kind=None):
    return [c["text"] for c in window["controls"]
            if c["visible"] and (kind is None or kind.lower() in c["class"].lower())]


def box_text(box):
    """A message box's non-empty label texts."""
    return [t for t in texts(box, "Static") if t]


def state_text(net48, edge, anydesk):
    """The setup window's component state as it reads with these components present."""
    return "\r\n".join([
        ".NET 4.8: " + ("aanwezig" if net48 else "wordt geinstalleerd"),
        "Microsoft Edge: " + ("aanwezig" if edge else "wordt geinstalleerd"),
        "AnyDesk Orvella: " + ("aanwezig" if anydesk else "wordt geinstalleerd indien aangevinkt"),
    ])


class Background:
    """A program started in the prefix that the case waits for later."""

    def __init__(self, process, output_path, name):
        self.process = process
        self.output_path = output_path
        self.name = name

    def wait(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise StepTimeout("%s did not end within %d s; its output: %s"
                              % (self.name, timeout, self.output()[-300:]))

    def running(self):
        return self.process.poll() is None

    def output(self):
        with open(self.output_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


class LauncherRun(Background):
    """The launcher as a case started it; `started` is the monotonic time of its start."""

    def __init__(self, runtime, process, output_path, started):
        Background.__init__(self, process, output_path, "the launcher")
        self.runtime = runtime
        self.started = started


class Runtime:
    def __init__(self, work, results, launcher_exe, script_path):
        self.work = work
        self.results = results
        self.launcher_exe = launcher_exe
        # The script bytes the launcher carries.
        self.script_path = script_path
        self.xvfb = None
        self.wine = None
        self.last_listing = []
        self.figures = {}
        self.screenshots = []
        self._count = 0

    # --- set-up and tear-down ------------------------------------------------------------------

    def start(self):
        """Display, prefix, tools. Raises prefix_builder.MissingPart or StepTimeout."""
        for tool in ("Xvfb", "import", "script"):
            if not shutil.which(tool):
                raise prefix_builder.MissingPart("%s is missing (Debian packages xvfb, imagemagick, "
                                                 "util-linux)" % tool)
        self.display = self._start_display()
        self.wine = prefix_builder.Wine(os.path.join(self.work, "prefix"), self.display, self.work)
        started = time.monotonic()
        try:
            steps = prefix_builder.build_prefix(
                self.wine, os.path.join(HERE, "CimCmdlets.psm1"))
        except subprocess.TimeoutExpired as error:
            raise StepTimeout("building the prefix: %s" % error)
        self.figures["prefix_seconds"] = time.monotonic() - started
        self.figures["prefix_steps"] = steps
        self.drive_c = os.path.join(self.wine.prefix, "drive_c")
        self.user_folder = self.wine.user_folder
        self.temp_folder = os.path.join(self.user_folder, "Temp")
        self.work_root = os.path.join(self.user_folder, "AppData", "Local", WORK_ROOT_NAME, ENVIRONMENT)
        # One server for the whole run instead of a fresh start for every program.
        self.wine.server("-p")
        self._install(self.launcher_exe, LAUNCHER)
        self._build_tools()
        self._install(self.tool("window_reader"), TOOLS_FOLDER + r"\window_reader.exe")

    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        os.set_blocking(read_end, False)
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                time.sleep(0.05)
                continue
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.xvfb.kill()
            raise StepTimeout("Xvfb did not report a display within 30 s")
        return ":" + number.decode().strip()

    def stop(self):
        if self.wine:
            self.wine.kill()
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        if self.wine:
            shutil.rmtree(self.wine.prefix, ignore_errors=True)

    def _install(self, source, windows_path):
        target = self.wine.unix_path(windows_path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)

    def _build_tools(self):
        built = subprocess.run(["bash", os.path.join(os.path.dirname(HERE), "standins", "build.sh"), "win32",
                                os.path.join(self.work, "tools")],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        if built.returncode != 0:
            raise prefix_builder.MissingPart("the win32 tools did not build: %s"
                                             % built.stdout.decode("utf-8", "replace")[-400:])

    def tool(self, name):
        """The run's build of a program of tests/standins/build.sh's win32 group."""
        return os.path.join(self.work, "tools", name + ".exe")

    def new_session(self):
        """Ends every process of this prefix and starts a new Wine server session."""
        self.wine.kill()
        self.wine.server("-p")

    # --- paths ---------------------------------------------------------------------------------

    def windows_path(self, linux_path):
        return self.wine.windows_path(linux_path)

    def scratch(self, name):
        """A new empty folder for one case's own files, inside the prefix."""
        self._count += 1
        folder = os.path.join(self.drive_c, "brivanta-tests", "%02d-%s" % (self._count, name))
        os.makedirs(folder)
        return folder

    # --- programs ------------------------------------------------------------------------------

    def launch(self, args=(), extra_env=None):
        output = os.path.join(self.work, "launcher-%d.out" % time.monotonic_ns())
        started = time.monotonic()
        process = self.wine.start([LAUNCHER] + list(args), output, extra_env)
        return LauncherRun(self, process, output, started)

    def _powershell_command(self, script, args):
        quoted = " ".join("'%s'" % a.replace("'", "'\\''") for a in
                          [self.wine.wine, POWERSHELL, "-NoLogo", "-NoProfile", "-ExecutionPolicy",
                           "Bypass", "-File", self.windows_path(script)] + list(args))
        # A pty of its own: PowerShell ends early in Wine's console host without a terminal.
        return ["script", "-qefc", quoted, "/dev/null"]

    def powershell(self, script, args=(), timeout=90):
        """Runs a .ps1 to its end; returns (exit code, output text)."""
        background = self.start_powershell(script, args)
        code = background.wait(timeout)
        return code, background.output()

    def start_powershell(self, script, args=()):
        output = os.path.join(self.work, "powershell-%d.out" % time.monotonic_ns())
        with open(output, "wb") as out:
            process = subprocess.Popen(self._powershell_command(script, args), env=self.wine.env,
                                       stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        return Background(process, output, " ".join([os.path.basename(script)] + list(args))[:160])

    def registry(self, *args, timeout=60):
        """reg.exe in the prefix; returns its exit code."""
        code, _ = self.wine.run(["reg"] + list(args), timeout)
        return code

    # --- the screen ----------------------------------------------------------------------------

    def _window_reader(self, *args):
        try:
            return self.wine.run([TOOLS_FOLDER + r"\window_reader.exe"] + list(args), READER_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise StepTimeout("the window reader did not answer within %d s" % READER_TIMEOUT)

    def windows(self):
        code, output = self._window_reader("list")
        text = output.decode("utf-8", "replace")
        start = text.find("[")
        check(code == 0 and start >= 0, "the window reader failed (%d): %s" % (code, text[-300:]))
        self.last_listing = json.loads(text[start:])
        return self.last_listing

    def wait_for_window(self, match, timeout=60, what=None):
        """The first listed top-level window for which match(window) holds. `match` may also be a
        text that the title must start with."""
        if isinstance(match, str):
            title = match
            match = lambda w: w["text"].startswith(title)
            what = what or "a window titled %r" % title
        deadline = time.monotonic() + timeout
        while True:
            for window in self.windows():
                if match(window):
                    return window
            if time.monotonic() > deadline:
                raise StepTimeout("no %s within %d s" % (what or "matching window", timeout))
            time.sleep(0.2)

    def wait_until(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise StepTimeout("%s did not happen within %d s" % (what, timeout))
            time.sleep(0.2)

    def window_gone(self, window):
        return all(w["hwnd"] != window["hwnd"] for w in self.windows())

    def click(self, window, text):
        code, _ = self._window_reader("click", str(window["hwnd"]), text)
        check(code == 0, "no button %r in the window %r" % (text, window["text"]))

    def close(self, window):
        code, _ = self._window_reader("close", str(window["hwnd"]))
        check(code == 0, "the window %r was not there to close" % window["text"])

    def screenshot(self, name):
        path = os.path.join(self.results, name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       timeout=30, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.path.isfile(path):
            self.screenshots.append(path)
        return path

    def screenshot_window(self, window, name):
        """PNG of one window's rectangle, frame included."""
        left, top, right, bottom = window["rect"]
        whole = self.screenshot(name + "-screen")
        path = os.path.join(self.results, name + ".png")
        subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                        "+repage", path], timeout=30, check=False)
        os.remove(whole)
        self.screenshots.remove(whole)
        if os.path.isfile(path):
            self.screenshots.append(path)
        return path

    # --- between cases -------------------------------------------------------------------------

    def leftovers(self):
        """Script folders the launcher left in the temporary folder."""
        if not os.path.isdir(self.temp_folder):
            return []
        return sorted(n for n in os.listdir(self.temp_folder) if n.upper().startswith("BRV"))

    def reset_user_state(self):
        """Every case starts from a computer on which the setup never ran."""
        shutil.rmtree(os.path.dirname(self.work_root), ignore_errors=True)
        for name in self.leftovers():
            shutil.rmtree(os.path.join(self.temp_folder, name), ignore_errors=True)


def median(values):
    return statistics.median(values) if values else float("nan")
