#!/usr/bin/env python3
"""Checks the image of the shipped launcher: header, stack, imports, resources and the embedded
script.

Usage: check_pe.py --exe EXE --script Installeren.ps1 --counts FILE
Prints one line per check and writes "passed failed" into FILE.
"""
import argparse
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_VERSION = 16
RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}

VERSION_STRINGS = {
    "CompanyName": "Brivanta",
    "FileDescription": "Brivanta Ruzuvezovozur installeren Live",
    "FileVersion": "1.0.1",
    "ProductName": "Brivanta Ruzuvezovozur Setup",
    "ProductVersion": "1.0.1",
}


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
    expect_equal(strings, VERSION_STRINGS, "version strings")
    expect_equal(translations, [{b"Translation": "0x0409 0x04b0"}], "translation")


def check_fixed_version(pe, script):
    fixed = pe.VS_FIXEDFILEINFO[0]
    version_1_0_1_0 = (0x00010000, 0x00010000)
    expect_equal((fixed.FileVersionMS, fixed.FileVersionLS), version_1_0_1_0, "fixed file version")
    expect_equal((fixed.ProductVersionMS, fixed.ProductVersionLS), version_1_0_1_0,
                 "fixed product version")
    expect_equal(fixed.FileType, 1, "file type (application)")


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
    ("has the version strings in one 040904b0 table", check_version_strings),
    ("has fixed file and product version 1.0.1.0 for an application", check_fixed_version),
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
