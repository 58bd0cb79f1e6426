#!/usr/bin/env python3
"""A tray host on a private session bus, for tests: the StatusNotifierWatcher
and a client that shows the registered item and uses its menu.

Usage: status_notifier_host.py BUS_ADDRESS OUT_DIR

Writes OUT_DIR/ready once it owns the watcher's name. When an item registers,
reads its properties and its menu, tries a click on a separator, on a disabled
entry and on unknown ids, clicks "Settings" and writes OUT_DIR/first.json.
Then waits for the item to announce a new tooltip and changed menu entries,
reads them again (the label of entries 2, 3 and 99 too), activates the icon, clicks "Quit Dikto" and writes
OUT_DIR/second.json. Ends after that, or after 30 s.
"""
import json
import os
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"


def write(path, value):
    with open(path + ".part", "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.rename(path + ".part", path)


def plain(value):
    """D-Bus values as JSON-ready Python values."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def entries(menu):
    """The menu's entries, in order, from its whole layout."""
    _, (root_id, root, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    out = []
    for child in children:
        item_id, props, _ = child
        out.append({"id": int(item_id), **plain(props)})
    return {"root_id": int(root_id), "root": plain(root), "entries": out}


def call_error(call):
    try:
        call()
    except dbus.DBusException as e:
        return e.get_dbus_name()
    return None


class Host(dbus.service.Object):
    def __init__(self, bus, loop, out_dir):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.loop = loop
        self.out_dir = out_dir
        self.item = None
        self.menu = None
        self.ids = {}
        self.new_tooltip = False
        self.updated = {}

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.StatusNotifierItemRegistered(name + path)
        if self.item is None:
            GLib.idle_add(self.show_item, name, path, str(sender))

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def show_item(self, name, path, sender):
        self.item = self.bus.get_object(name, path, introspect=False)
        props = self.item.GetAll(ITEM, dbus_interface=PROPERTIES)
        self.menu = self.bus.get_object(name, props["Menu"], introspect=False)
        self.bus.add_signal_receiver(self.on_new_tooltip, "NewToolTip", ITEM, sender, path)
        self.bus.add_signal_receiver(self.on_menu_update, "ItemsPropertiesUpdated", MENU, sender, str(props["Menu"]))
        pixmaps = props["IconPixmap"]
        layout = entries(self.menu)
        self.ids = {e.get("label", ""): e["id"] for e in layout["entries"]}
        separator = next(e["id"] for e in layout["entries"] if e.get("type") == "separator")
        empty = dbus.String("", variant_level=1)
        # None of these reach the item's handler.
        self.menu.Event(separator, "clicked", empty, dbus.UInt32(0), dbus_interface=MENU)
        self.menu.Event(self.ids["Permissions needed"], "clicked", empty, dbus.UInt32(0), dbus_interface=MENU)
        self.menu.Event(self.ids["History"], "hovered", empty, dbus.UInt32(0), dbus_interface=MENU)
        group_errors = self.menu.EventGroup(
            dbus.Array([(dbus.Int32(99), "clicked", empty, dbus.UInt32(0))], signature="(isvu)"), dbus_interface=MENU)
        unknown = call_error(lambda: self.menu.Event(99, "clicked", empty, dbus.UInt32(0), dbus_interface=MENU))
        self.menu.Event(self.ids["Settings"], "clicked", empty, dbus.UInt32(0), dbus_interface=MENU)
        write(os.path.join(self.out_dir, "first.json"), {
            "registered_by": name,
            "id": str(props["Id"]),
            "title": str(props["Title"]),
            "category": str(props["Category"]),
            "status": str(props["Status"]),
            "item_is_menu": bool(props["ItemIsMenu"]),
            "tooltip": plain(props["ToolTip"]),
            # Size, byte count and the pixel a quarter across the middle row, of each pixmap.
            "icon": [[int(w), int(h), len(data), [int(b) for b in data[(h // 2 * w + w // 4) * 4:][:4]]]
                     for w, h, data in pixmaps],
            "menu_version": int(self.menu.Get(MENU, "Version", dbus_interface=PROPERTIES)),
            "layout": layout,
            "group_errors": [int(i) for i in group_errors],
            "unknown_event": unknown,
        })
        return False

    def on_new_tooltip(self):
        self.new_tooltip = True
        self.check_refreshed()

    def on_menu_update(self, updated, removed):
        for item_id, props in updated:
            self.updated[str(int(item_id))] = plain(props)
        self.check_refreshed()

    def check_refreshed(self):
        if not self.new_tooltip or not self.updated or self.menu is None:
            return
        tooltip = self.item.Get(ITEM, "ToolTip", dbus_interface=PROPERTIES)
        layout = entries(self.menu)
        group = self.menu.GetGroupProperties(dbus.Array([2, 3, 99], signature="i"), dbus.Array(["label"], signature="s"),
                                             dbus_interface=MENU)
        self.item.Activate(0, 0, dbus_interface=ITEM)
        self.menu.Event(self.ids["Quit Dikto"], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                        dbus_interface=MENU)
        write(os.path.join(self.out_dir, "second.json"),
              {"tooltip": plain(tooltip), "updated": self.updated, "layout": layout, "group": plain(group)})
        self.menu = None
        GLib.idle_add(self.loop.quit)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    loop = GLib.MainLoop()
    host = Host(bus, loop, sys.argv[2])
    name = dbus.service.BusName(WATCHER, bus)
    write(os.path.join(sys.argv[2], "ready"), True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    del host, name


if __name__ == "__main__":
    main()
