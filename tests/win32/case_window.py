"""The setup window through the real chain: launcher, Windows PowerShell's path, the real script,
real Windows Forms; read through the window reader."""
import json
import os
import shutil
import time

from harness import TITLE, box_text, case, check, control, state_text, texts

HEADING = "Ruzuvezovozur inrichten"
INFO = ("Eerst AnyDesk voor ondersteuning. Daarna kun je op afstand verder met .NET Framework 4.8, "
        "Edge en de Brivanta-afdrukapp. Aanwezige onderdelen worden overgeslagen. Internet en zo "
        "nodig beheerdersrechten zijn nodig.")
SUPPORT = "AnyDesk Orvella installeren voor ondersteuning"
SHORTCUT = "Snelkoppeling naar de printpagina op het bureaublad"
READY = "Kies Computer inrichten om te beginnen."
START = "Computer inrichten"
RESUMED = "Herstart voltooid. Kies Verdergaan om de installatie af te ronden."
CONTINUE = "Verdergaan"
RESTART_FIRST = "Windows moet eerst herstarten. Daarna kun je deze installatie afmaken."
ALREADY_OPEN = "Er staat al een printcomputerinstallatie open."
INVALID_CHOICES = "De opgeslagen installatiekeuzes zijn ongeldig: "
UNFINISHED = ("De installatie is niet afgerond. Open het bestand opnieuw. Het logboek staat in uw "
              "lokale AppData-map onder BrivantaVidodezazazuzSetup.")
LAUNCHER_CAPTION = "Brivanta Ruzuvezovozur installeren"


def open_setup_window(rt, args=(), shot=None):
    """Starts the launcher and waits for the setup window; returns (run, window)."""
    run = rt.launch(args)
    window = rt.wait_for_window(lambda w: w["text"] == TITLE, timeout=90, what="setup window")
    rt.figures.setdefault("window_seconds", []).append(time.monotonic() - run.started)
    if shot:
        rt.screenshot(shot)
    return run, window


def close_and_expect_clean_end(rt, run, window):
    rt.close(window)
    code = run.wait(60)
    check(code == 0, "the launcher ended with %d after the window was closed, expected 0" % code)
    check(rt.leftovers() == [], "script folders left in the temporary folder: %r" % rt.leftovers())


def write_work_file(rt, name, record):
    os.makedirs(rt.work_root, exist_ok=True)
    with open(os.path.join(rt.work_root, name), "w", encoding="utf-8-sig") as f:
        f.write(json.dumps(record))


def message_box(rt, caption, timeout=60):
    return rt.wait_for_window(lambda w: w["text"] == caption and w["class"] == "#32770",
                              timeout=timeout, what="message box %r" % caption)


def press_ok_and_wait_gone(rt, box):
    rt.click(box, "OK")
    rt.wait_until(lambda: rt.window_gone(box), 30, "closing the box %r" % box["text"])


@case("first start on an empty computer: the whole window as built, and a clean end on close")
def first_start(rt):
    run, window = open_setup_window(rt, shot="01-first-start")
    rt.figures.setdefault("window_visible", []).append(rt.figures["window_seconds"][-1])
    rt.screenshot_window(window, "first-start-window")
    check(window["client"] == [660, 460], "client area %r, expected 660 x 460" % window["client"])
    labels = texts(window, "Static")
    check(labels == [HEADING, INFO, state_text(False, False, False), READY],
          "labels, top to bottom:\n%s" % "\n".join(repr(t) for t in labels))
    for text in (SUPPORT, SHORTCUT):
        box = control(window, text)
        check(box.get("checked") is True, "%r is not ticked: %r" % (text, box))
    button = control(window, START, kind="Button")
    check(button["enabled"], "the start button is disabled")
    # Top to bottom in the order of building: heading, text, state, both boxes, status, button.
    tops = [c["rect"][1] for c in window["controls"][1:]]
    check(tops == sorted(tops), "controls out of order: %r" % tops)
    close_and_expect_clean_end(rt, run, window)
    check(os.path.isdir(os.path.join(rt.work_root, "cache")), "no work root with its cache folder")


@case("components present in the prefix: .NET release in the 32-bit registry view, Edge in "
      "Program Files (x86); an AnyDesk folder and service with another build does not count")
def components_present(rt):
    net_key = r"HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full"
    program_files_x86 = os.path.join(rt.drive_c, "Program Files (x86)")
    edge = os.path.join(program_files_x86, "Microsoft", "Edge", "Application", "msedge.exe")
    anydesk = os.path.join(program_files_x86, "AnyDesk-Orvella")
    service_path = r'"C:\Program Files (x86)\AnyDesk-Orvella\AnyDesk.exe" --service'
    try:
        check(rt.registry("add", net_key, "/v", "Release", "/t", "REG_DWORD", "/d", "528040",
                          "/reg:32", "/f") == 0, "reg add of the .NET release failed")
        os.makedirs(os.path.dirname(edge))
        with open(edge, "wb") as f:
            f.write(b"MZ edge stand-in")
        os.makedirs(anydesk)
        # Any build but the catalog's: detection must check the file, not only the folder.
        shutil.copyfile(rt.launcher_exe, os.path.join(anydesk, "AnyDesk.exe"))
        code, output = rt.wine.run(["sc", "create", "AnyDeskOrvella", "binPath=", service_path], 60)
        check(code == 0, "sc create failed (%d): %r" % (code, output[-200:]))

        run, window = open_setup_window(rt, shot="02-components-present")
        state = control(window, starts_with=".NET 4.8")["text"]
        check(state == state_text(True, True, False), "state text %r" % state)
        close_and_expect_clean_end(rt, run, window)
    finally:
        rt.registry("delete", net_key, "/reg:32", "/f")
        rt.wine.run(["sc", "delete", "AnyDeskOrvella"], 60)
        shutil.rmtree(os.path.join(program_files_x86, "Microsoft"), ignore_errors=True)
        shutil.rmtree(anydesk, ignore_errors=True)


@case("--resume with saved choices: the resume status and button, the saved AnyDesk choice unticked")
def resume(rt):
    write_work_file(rt, "preferences.json", {"schema": 1, "IncludeAnyDesk": False,
                                             "CreateShortcut": True, "SupportReady": False})
    run, window = open_setup_window(rt, ["--resume"], shot="03-resume")
    check(control(window, starts_with="Herstart")["text"] == RESUMED, "resume status missing")
    button = control(window, CONTINUE, kind="Button")
    check(button["enabled"], "the start button is disabled")
    check(control(window, SUPPORT).get("checked") is False, "the AnyDesk choice is ticked")
    check(control(window, SHORTCUT).get("checked") is True, "the shortcut choice is not ticked")
    close_and_expect_clean_end(rt, run, window)


@case("a damaged preferences.json: the warning box with the file's path, then the launcher's box, exit 1")
def damaged_preferences(rt):
    write_work_file(rt, "preferences.json", {"schema": 1, "IncludeAnyDesk": True,
                                             "CreateShortcut": True, "SupportReady": "true"})
    run = rt.launch()
    box = message_box(rt, "Brivanta installatie", timeout=90)
    rt.screenshot("04-damaged-preferences")
    path = rt.windows_path(os.path.join(rt.work_root, "preferences.json"))
    check(box_text(box) == [INVALID_CHOICES + path], "warning box text %r" % box_text(box))
    check(not any(w["text"] == TITLE for w in rt.last_listing), "the setup window was shown")
    press_ok_and_wait_gone(rt, box)

    final = message_box(rt, LAUNCHER_CAPTION)
    rt.screenshot("05-launcher-final-box")
    check(box_text(final) == [UNFINISHED], "launcher box text %r" % box_text(final))
    press_ok_and_wait_gone(rt, final)
    code = run.wait(30)
    check(code == 1, "launcher exit code %d, expected 1" % code)
    check(rt.leftovers() == [], "script folders left behind: %r" % rt.leftovers())


@case("a second start while the window is open: the single-instance box, and the first window stays")
def second_start(rt):
    first, window = open_setup_window(rt)
    second = rt.launch()
    box = message_box(rt, "Brivanta", timeout=90)
    rt.screenshot("06-second-start")
    check(box_text(box) == [ALREADY_OPEN], "box text %r" % box_text(box))
    press_ok_and_wait_gone(rt, box)
    final = message_box(rt, LAUNCHER_CAPTION)
    check(box_text(final) == [UNFINISHED], "launcher box text %r" % box_text(final))
    press_ok_and_wait_gone(rt, final)
    code = second.wait(30)
    check(code == 1, "the second launcher ended with %d, expected 1" % code)
    still = [w for w in rt.windows() if w["hwnd"] == window["hwnd"]]
    check(still and still[0]["enabled"] and first.running(), "the first window did not stay")
    close_and_expect_clean_end(rt, first, window)


@case("a pending restart (restart-required.json with the current boot marker): start disabled, restart text")
def pending_restart(rt):
    write_work_file(rt, "restart-required.json", {"boot": current_boot_marker(rt)})
    run, window = open_setup_window(rt, shot="07-pending-restart")
    button = control(window, START, kind="Button")
    check(not button["enabled"], "the start button is enabled")
    check(control(window, starts_with="Windows moet")["text"] == RESTART_FIRST, "restart text missing")
    check(control(window, SUPPORT)["enabled"], "the choices were disabled too")
    close_and_expect_clean_end(rt, run, window)
    check(os.path.isfile(os.path.join(rt.work_root, "restart-required.json")),
          "the marker of a pending restart was deleted")


def current_boot_marker(rt):
    """The script's own Get-BootMarker, run in the prefix."""
    folder = rt.scratch("boot-marker")
    answer = os.path.join(folder, "marker.txt")
    code, output = rt.powershell(os.path.join(os.path.dirname(__file__), "BootMarker.ps1"), [
        "-ScriptPath", rt.windows_path(rt.script_path), "-Answer", rt.windows_path(answer)])
    check(code == 0 and os.path.isfile(answer), "Get-BootMarker failed (%d): %s" % (code, output[-300:]))
    marker = open(answer).read()
    check(marker.isdigit() and len(marker) == 18, "boot marker %r" % marker)
    return marker
