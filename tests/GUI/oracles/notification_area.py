#!/usr/bin/python3
"""A notification area for tests: a private session bus with a
StatusNotifier watcher and host on it.

    notification_area.py SOCKET DIR

A bus daemon of its own listens on the Unix socket SOCKET (it starts no
services on demand) and ends with this script. Items that register are
looked at; DIR/item.json then holds what the item shows (id, title,
status, tooltip, the sizes of its pictures, the labels of its menu). The
test drives it through files: it writes one command into DIR/command
("inspect", "activate" or "menu LABEL"); the host deletes the file, carries
the command out and appends "done COMMAND" or "failed COMMAND: reason" to
DIR/log. When the item's owner leaves the bus, "gone" is appended. "ready"
is printed once the watcher's name is held.
"""
import json
import os
import signal
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
socket_path, out_dir = sys.argv[1], sys.argv[2]
address = "unix:path=" + socket_path
config = os.path.join(out_dir, "bus.conf")
with open(config, "w") as f:
    f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % address)
daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + config])
for _ in range(200):
    try:
        bus = dbus.bus.BusConnection(address)
        break
    except dbus.exceptions.DBusException:
        time.sleep(0.05)
else:
    daemon.terminate()
    sys.exit("no bus at " + address)


def log(line):
    with open(os.path.join(out_dir, "log"), "a") as f:
        f.write(line + "\n")


class Watcher(dbus.service.Object):
    def __init__(self):
        self.items = []
        self.current = None
        self.name = dbus.service.BusName(WATCHER, bus)
        self.host = dbus.service.BusName("org.kde.StatusNotifierHost-%d" % os.getpid(), bus)
        super().__init__(bus, "/StatusNotifierWatcher")
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        service, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        owner = service if service.startswith(":") else bus.get_name_owner(service)
        self.current = (service, path, owner)
        self.items.append(service + path)
        self.StatusNotifierItemRegistered(service + path)
        log("registered")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }

    # Clients read the properties through the introspected description, so
    # it names them.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""

    def owner_changed(self, name, old, new):
        if self.current and not new and old == self.current[2] and name == old:
            service, path, _ = self.current
            self.items = [i for i in self.items if i != service + path]
            self.current = None
            self.StatusNotifierItemUnregistered(service + path)
            log("gone")

    # ---- what the host does with the item ----

    def item(self):
        service, path, _ = self.current
        return bus.get_object(service, path)

    def menu_entries(self):
        props = self.item().GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
        menu = bus.get_object(self.current[0], props["Menu"])
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        entries = []

        def walk(node):
            ident, attrs, children = node
            if attrs.get("type") == "separator":
                entries.append((int(ident), "-"))
            elif "label" in attrs:
                entries.append((int(ident), str(attrs["label"]).replace("_", "")))
            for child in children:
                walk(child)

        walk(layout)
        return menu, entries

    def inspect(self):
        props = self.item().GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
        tip = props.get("ToolTip", ("", [], "", ""))
        _, entries = self.menu_entries()
        report = {
            "id": str(props.get("Id", "")),
            "title": str(props.get("Title", "")),
            "status": str(props.get("Status", "")),
            "tooltip": str(tip[2]),
            "pixmaps": sorted([int(p[0]), int(p[1])] for p in props.get("IconPixmap", [])),
            "menu": [e[1] for e in entries],
        }
        with open(os.path.join(out_dir, "item.json.tmp"), "w") as f:
            json.dump(report, f)
        os.rename(os.path.join(out_dir, "item.json.tmp"), os.path.join(out_dir, "item.json"))

    def run(self, command):
        if not self.current:
            raise RuntimeError("no item")
        if command == "inspect":
            self.inspect()
        elif command == "activate":
            self.item().Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
        elif command.startswith("menu "):
            menu, entries = self.menu_entries()
            ids = [e[0] for e in entries if e[1] == command[5:]]
            if not ids:
                raise RuntimeError("no menu entry " + command[5:])
            menu.Event(dbus.Int32(ids[0]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                       dbus_interface=MENU)
        else:
            raise RuntimeError("unknown command")


watcher = Watcher()


def poll():
    path = os.path.join(out_dir, "command")
    if os.path.exists(path):
        with open(path) as f:
            command = f.read().strip()
        os.unlink(path)
        try:
            watcher.run(command)
            log("done " + command)
        except Exception as e:  # the test reads the reason
            log("failed %s: %s" % (command, e))
    return True


loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
GLib.timeout_add(50, poll)
print("ready", flush=True)
try:
    loop.run()
finally:
    daemon.terminate()
    daemon.wait()
