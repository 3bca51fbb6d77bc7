#!/usr/bin/env python3
"""The one reader and writer of the setup script's catalog: the single JSON line between
"$Config = @'" and "'@" in setup-script/Installeren.ps1. The build, the deployment kit and the tests
all go through this file, so there is one idea of where the line is and how it is written.

  catalog_line.py get SCRIPT [KEY ...]   the catalog as JSON; with keys, the value under them
                                         (a text printed bare, anything else as JSON)
  catalog_line.py put SCRIPT OUT [JSON]  OUT = SCRIPT with the catalog line replaced by JSON (a file
                                         name, or standard input when absent); every other byte stays

From Python: read(path) -> dict, write(source, target, catalog).
"""
import json
import os
import sys

OPENING = b"$Config = @'"
CLOSING = b"'@"


class CatalogError(ValueError):
    pass


def _span(data, name):
    """(start, end) of the catalog line's bytes, without its line end."""
    lines = data.split(b"\n")
    at = [i for i, line in enumerate(lines) if line.rstrip(b"\r") == OPENING]
    if len(at) != 1:
        raise CatalogError("%s: expected exactly one catalog (a line \"$Config = @'\"), found %d" % (name, len(at)))
    index = at[0]
    if index + 2 >= len(lines) or not lines[index + 2].startswith(CLOSING):
        raise CatalogError("%s: the catalog must be one line between \"$Config = @'\" and \"'@\"" % name)
    start = sum(len(line) + 1 for line in lines[:index + 1])
    return start, start + len(lines[index + 1].rstrip(b"\r"))


def parse(data, name="script"):
    start, end = _span(data, name)
    try:
        return json.loads(data[start:end].decode("utf-8"))
    except ValueError as error:
        raise CatalogError("%s: the catalog line is not JSON: %s" % (name, error)) from None


def read(path):
    with open(path, "rb") as source:
        return parse(source.read(), path)


def render(catalog):
    # Compact and ASCII only (other characters as \\u escapes): what Windows PowerShell reads back alike
    # in any code page, and the form the tracked line has.
    return json.dumps(catalog, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def write(source, target, catalog):
    """target = source's bytes with only the catalog line replaced; written beside and renamed into place."""
    with open(source, "rb") as stream:
        data = stream.read()
    start, end = _span(data, source)
    partial = target + ".writing"
    with open(partial, "wb") as out:
        out.write(data[:start] + render(catalog) + data[end:])
    os.replace(partial, target)


def main(argv):
    try:
        if len(argv) >= 2 and argv[0] == "get":
            value = read(argv[1])
            for key in argv[2:]:
                if not isinstance(value, dict) or key not in value:
                    raise CatalogError("%s: the catalog has no %s" % (argv[1], ".".join(argv[2:])))
                value = value[key]
            print(value if isinstance(value, str) else json.dumps(value, separators=(",", ":")))
            return 0
        if len(argv) in (3, 4) and argv[0] == "put":
            text = open(argv[3], "rb").read() if len(argv) == 4 else sys.stdin.buffer.read()
            write(argv[1], argv[2], json.loads(text.decode("utf-8")))
            return 0
    except (CatalogError, OSError, ValueError) as error:
        print("catalog: %s" % error, file=sys.stderr)
        return 1
    print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
