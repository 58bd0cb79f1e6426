#!/usr/bin/env python3
"""A GTK window for the accessibility tests.

A text view holds "Note: the meeting is tomorrow. Bring the slides." with
"the meeting is tomorrow" selected and has the focus; below it a password
entry holds "hunter2-secret". It writes its X window id to <dir>/window once
the window is shown, and <dir>/ready once the window is active with the text
view focused. When <dir>/focus-password appears it gives the password entry
the focus and writes <dir>/password-focused.

usage: gtk_editor.py <dir>
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

folder = sys.argv[1]
GLib.set_prgname("gtk-editor")

window = Gtk.Window(title="Notes - Editor")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text("Note: the meeting is tomorrow. Bring the slides.")
secret = Gtk.Entry()
secret.set_visibility(False)
secret.set_text("hunter2-secret")
box.pack_start(view, True, True, 0)
box.pack_start(secret, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
start = buffer.get_iter_at_offset(6)
end = buffer.get_iter_at_offset(6 + len("the meeting is tomorrow"))
buffer.select_range(end, start)  # the caret after the selection
window.present()


def write(name, text=""):
    with open(os.path.join(folder, name + ".tmp"), "w") as f:
        f.write(text)
    os.rename(os.path.join(folder, name + ".tmp"), os.path.join(folder, name))


def exists(name):
    return os.path.exists(os.path.join(folder, name))


def poll():
    shown = window.get_window()
    if shown is not None and not exists("window"):
        write("window", str(shown.get_xid()))
    if not exists("ready") and window.is_active() and view.has_focus():
        write("ready")
    if exists("focus-password") and not exists("password-focused"):
        if secret.has_focus():
            write("password-focused")
        else:
            secret.grab_focus()
    return True


GLib.timeout_add(20, poll)
Gtk.main()
