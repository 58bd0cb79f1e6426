#!/usr/bin/env python3
"""Builds small Windows executables with mingw-w64 and windres for the tests of
the executable reader: one with an icon and a version resource, one whose
FileDescription is blank, one without resources. Writes them, and the icon's
32x32 pixels as raw RGBA (icon32.rgba), into the folder given.

The tests read the copies committed in tests/fixtures/pe/, so that a test run
does not need mingw-w64. To make them again (mingw-w64 installed):
    python3 tests/delivery/pe/build_pe_fixtures.py tests/fixtures/pe
"""
import os
import struct
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def pixels(size):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            a = 128 if (x + y) % 5 == 0 else 255
            row.append((x * 8 % 256, y * 8 % 256, (x + y) * 4 % 256, a))
        rows.append(row)
    return rows


def dib(size):
    """BITMAPINFOHEADER, BGRA rows bottom-up, an empty AND mask."""
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    return header + body + bytes(mask_stride * size)


images = [dib(16), dib(32)]
ico = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in zip((16, 32), images):
    ico += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
ico += b"".join(images)
with open(os.path.join(out, "app.ico"), "wb") as f:
    f.write(ico)
with open(os.path.join(out, "icon32.rgba"), "wb") as f:
    f.write(bytes(c for row in pixels(32) for px in row for c in px))

VERSION = """1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 1,2,3,4
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Example Company"
      VALUE "FileDescription", "{description}"
      VALUE "ProductName", "{product}"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
"""

programs = {
    "editor": 'IDI_APP ICON "app.ico"\n' + VERSION.format(description="My Editor - Professional Edition",
                                                          product="My Editor Suite"),
    "product": VERSION.format(description="   ", product="Product Only"),
    "plain": None,
}
with open(os.path.join(out, "main.c"), "w") as f:
    f.write("int main(void) { return 0; }\n")
for name, rc in programs.items():
    objects = []
    if rc is not None:
        with open(os.path.join(out, name + ".rc"), "w") as f:
            f.write(rc)
        subprocess.run(["x86_64-w64-mingw32-windres", name + ".rc", "-O", "coff", "-o", name + "_res.o"],
                       cwd=out, check=True)
        objects.append(name + "_res.o")
    subprocess.run(["x86_64-w64-mingw32-gcc", "-s", "-o", name + ".exe", "main.c"] + objects, cwd=out, check=True)

# Only the executables and the reference pixels are kept.
for name in os.listdir(out):
    if not (name.endswith(".exe") or name == "icon32.rgba"):
        os.remove(os.path.join(out, name))
