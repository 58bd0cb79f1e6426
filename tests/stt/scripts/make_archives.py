#!/usr/bin/env python3
"""Writes the archives the unpacking tests read.

make_archives.py zipfile <out.zip>       a zip by Python's zipfile: backslash names, "./x"
make_archives.py zstd <out.zip>          a zip whose members are zstd-compressed (method 93)
make_archives.py hostile <dir> <canary>  hostile tar.bz2 and zip archives aiming at <canary>
"""
import io
import os
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib


def python_zip(out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("root\\bin\\server.exe", b"program")
        z.writestr("root\\lib\\", b"")
        z.writestr("./root/readme.txt", b"read me")


def zstd_zip(out):
    entries = [("root/bin/server", b"zstd program\n" * 50), ("root/lib/libx.so", b"library")]
    body, central = b"", b""
    for name, data in entries:
        comp = subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
        crc = zlib.crc32(data) & 0xFFFFFFFF
        n = name.encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, 0, crc, len(comp), len(data), len(n), 0) + n + comp
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 93, 0, 0, crc, len(comp), len(data),
                               len(n), 0, 0, 0, 0, 0, offset) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + end)


def add_file(t, name, data=b"pwned", mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    t.addfile(info, io.BytesIO(data))


def add_link(t, name, target, kind):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    t.addfile(info)


def hostile(out_dir, canary):
    def tar(name, build):
        with tarfile.open(os.path.join(out_dir, name + ".tar.bz2"), "w:bz2", format=tarfile.GNU_FORMAT) as t:
            build(t)

    tar("dotdot", lambda t: add_file(t, "../canary/x"))
    tar("absolute", lambda t: add_file(t, os.path.join(canary, "abs")))
    tar("inner_dotdot", lambda t: add_file(t, "a/../../canary/y"))

    def link_then_file(t):
        add_link(t, "out", canary, tarfile.SYMTYPE)
        add_link(t, "rel", "../canary", tarfile.SYMTYPE)
        add_file(t, "out/through")
        add_file(t, "rel/through")
    tar("symlink_out", link_then_file)

    def hardlink_out(t):
        add_link(t, "hard", "../canary/kept", tarfile.LNKTYPE)
        add_link(t, "hard2", os.path.join(canary, "kept"), tarfile.LNKTYPE)
    tar("hardlink_out", hardlink_out)

    def fifo(t):
        info = tarfile.TarInfo("pipe")
        info.type = tarfile.FIFOTYPE
        t.addfile(info)
        dev = tarfile.TarInfo("dev")
        dev.type = tarfile.CHRTYPE
        dev.devmajor, dev.devminor = 1, 3
        t.addfile(dev)
    tar("fifo", fifo)
    tar("setuid", lambda t: add_file(t, "suid", b"#!/bin/sh\n", 0o6755 | 0o1000))

    # A header claiming 8 GiB followed by a few bytes only.
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as t:
        add_file(t, "big", b"x" * 1024)
    data = bytearray(raw.getvalue()[:512 + 1024])
    info = tarfile.TarInfo("big")
    info.size = 8 << 30
    data[:512] = info.tobuf(format=tarfile.GNU_FORMAT)[:512]
    import bz2
    with open(os.path.join(out_dir, "truncated.tar.bz2"), "wb") as f:
        f.write(bz2.compress(bytes(data)))

    with zipfile.ZipFile(os.path.join(out_dir, "hostile.zip"), "w") as z:
        for name in ["../canary/x", "..\\canary\\y", "/abs", os.path.join(canary, "abs2"), "C:\\canary\\z",
                     "a/../../canary/w", "ok/kept.txt"]:
            z.writestr(name, b"pwned" if not name.startswith("ok") else b"fine")


if __name__ == "__main__":
    {"zipfile": python_zip, "zstd": zstd_zip, "hostile": hostile}[sys.argv[1]](*sys.argv[2:])
