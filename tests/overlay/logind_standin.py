#!/usr/bin/env python3
"""A stand-in of logind on a private bus, for tests.

Usage: logind_standin.py BUS_ADDRESS READY_FILE
Owns org.freedesktop.login1 and answers GetSession("auto") with its one
session. The test makes it send its signals through the method
org.dikto.Test.Emit(what, arg): "sleep" sends the Manager's
PrepareForSleep(arg), "unlock" the session's Unlock. Ends after 60 s.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
SESSION_PATH = "/org/freedesktop/login1/session/_31"


class Session(dbus.service.Object):
    @dbus.service.signal(SESSION, signature="")
    def Unlock(self):
        pass


class Manager(dbus.service.Object):
    def __init__(self, conn, session):
        super().__init__(conn, "/org/freedesktop/login1")
        self.session = session

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def GetSession(self, name):
        if name != "auto":
            raise dbus.exceptions.DBusException("No such session", name="org.freedesktop.login1.NoSuchSession")
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method("org.dikto.Test", in_signature="sb", out_signature="")
    def Emit(self, what, arg):
        if what == "sleep":
            self.PrepareForSleep(arg)
        elif what == "unlock":
            self.session.Unlock()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(sys.argv[1])
    name = dbus.service.BusName("org.freedesktop.login1", conn)
    session = Session(conn, SESSION_PATH)
    manager = Manager(conn, session)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write("ready")
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    del manager, session, name


if __name__ == "__main__":
    main()
