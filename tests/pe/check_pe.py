#!/usr/bin/env python3
"""Checks the image of the shipped launcher: header, stack, imports, resources and the embedded
script.

Usage: check_pe.py --exe EXE --script Installeren.ps1 --counts FILE
Prints one line per check and writes "passed failed" into FILE.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import pefile

RT_VERSION = 16
RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}

HERE = os.path.dirname(os.path.abspath(__file__))
VERSION_HEADER_SCRIPT = os.path.join(HERE, "..", "..", "launcher", "cmake", "catalog-label.cmake")
CATALOG_TOOL = os.path.join(HERE, "..", "..", "tooling", "catalog_line.py")
VERSION_LINE = re.compile(rb"^\$SetupVersion = '(\d+)\.(\d+)\.(\d+)'\r?$", re.M)


class Failed(Exception):
    pass


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failed("%s: %r, expected %r" % (what, actual, expected))


def resource_types(pe):
    return {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}


def resource_bytes(pe, type_id):
    """The data of the single resource of `type_id`, after checking that it is id 1, one language."""
    entry = resource_types(pe)[type_id]
    expect_equal([e.id for e in entry.directory.entries], [1], "ids of resource type %d" % type_id)
    languages = entry.directory.entries[0].directory.entries
    expect_equal(len(languages), 1, "languages of resource type %d" % type_id)
    data = languages[0].data.struct
    return pe.get_data(data.OffsetToData, data.Size)


def check_header(pe, script):
    expect_equal(pe.FILE_HEADER.Machine, 0x14C, "machine (i386)")
    expect_equal(pe.OPTIONAL_HEADER.Magic, 0x10B, "optional header magic (PE32)")
    expect_equal(pe.OPTIONAL_HEADER.Subsystem, 2, "subsystem (Windows GUI)")


def check_stack(pe, script):
    expect_equal(pe.OPTIONAL_HEADER.SizeOfStackReserve, 16 * 1024 * 1024, "stack reserve")
    expect_equal(pe.OPTIONAL_HEADER.SizeOfStackCommit, 4096, "stack commit")


def check_no_time_stamp(pe, script):
    expect_equal(pe.FILE_HEADER.TimeDateStamp, 0, "link time stamp")


def check_imports(pe, script):
    dlls = {entry.dll.decode("ascii").lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    if not dlls <= SYSTEM_DLLS:
        raise Failed("imports DLLs that Windows does not provide: %s" % sorted(dlls - SYSTEM_DLLS))


def check_resource_types(pe, script):
    expect_equal(sorted(resource_types(pe)), [RT_VERSION, RT_MANIFEST], "resource types")


def check_manifest(pe, script):
    root = ElementTree.fromstring(resource_bytes(pe, RT_MANIFEST))
    expect_equal(root.tag, ASM_V1 + "assembly", "manifest root")
    expect_equal(root.get("manifestVersion"), "1.0", "manifest version")
    identity = root.find(ASM_V1 + "assemblyIdentity")
    expect_equal(dict(identity.attrib), {"name": "Brivanta.Ruzuvezovozur.Setup", "version": "1.0.0.0",
                                         "processorArchitecture": "*", "type": "win32"},
                 "assembly identity")
    expect_equal(root.find(ASM_V1 + "description").text, "Brivanta Ruzuvezovozur installeren",
                 "description")
    levels = root.findall(".//%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                          % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
    expect_equal([dict(level.attrib) for level in levels], [{"level": "asInvoker", "uiAccess": "false"}],
                 "requested execution level")
    systems = root.findall(".//%scompatibility/%sapplication/%ssupportedOS"
                           % (COMPATIBILITY, COMPATIBILITY, COMPATIBILITY))
    expect_equal([s.get("Id") for s in systems], [WINDOWS_10_AND_11], "supported OS entries")


def script_version(script):
    """The setup's version, (A, B, C) from the script's one line "$SetupVersion = 'A.B.C'"."""
    found = VERSION_LINE.findall(script)
    if len(found) != 1:
        raise Failed("expected one line \"$SetupVersion = 'A.B.C'\" in the script, found %d" % len(found))
    return tuple(int(number) for number in found[0])


def check_version_strings(pe, script):
    resource_bytes(pe, RT_VERSION)  # one version resource, id 1
    tables = []
    translations = []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables.extend(info.StringTable)
        elif info.Key == b"VarFileInfo":
            translations.extend(var.entry for var in info.Var)
    expect_equal([t.LangID for t in tables], [b"040904b0"], "string tables")
    strings = {k.decode("utf-8"): v.decode("utf-8") for k, v in tables[0].entries.items()}
    version = "%d.%d.%d" % script_version(script)
    expect_equal(strings, {
        "CompanyName": "Brivanta",
        "FileDescription": "Brivanta Ruzuvezovozur installeren Live",
        "FileVersion": version,
        "ProductName": "Brivanta Ruzuvezovozur Setup",
        "ProductVersion": version,
    }, "version strings")
    expect_equal(translations, [{b"Translation": "0x0409 0x04b0"}], "translation")


def check_fixed_version(pe, script):
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = script_version(script)
    version = ((major << 16) | minor, patch << 16)
    expect_equal((fixed.FileVersionMS, fixed.FileVersionLS), version, "fixed file version")
    expect_equal((fixed.ProductVersionMS, fixed.ProductVersionLS), version, "fixed product version")
    expect_equal(fixed.FileType, 1, "file type (application)")


def check_version_from_script(pe, script):
    # The image shows one version; this shows the build takes it from the script, not from a copy.
    changed, count = VERSION_LINE.subn(b"$SetupVersion = '2.34.567'", script)
    expect_equal(count, 1, "version lines in the script")
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "Installeren.ps1"), "wb") as out:
            out.write(changed)
        made = subprocess.run(["cmake", "-DINPUT=" + os.path.join(work, "Installeren.ps1"),
                               "-DOUTPUT=" + os.path.join(work, "version_label.h"), "-DPYTHON=" + sys.executable,
                               "-DCATALOG_TOOL=" + CATALOG_TOOL, "-P", VERSION_HEADER_SCRIPT],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        expect_equal(made.returncode, 0, "the version header's generation (%s)" % made.stdout.decode(errors="replace"))
        with open(os.path.join(work, "version_label.h")) as header:
            lines = [line for line in header.read().splitlines() if "LAUNCHER_VERSION" in line]
    expect_equal(lines, ["#define LAUNCHER_VERSION 2,34,567,0", '#define LAUNCHER_VERSION_TEXT "2.34.567"'],
                 "the version header of a script at 2.34.567")


def check_embedded_script(pe, script):
    if bytes(pe.__data__).find(script) < 0:
        raise Failed("the exact bytes of Installeren.ps1 (%d) are not in the image" % len(script))


CHECKS = [
    ("is a 32-bit x86 image for the Windows GUI subsystem", check_header),
    ("reserves 16 MiB of stack and commits 4 KiB", check_stack),
    ("carries no link time stamp", check_no_time_stamp),
    ("imports only kernel32, user32 and the C runtime, no mingw DLL", check_imports),
    ("holds only a manifest and a version resource", check_resource_types),
    ("has the application manifest with every listed value", check_manifest),
    ("has the version strings, the script's version among them, in one 040904b0 table", check_version_strings),
    ("has the script's version as fixed file and product version for an application", check_fixed_version),
    ("takes its version from the script it embeds at build time", check_version_from_script),
    ("carries the setup script byte for byte", check_embedded_script),
]


def main():
    parser = argparse.ArgumentParser()
    for name in ("--exe", "--script", "--counts"):
        parser.add_argument(name, required=True)
    options = parser.parse_args()

    pe = pefile.PE(options.exe)
    script = open(options.script, "rb").read()
    passed = failed = 0
    for name, check in CHECKS:
        try:
            check(pe, script)
            passed += 1
            print("ok    " + name)
        except (Failed, AttributeError, KeyError, IndexError, ElementTree.ParseError) as error:
            failed += 1
            print("FAIL  %s\n      %s" % (name, error))
    with open(options.counts, "w") as out:
        out.write("%d %d\n" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
