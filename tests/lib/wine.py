"""wine64 for the wine and win32 suites: `Wine` runs programs in one prefix, `new_prefix` makes an
empty prefix (the wine suite's), and `build_prefix` makes the win32 suite's Win32 runtime: a prefix
holding the Windows .NET runtime, a Windows build of PowerShell 7 at Windows PowerShell's path,
fonts, and the registry that Windows Forms and the setup script need, plus the test environment's
answer to CIM.

Everything comes from pinned packages: Debian's (tooling/setup-machine.sh) and the NuGet cache
(the PowerShell tool package of .config/dotnet-tools.json and the two runtime packs of
tooling/pinned-versions.props). A missing part raises MissingPart with one line that names it.
"""
import glob
import json
import os
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NETCORE_PACK = "Microsoft.NETCore.App.Runtime.win-x64"
DESKTOP_PACK = "Microsoft.WindowsDesktop.App.Runtime.win-x64"


def pinned_version(package):
    """The version tooling/pinned-versions.props pins for a NuGet package."""
    pins = xml.etree.ElementTree.parse(os.path.join(ROOT, "tooling", "pinned-versions.props"))
    found = [p.get("Version") for p in pins.iter("PinnedPackage") if p.get("Include") == package]
    if len(found) != 1:
        raise MissingPart("tooling/pinned-versions.props pins no package %s" % package)
    return found[0]


def powershell_version():
    """pwsh's version as the tool manifest pins it (the only file dotnet tool restore reads)."""
    with open(os.path.join(ROOT, ".config", "dotnet-tools.json"), encoding="utf-8") as manifest:
        return json.load(manifest)["tools"]["powershell"]["version"]


# 16299 is the newest build that Wine 8's Windows Forms runs on: from 18362 on, Windows Forms asks
# user32 for GetThreadDpiHostingBehavior, which Wine 8 lacks, and the window never appears.
WINDOWS_BUILD = "16299"
DESKTOP_SIZE = "1024x768"
PREFIX_STEP_TIMEOUT = 120



class MissingPart(Exception):
    """A piece of the runtime is not on this machine."""


def nuget_root():
    return os.environ.get("NUGET_PACKAGES") or os.path.expanduser("~/.nuget/packages")


def package_folder(name, version):
    folder = os.path.join(nuget_root(), name.lower(), version)
    if not os.path.isdir(folder):
        raise MissingPart("NuGet package %s %s is not restored (%s); run tooling/setup-dotnet.sh"
                          % (name, version, folder))
    return folder


def find_wine():
    for wine in (shutil.which("wine64"), "/usr/lib/wine/wine64"):
        if wine and os.access(wine, os.X_OK):
            server = os.path.join(os.path.dirname(wine), "wineserver")
            if not os.access(server, os.X_OK):
                server = shutil.which("wineserver")
            if server:
                return wine, server
    raise MissingPart("wine64 or wineserver is missing (Debian package wine64)")


def link_or_copy(source, target):
    # Hard links keep a prefix build fast; nothing in the prefix ever writes to these files.
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def fill(target, *sources):
    os.makedirs(target, exist_ok=True)
    for source in sources:
        if not os.path.isdir(source):
            raise MissingPart("runtime pack folder is missing: %s" % source)
        shutil.copytree(source, target, copy_function=link_or_copy, dirs_exist_ok=True)


REGISTRY = r"""Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion]
"CurrentBuildNumber"="%(build)s"
"CurrentBuild"="%(build)s"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager\Environment]
"DOTNET_EnableWriteXorExecute"="0"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="%(desktop)s"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Segoe UI"="Liberation Sans"
"""


class Wine:
    """Runs programs in one prefix, on one X display or on none (then a message box returns at
    once). Output always goes to files: a wine64 call that starts the Wine server would otherwise
    keep a pipe open through the server's children."""

    def __init__(self, prefix, display=None, log_folder=None):
        self.wine, self.wineserver = find_wine()
        self.prefix = prefix
        self.log_folder = log_folder
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mshtml=;winedbg.exe=d")
        if display:
            self.env["DISPLAY"] = display
        self.env["PATH"] = os.path.dirname(self.wine) + os.pathsep + self.env.get("PATH", "")

    def run(self, args, timeout, extra_env=None):
        """Runs one program to its end; returns (exit code, output bytes). Raises
        subprocess.TimeoutExpired after `timeout` seconds, with the program killed."""
        env = dict(self.env)
        env.update(extra_env or {})
        with tempfile.TemporaryFile(dir=self.log_folder) as out:
            finished = subprocess.run([self.wine] + list(args), env=env, stdout=out,
                                      stderr=subprocess.STDOUT, timeout=timeout, check=False)
            out.seek(0)
            return finished.returncode, out.read()

    def run_apart(self, args, timeout, extra_env=None):
        """As run, with standard output and standard error kept apart (a relay trace goes to the
        latter); returns a subprocess.CompletedProcess."""
        env = dict(self.env)
        env.update(extra_env or {})
        with tempfile.TemporaryFile(dir=self.log_folder) as out, \
                tempfile.TemporaryFile(dir=self.log_folder) as err:
            finished = subprocess.run([self.wine] + list(args), env=env, stdout=out, stderr=err,
                                      timeout=timeout, check=False)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(finished.args, finished.returncode, out.read(), err.read())

    def start(self, args, output_path, extra_env=None):
        env = dict(self.env)
        env.update(extra_env or {})
        with open(output_path, "wb") as out:
            return subprocess.Popen([self.wine] + list(args), env=env, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)

    def server(self, *options, timeout=60):
        subprocess.run([self.wineserver] + list(options), env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout, check=False)

    def kill(self):
        """Ends every process of this prefix, and only of this prefix."""
        try:
            self.server("-k", timeout=30)
        except subprocess.TimeoutExpired:
            pass

    def unix_path(self, windows_path):
        drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/")
        if drive == "z":
            return rest
        return os.path.join(self.prefix, "drive_%s" % drive) + rest

    def windows_path(self, linux_path):
        """The same file as the prefix's programs name it."""
        linux_path = os.path.abspath(linux_path)
        drive_c = os.path.join(self.prefix, "drive_c") + os.sep
        if linux_path.startswith(drive_c):
            return "C:\\" + linux_path[len(drive_c):].replace("/", "\\")
        return "Z:" + linux_path.replace("/", "\\")

    @property
    def user(self):
        users = [u for u in os.listdir(os.path.join(self.prefix, "drive_c", "users"))
                 if u != "Public"]
        return users[0]

    @property
    def user_folder(self):
        return os.path.join(self.prefix, "drive_c", "users", self.user)


def new_prefix(wine, timeout):
    """Makes an empty prefix in wine.prefix. Raises MissingPart when Wine cannot make it."""
    # mscoree is left out only while the prefix is made, so Wine does not offer its own .NET.
    code, output = wine.run(["wineboot", "--init"], timeout, {"WINEDLLOVERRIDES": "mscoree,mshtml="})
    if code != 0:
        raise MissingPart("wineboot --init failed (%d): %s" % (code, output[-400:]))


def build_prefix(wine, cim_module_source):
    """Makes the Win32 runtime's prefix in wine.prefix. Returns the seconds each step took."""
    import time
    steps = {}
    started = time.monotonic()
    powershell_win = os.path.join(package_folder("PowerShell", powershell_version()),
                                  "tools", "net10.0", "any", "win")
    runtime_version = pinned_version(NETCORE_PACK)
    if pinned_version(DESKTOP_PACK) != runtime_version:
        raise MissingPart("the two runtime packs of tooling/pinned-versions.props must have one version")
    netcore = os.path.join(package_folder(NETCORE_PACK, runtime_version), "runtimes", "win-x64")
    desktop = os.path.join(package_folder(DESKTOP_PACK, runtime_version), "runtimes", "win-x64")
    if not os.path.isfile(os.path.join(powershell_win, "pwsh.exe")):
        raise MissingPart("the PowerShell tool package holds no Windows start program: %s"
                          % powershell_win)
    fonts = sorted(glob.glob("/usr/share/wine/fonts/*.ttf"))
    if not fonts:
        raise MissingPart("Wine's fonts are missing (Debian package fonts-wine)")

    try:
        new_prefix(wine, PREFIX_STEP_TIMEOUT)
    finally:
        wine.server("-w", timeout=PREFIX_STEP_TIMEOUT)
    steps["wineboot"] = time.monotonic() - started

    # Wine links Desktop, Documents and the like to the Linux home folder; the setup must write
    # into the prefix, never into the home folder of the machine that runs the tests.
    for name in os.listdir(wine.user_folder):
        path = os.path.join(wine.user_folder, name)
        if os.path.islink(path):
            os.remove(path)
            os.makedirs(path)

    drive_c = os.path.join(wine.prefix, "drive_c")
    dotnet = os.path.join(drive_c, "Program Files", "dotnet")
    fill(os.path.join(dotnet, "host", "fxr", runtime_version))
    link_or_copy(os.path.join(netcore, "native", "hostfxr.dll"),
                 os.path.join(dotnet, "host", "fxr", runtime_version, "hostfxr.dll"))
    fill(os.path.join(dotnet, "shared", "Microsoft.NETCore.App", runtime_version),
         os.path.join(netcore, "lib", "net10.0"), os.path.join(netcore, "native"))
    fill(os.path.join(dotnet, "shared", "Microsoft.WindowsDesktop.App", runtime_version),
         os.path.join(desktop, "lib", "net10.0"), os.path.join(desktop, "native"))

    # Windows PowerShell's path holds PowerShell 7; it finds pwsh.dll beside itself under any name.
    home = os.path.join(drive_c, "windows", "system32", "WindowsPowerShell", "v1.0")
    shutil.rmtree(home, ignore_errors=True)
    fill(home, powershell_win)
    shutil.copy2(os.path.join(powershell_win, "pwsh.exe"), os.path.join(home, "powershell.exe"))

    font_folder = os.path.join(drive_c, "windows", "Fonts")
    for font in fonts:
        link_or_copy(font, os.path.join(font_folder, os.path.basename(font)))

    # The test environment's answer to CIM, found before PowerShell's own CimCmdlets module.
    modules = os.path.join(wine.user_folder, "Documents", "PowerShell", "Modules", "CimCmdlets")
    os.makedirs(modules, exist_ok=True)
    shutil.copy2(cim_module_source, os.path.join(modules, "CimCmdlets.psm1"))
    steps["files"] = time.monotonic() - started - steps["wineboot"]

    code, output = wine.run(["winecfg", "/v", "win10"], PREFIX_STEP_TIMEOUT)
    if code != 0:
        raise MissingPart("winecfg /v win10 failed (%d)" % code)
    reg_file = os.path.join(drive_c, "prefix-settings.reg")
    with open(reg_file, "w", encoding="utf-16") as out:
        out.write((REGISTRY % {"build": WINDOWS_BUILD, "desktop": DESKTOP_SIZE})
                  .replace("\n", "\r\n"))
    code, output = wine.run(["regedit", "/S", r"C:\prefix-settings.reg"], PREFIX_STEP_TIMEOUT)
    os.remove(reg_file)
    if code != 0:
        raise MissingPart("regedit could not import the prefix settings (%d)" % code)
    steps["registry"] = time.monotonic() - started - steps["wineboot"] - steps["files"]
    return steps
