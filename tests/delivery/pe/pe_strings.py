#!/usr/bin/env python3
"""Prints the version strings of an executable, as pefile reads them, as JSON."""
import json
import sys

import pefile

pe = pefile.PE(sys.argv[1])
strings = {}
for entry in getattr(pe, "FileInfo", []):
    for info in entry if isinstance(entry, list) else [entry]:
        if getattr(info, "Key", b"") != b"StringFileInfo":
            continue
        for table in info.StringTable:
            for key, value in table.entries.items():
                strings.setdefault(key.decode("utf-8"), value.decode("utf-8"))
print(json.dumps(strings))
