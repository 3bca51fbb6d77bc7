"""The first setup's road on the Win32 runtime, and the refusals on the way (see road.py for what the
cases share). Cases run in this order and build on each other: the refusals first, while nothing is
installed yet, then the road on a computer on which the setup never ran.

Where Wine lacks a piece, the test plays it: the logon after the restart (Wine runs no HKCU RunOnce
value: the case reads the value, deletes it and starts its command line), CIM (CimCmdlets.psm1 of the
runtime answers the boot time and the service list), the trust in the test CA (a root bundle that Wine
reads at the start of a session) and the Authenticode check's file handle (the road's
Microsoft.PowerShell.Security module). There is no elevation prompt under Wine: RunAs starts at once.
"""
import os
import re
import time

from harness import LauncherRun, case, check, state_text
from road import BOX, RESUME_VALUE, button, road

START = "Computer inrichten"
GO_ON = "Verdergaan met installatie"
SUPPORT_BOX = "AnyDesk Orvella installeren voor ondersteuning"
SUPPORT_TEXT = ("AnyDesk is geopend. Maak eerst verbinding voor ondersteuning. Kies daarna Verdergaan met "
                "installatie om .NET, Edge en de afdrukapp te installeren.")
RESTART_TEXT = ("Windows moet eerst herstarten. Herstart de computer zelf; na aanmelden verschijnt deze "
                "installatie opnieuw. Je keuzes blijven bewaard. Kies dan Verdergaan.")
RESUMED_TEXT = "Herstart voltooid. Kies Verdergaan om de installatie af te ronden."
PRINT_APP_TEXT = ("Kies in het Brivanta-installatievenster het printertype en Installeren / bijwerken. "
                  "Sluit dat venster na afloop.")
DONE_TEXT = ("Klaar. De printcomputer is ingericht. Open Brivanta Printen op het bureaublad om de printer "
             "te koppelen of te controleren.")
ANYDESK_FOLDER = r"C:\Program Files (x86)\AnyDesk-Orvella"
ANYDESK_TAIL = (' --install "' + ANYDESK_FOLDER + '" --start-with-win --create-shortcuts '
                '--create-desktop-icon --silent')
USER_AGENT = "Brivanta-Ruzuvezovozur-Setup/1.0.1"
OTHER_PROGRAM = ("OtherProgram", r"C:\Other\update.exe /quiet")


def split_command(line):
    """A command line as (program, tail): the program may be quoted."""
    found = re.match(r'^(?:"([^"]*)"|(\S+))(.*)$', line)
    return (found.group(1) or found.group(2)), found.group(3)


def check_downloads(r, like, count):
    """Exactly `count` requests for paths holding `like`, each answered whole over TLS 1.2."""
    requests = r.server.requests(like)
    check(len(requests) == count, "%d requests for %s, expected %d: %r" % (len(requests), like, count, requests))
    for request in requests:
        check((request["Status"], request["Protocol"], request["UserAgent"], request["AcceptEncoding"]) ==
              (200, "TLSv1.2", USER_AGENT, "-"), "request for %s: %r" % (like, request))


def road_case(title, needs=None, walks=None):
    """A case of the road: its steps get the road and its runtime. The road cases go on where the one
    before ended: `needs` names the step that must have finished, `walks` the step this case finishes."""
    def register(steps):
        def run(suite):
            r = road(suite)
            check(needs is None or needs in r.done, "the %s did not finish" % needs)
            r.guard(lambda rt: steps(r, rt))
            if walks:
                r.done.add(walks)
        return case(title)(run)
    return register


def checked(r, text):
    """The tick state of the setup window's check box with that text."""
    return button(r.setup_window(), text).get("checked")


def refuse_on_press(r, window, message):
    """Presses start; the press must end with the warning box and the status holding `message`."""
    r.rt.click(window, START)
    box, shown = r.warning_box()
    r.rt.click(box, "OK")
    window = r.wait_for_status("Installatie niet afgerond: " + shown, box=BOX)
    check(message(shown) if callable(message) else shown == message, "the press was refused with %r" % shown)
    check(button(window, START)["enabled"], "start stays disabled after a refusal")
    return window


@road_case("road: a server whose certificate chain Windows does not trust is refused before any download")
def untrusted_server(r, rt):
    run = rt.launch()
    window = refuse_on_press(r, r.setup_window(), lambda shown: "SSL" in shown)
    check(r.server.requests("/app/tavrik_print/") == [], "a request got through the untrusted chain")
    check(os.listdir(r.work_file("cache")) == [], "the cache holds %r" % os.listdir(r.work_file("cache")))
    check(r.calls_made() == [], "a stand-in ran: %r" % r.calls_made())
    r.close_setup(run, window)


@road_case("road: an AnyDesk build changed after signing and a .NET installer of another organisation "
           "are refused, and nothing runs")
def refused_installers(r, rt):
    r.trust_test_ca()
    r.forget_setup()
    r.use_launcher(r.failures_exe)
    run = rt.launch()
    window = refuse_on_press(r, r.setup_window(),
                             "De Windows-handtekening van anydesk is niet geldig. Er is niets gestart.")
    # Now the chain is trusted, the file arrives whole; only its signature refuses it.
    check_downloads(r, "/AnyDesk-Orvella-", 1)

    rt.click(window, SUPPORT_BOX)
    rt.wait_until(lambda: checked(r, SUPPORT_BOX) is False, 30, "unticking the AnyDesk choice")
    window = refuse_on_press(r, r.setup_window(), "Onverwachte uitgever voor net48. Er is niets gestart.")
    check_downloads(r, "/NDP48-x86-x64-AllOS-ENU.exe", 1)
    check(r.server.requests("MicrosoftEdgeEnterprise") == [], "Edge was downloaded after the refusal")

    check(r.calls_made() == [], "a stand-in ran: %r" % r.calls_made())
    check(not any("Systeeminstallatie starten" in line for line in r.read_log()), "the worker installed")
    check(not os.path.exists(rt.wine.unix_path(ANYDESK_FOLDER)), "the AnyDesk folder exists")
    r.close_setup(run, window)


@road_case("road: first press receives the AnyDesk stand-in over TLS 1.2, installs it elevated and starts it",
           walks="first press")
def first_press(r, rt):
    r.trust_test_ca()
    r.forget_setup()
    r.use_launcher(r.road_exe)
    r.set_run_once(*OTHER_PROGRAM)
    r.server.mark()
    r.figures["road_started"] = time.monotonic()
    r.figures["sessions"] = 0.0
    r.run = rt.launch()
    window = r.setup_window()
    texts = [c["text"] for c in window["controls"]]
    check(state_text(False, False, False) in texts, "opening state: %r" % texts)
    check("Kies Computer inrichten om te beginnen." in texts, "opening status: %r" % texts)
    check(button(window, START)["enabled"], "start is disabled")
    for choice in (SUPPORT_BOX, "Snelkoppeling naar de printpagina op het bureaublad"):
        check(button(window, choice).get("checked") is True, "%r is not ticked" % choice)

    rt.click(window, START)
    window = r.wait_for_status(SUPPORT_TEXT)
    texts = [c["text"] for c in window["controls"]]
    check(state_text(False, False, True) in texts, "state after support: %r" % texts)
    check(button(window, GO_ON)["enabled"], "the button to go on is disabled")
    check_downloads(r, "/AnyDesk-Orvella-", 1)
    rt.wait_for_window(lambda w: w["text"] == "AnyDesk Orvella", 30, "AnyDesk client window")

    calls = [(name, split_command(line)) for name, line in r.calls_made()]
    check(len(calls) == 2, "stand-in starts: %r" % calls)
    (installer, (program, tail)), (client, (started, client_tail)) = calls
    check(installer == "anydesk" and program.lower().endswith(r"\cache\anydesk_orvella.exe"),
          "installer started: %r" % (calls[0],))
    check(tail == ANYDESK_TAIL, "installer command line tail: %r" % tail)
    check(client == "anydesk" and started.lower() == (ANYDESK_FOLDER + r"\AnyDesk.exe").lower()
          and client_tail.strip() == "", "client started: %r" % (calls[1],))
    log = r.read_log()
    for line in ("Systeeminstallatie starten: anydesk", "anydesk: Windows-code 0"):
        check(any(entry.endswith(" " + line) for entry in log), "setup.log lacks %r" % line)
    r.window = window


@road_case("road: second press downloads .NET, Edge and the print app; .NET asks for a restart: the resume "
           "is registered and start is disabled", needs="first press", walks="second press")
def second_press(r, rt):
    window = r.window
    rt.click(window, GO_ON)
    window = r.wait_for_status(RESTART_TEXT)
    check(not button(window, GO_ON)["enabled"], "start is enabled while a restart is pending")
    check(button(window, SUPPORT_BOX)["enabled"], "the choices stay disabled")
    for like in ("/NDP48-x86-x64-AllOS-ENU.exe", "/MicrosoftEdgeEnterpriseX64.msi", "/updates.json",
                 "/Brivanta-Afdrukapp-Live-1.2.3.exe"):
        check_downloads(r, like, 1)

    calls = r.calls_made()[2:]
    check([(name, split_command(line)[1]) for name, line in calls] == [("net48", " /q /norestart")],
          "stand-in starts: %r" % calls)
    check(not os.path.exists(os.path.join(rt.drive_c, "Program Files (x86)", "Microsoft", "Edge")),
          "Edge was installed before the restart")
    check(any(line.endswith(" net48: Windows-code 3010") for line in r.read_log()), "no 3010 in setup.log")

    copy = r.work_file("Brivanta-Ruzuvezovozur-Setup.exe")
    with open(copy, "rb") as a, open(r.road_exe, "rb") as b:
        check(a.read() == b.read(), "the launcher copy differs from the launcher")
    values = r.run_once()
    check(values.get(RESUME_VALUE) == '"%s" --resume' % rt.windows_path(copy), "RunOnce: %r" % values)
    check(values.get(OTHER_PROGRAM[0]) == OTHER_PROGRAM[1], "another program's RunOnce value changed")
    with open(r.work_file("restart-required.json"), encoding="utf-8-sig") as f:
        check(re.match(r'^\{"boot":"\d{18}"\}\s*$', f.read()), "restart-required.json")
    with open(r.work_file("preferences.json"), encoding="utf-8-sig") as f:
        check('"SupportReady": true' in f.read(), "SupportReady is not saved")
    r.close_setup(r.run, window)


@road_case("road: after the restart and logon the resumed window installs only Edge, from the cache, then "
           "the print app and the shortcut", needs="second press", walks="resumed press")
def resumed_press(r, rt):
    r.new_session()
    # The logon, played: Windows would start every HKCU RunOnce value once and delete it first.
    values = r.run_once()
    check(RESUME_VALUE in values, "the resume registration did not survive the restart: %r" % values)
    for name in values:
        r.delete_run_once(name)
    program, tail = split_command(values[RESUME_VALUE])
    check(tail == " --resume", "resume command line: %r" % values[RESUME_VALUE])
    output = os.path.join(rt.work, "resumed-launcher.out")
    run = LauncherRun(rt, rt.wine.start([program, "--resume"], output), output, time.monotonic())

    window = r.setup_window()
    texts = [c["text"] for c in window["controls"]]
    check(RESUMED_TEXT in texts and state_text(True, False, True) in texts, "resumed window: %r" % texts)
    check(button(window, GO_ON)["enabled"], "start is disabled after the restart")
    check(not os.path.exists(r.work_file("restart-required.json")), "the stale restart marker stayed")

    rt.click(window, GO_ON)
    installer = rt.wait_for_window(lambda w: w["text"] == "Brivanta-installatie", 90, "print app installer")
    r.wait_for_status(PRINT_APP_TEXT, 10)
    rt.click(installer, "Installeren / bijwerken")
    rt.wait_until(lambda: "Geinstalleerd" in [c["text"] for w in rt.windows() if w["hwnd"] == installer["hwnd"]
                                              for c in w["controls"]], 30, "the print app install")
    rt.close(installer)
    window = r.wait_for_status(DONE_TEXT)
    check(state_text(True, True, True) in [c["text"] for c in window["controls"]], "state when done")
    check(button(window, GO_ON)["enabled"], "start is disabled when done")

    # Edge's package and the print app come from the cache; only the feed is fetched anew.
    check_downloads(r, "/MicrosoftEdgeEnterpriseX64.msi", 1)
    check_downloads(r, "/Brivanta-Afdrukapp-Live-1.2.3.exe", 1)
    check_downloads(r, "/updates.json", 2)
    check([name for name, _ in r.calls_made()][3:] == ["brivanta"], "stand-in starts: %r" % r.calls_made())
    edge = r"C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe"
    check(os.path.isfile(rt.wine.unix_path(edge)), "the Edge package did not install msedge.exe")
    check(os.path.getsize(r.work_file("edge-install.log")) > 0, "Windows Installer wrote no log")

    link = r.shortcut(os.path.join(r.desktop, "Brivanta Printen Live.lnk"))
    check(link.get("Local path", "").lower() == edge.lower(), "shortcut target: %r" % link)
    check(link.get("Command line arguments") == '--app="https://print.brivanta.test/app/tavrik_print/"',
          "shortcut arguments: %r" % link)
    check(link.get("Description") == "Brivanta printpagina \u00b7 Live", "shortcut description: %r" % link)
    r.close_setup(run, window)


@road_case("road: the work root and the registry are left as a completed setup leaves them",
           needs="resumed press")
def completed_state(r, rt):
    names = sorted(os.listdir(rt.work_root))
    check(names == ["Brivanta-Ruzuvezovozur-Setup.exe", "cache", "edge-install.log", "progress.json",
                    "result.json", "setup.log", "updates.json"], "work root: %r" % names)
    check(os.listdir(r.work_file("cache")) == [], "the cache was not emptied")
    log = r.read_log()
    check(any(line.endswith(" edge: Windows-code 0") for line in log), "no Edge code line in setup.log")
    check(log[-1].endswith(" " + DONE_TEXT), "setup.log ends with %r" % log[-1])
    check(r.run_once() == {}, "RunOnce still holds %r" % r.run_once())

    walked = time.monotonic() - r.figures["road_started"]
    prefix = r.figures["prefix"]
    waiting = prefix + r.figures["sessions"]
    print("road: %.0f s from the first start to the completed setup, %.0f s with the prefix; waiting for "
          "Wine (prefix %.0f s + sessions %.0f s): %.0f%%; stand-ins and launchers built in %.0f s"
          % (walked, walked + prefix, prefix, r.figures["sessions"], 100 * waiting / (walked + prefix),
             r.figures["build"]))
    r.suite.figures["road"] = dict(r.figures, walked=walked)
    r.stop()
