#!/usr/bin/env python3
"""Writes what a deployment writes for the road: a copy of the setup script whose only difference is
the catalog line, naming the test server and the stand-ins' digests and sizes, and the server's web
root with the installers under the catalog's addresses and the app update feed.

Usage: catalog.py SCRIPT OUT_SCRIPT WWW STANDINS [--anydesk FILE] [--net48 FILE]
"""
import argparse
import hashlib
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tooling"))
import app_server  # noqa: E402
import catalog_line  # noqa: E402

ORIGIN = "https://print.brivanta.test"
VENDOR = "https://download.test.microsoft.com"
APP = app_server.APP_PATH
PRINT_APP = "Brivanta-Afdrukapp-Live-1.2.3.exe"


def describe(path):
    data = open(path, "rb").read()
    return hashlib.sha256(data).hexdigest(), len(data)


def place(www, url, source):
    """Serves source at url's path; returns the record fields of that file."""
    path = url.split("/", 3)[3]
    target = os.path.join(www, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    digest, size = describe(source)
    return {"url": url, "sha256": digest, "bytes": size}


def guid(digest):
    # A download service's folder per build: derived from the file, so two builds never share a path.
    return "-".join((digest[0:8], digest[8:12], digest[12:16], digest[16:20], digest[20:32]))


def road_catalog(catalog, www, standins, anydesk, net48):
    catalog["origin"] = ORIGIN
    packages = catalog["packages"]
    digest, _ = describe(anydesk)
    packages["anydesk"].update(place(www, app_server.anydesk_url(ORIGIN, digest), anydesk))
    digest, _ = describe(net48)
    url = VENDOR + "/download/pr/" + guid(digest) + "/NDP48-x86-x64-AllOS-ENU.exe"
    packages["net48"].update(place(www, url, net48))
    edge = os.path.join(standins, "MicrosoftEdgeEnterpriseX64.msi")
    digest, _ = describe(edge)
    for arch in ("x86", "x64"):
        name = packages["edge"][arch]["file"]
        url = VENDOR + "/filestreamingservice/files/" + guid(digest) + "/" + name
        packages["edge"][arch].update(place(www, url, edge))
    app = place(www, ORIGIN + APP + PRINT_APP, os.path.join(standins, PRINT_APP))
    app_server.write_feed(os.path.join(www, APP.strip("/"), "updates.json"), ORIGIN, PRINT_APP, app["sha256"], app["bytes"])
    return catalog


def write_road_script(script, out, www, standins, anydesk=None, net48=None):
    """Copies script to out with the road's catalog line and fills the web root www."""
    anydesk = anydesk or os.path.join(standins, "AnyDesk_Orvella.exe")
    net48 = net48 or os.path.join(standins, "NDP48-x86-x64-AllOS-ENU.exe")
    catalog = road_catalog(catalog_line.read(script), www, standins, anydesk, net48)
    catalog_line.write(script, out, catalog)
    return catalog


def main():
    parser = argparse.ArgumentParser()
    for name in ("script", "out", "www", "standins"):
        parser.add_argument(name)
    parser.add_argument("--anydesk")
    parser.add_argument("--net48")
    args = parser.parse_args()
    write_road_script(args.script, args.out, args.www, args.standins, args.anydesk, args.net48)


if __name__ == "__main__":
    main()
