#!/usr/bin/env python3
"""The applications a desktop menu shows, as python3-xdg reads desktop files.

Usage: desktop_apps.py OUT PATH DIR...
Walks each DIR (an "applications" folder) in order; a desktop file's ID is its
path below DIR with "-" for "/", and the first file of an ID decides for it.
Shown: Type=Application, neither NoDisplay nor Hidden, TryExec (when given)
and the Exec line's program found on PATH, and a file name without one of the
words that name no application. Writes [[program file name, Name]...] as
JSON to OUT, the program's file name lower-cased after its links are followed.
"""
import json
import os
import shlex
import shutil
import sys

from xdg.DesktopEntry import DesktopEntry

SKIP = ["uninstall", "unins", "remove", "repair", "website", "help", "readme", "documentation", "license",
        "release notes"]


def main():
    out, path, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    seen, apps = set(), []
    for top in dirs:
        for folder, _, files in os.walk(top):
            for name in files:
                if not name.endswith(".desktop"):
                    continue
                if any(word in name[:-len(".desktop")].lower() for word in SKIP):
                    continue
                file = os.path.join(folder, name)
                desktop_id = os.path.relpath(file, top).replace("/", "-")
                if desktop_id in seen:
                    continue
                seen.add(desktop_id)
                try:
                    entry = DesktopEntry(file)
                except Exception:
                    continue
                if entry.getType() != "Application" or entry.getNoDisplay() or entry.getHidden():
                    continue
                if entry.getTryExec() and not shutil.which(entry.getTryExec(), path=path):
                    continue
                words = shlex.split(entry.getExec())
                program = shutil.which(words[0], path=path) if words else None
                if not program:
                    continue
                apps.append([os.path.basename(os.path.realpath(program)).lower(), entry.getName()])
    with open(out, "w", encoding="utf-8") as f:
        json.dump(apps, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
