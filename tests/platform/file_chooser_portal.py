#!/usr/bin/env python3
"""The desktop portal's file chooser on a session bus, for tests.

Usage: file_chooser_portal.py ADDRESS DIR RESPONSE [URI...]
Owns org.freedesktop.portal.Desktop on the bus at ADDRESS, writes DIR/ready
once it does, and answers every SaveFile and OpenFile with a handle and then
the Response signal RESPONSE with the URIs, after writing the method, title and
options of the call to DIR/request.json; with RESPONSE "impostor" another connection first answers
with a path of its own, then the portal answers 1 (cancelled).
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.portal.FileChooser"


def write(path, text):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.rename(path + ".part", path)


def plain(value):
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    return int(value)


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class FileChooser(dbus.service.Object):
    def __init__(self, bus, address, out_dir, response, uris):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus, self.address, self.out_dir = bus, address, out_dir
        self.response, self.uris = response, uris
        self.requests = []

    @dbus.service.method(IFACE, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        return self.take("SaveFile", parent, title, options, sender)

    @dbus.service.method(IFACE, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        return self.take("OpenFile", parent, title, options, sender)

    def take(self, method, parent, title, options, sender):
        write(os.path.join(self.out_dir, "request.json"),
              json.dumps({"method": method, "parent": str(parent), "title": str(title),
                          "options": plain(options)}))
        token = str(options.get("handle_token", "t"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        GLib.timeout_add(50, self.answer, path)
        return dbus.ObjectPath(path)

    def answer(self, path):
        code = self.response
        if code == "never":
            return False
        if code == "impostor":
            other = dbus.bus.BusConnection(self.address)
            Request(other, path).Response(dbus.UInt32(0), {"uris": dbus.Array(["file:///tmp/impostor.json"],
                                                                               signature="s")})
            other.flush()
            code = "1"
        request = Request(self.bus, path)
        self.requests.append(request)
        request.Response(dbus.UInt32(int(code)), {"uris": dbus.Array(self.uris, signature="s")})
        return False


def main():
    address, out_dir, response = sys.argv[1], sys.argv[2], sys.argv[3]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    chooser = FileChooser(bus, address, out_dir, response, sys.argv[4:])
    write(os.path.join(out_dir, "ready"), "")
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    del chooser, name


if __name__ == "__main__":
    main()
