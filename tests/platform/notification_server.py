#!/usr/bin/env python3
"""A desktop notification service on the session bus, for tests.

Usage: notification_server.py ADDRESS_FILE OUT_FILE
Writes the bus address to ADDRESS_FILE once it owns the service name, then
writes the first Notify call as JSON to OUT_FILE and ends (after 20 s at most).
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def write(path, text):
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.rename(path + ".part", path)


class Notifications(dbus.service.Object):
    def __init__(self, bus, loop, out):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.loop = loop
        self.out = out

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        write(self.out, json.dumps({"app_name": str(app_name), "summary": str(summary), "body": str(body),
                                    "replaces_id": int(replaces_id), "expire_timeout": int(expire_timeout)}))
        GLib.idle_add(self.loop.quit)
        return dbus.UInt32(1)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    name = dbus.service.BusName("org.freedesktop.Notifications", bus)
    server = Notifications(bus, loop, sys.argv[2])
    write(sys.argv[1], os.environ["DBUS_SESSION_BUS_ADDRESS"])
    GLib.timeout_add_seconds(20, loop.quit)
    loop.run()
    del server, name


if __name__ == "__main__":
    main()
