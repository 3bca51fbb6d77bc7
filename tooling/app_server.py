#!/usr/bin/env python3
"""What the app server serves for a release, written in one place for the deployment kit and the test
road: the address of the AnyDesk build (named by its digest, so an exe already handed out keeps its
file) and the print app's update feed.

Usage:
  app_server.py anydesk-url ORIGIN SHA256             prints the AnyDesk build's address
  app_server.py feed ORIGIN FILE SHA256 BYTES OUT     writes the update feed to OUT
"""
import json
import sys

APP_PATH = "/app/tavrik_print/"


def anydesk_url(origin, sha256):
    return origin + APP_PATH + "AnyDesk-Orvella-" + sha256[:16] + ".exe"


def feed_text(origin, file, sha256, size):
    feed = {"schema": 1, "origin": origin, "file": file, "sha256": sha256, "bytes": size}
    return json.dumps(feed, indent=2) + "\n"


def write_feed(path, origin, file, sha256, size):
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(feed_text(origin, file, sha256, size))


def main(argv):
    if len(argv) == 3 and argv[0] == "anydesk-url":
        print(anydesk_url(argv[1], argv[2]))
    elif len(argv) == 6 and argv[0] == "feed":
        write_feed(argv[5], argv[1], argv[2], argv[3], int(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
