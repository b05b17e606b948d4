"""The fixture tray host: org.kde.StatusNotifierWatcher at /StatusNotifierWatcher on the
private session bus, in a process of its own.

    python3 -m harness.tray_host ADDRESS RECORD_DIR [hostless]

The session runs it apart from its other services, so that a test can start it before or
after the launcher, or stop and restart it while the launcher runs, as a real panel may.
Every item that registers is appended to RECORD_DIR/tray-items.jsonl as {"service", "path",
"sender", "host"}, where "host" is the process id of the watcher that took it, so that the
registrations with each run of the host can be told apart. Like a panel, the host reads a
registered item's ToolTip at once and again at each of its NewToolTip signals, and appends
what it read to RECORD_DIR/tooltips.jsonl as {"sender", "title", "description"}. Prints "ready" on standard output
once the name is owned. Stops on SIGTERM.

With "hostless" it is a watcher that no host has registered with, as a desktop daemon's
watcher under a window manager without a tray, or a panel's whose tray plugin is missing:
IsStatusNotifierHostRegistered is false until SIGUSR1, which registers a host (the watcher
then says so with StatusNotifierHostRegistered).

This host is our own, not a dbusmock object (as the file manager is): the tests rely on a
watcher's behaviour beyond recording calls. It accepts an item by bus name or, in the
Ayatana style, by object path on the caller's connection; it drops an item whose connection
leaves the bus and says so with a signal; and it declares its properties with their real
types and read-only, since Qt builds its proxy from that introspection. It must also not
share a process with dbusmock, which replaces dbus-python's method lookup for every object.
"""

import json
import os
import signal
import sys

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"

# Qt builds a proxy from the introspection data and reads the host flag through it, so the
# properties must be declared there; dbus-python does not declare properties on its own.
WATCHER_INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="data" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/>
      <arg name="property" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface" type="s" direction="in"/>
      <arg name="property" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
    <signal name="PropertiesChanged">
      <arg name="interface" type="s"/>
      <arg name="changed" type="a{sv}"/>
      <arg name="invalidated" type="as"/>
    </signal>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def append_record(path, record):
    # One write per record, so a reader never sees half a line.
    with open(path, "a", encoding="utf-8") as stream:
        stream.write(json.dumps(record) + "\n")


class StatusNotifierWatcher(dbus.service.Object):
    INTERFACE = "org.kde.StatusNotifierWatcher"

    def __init__(self, bus, record_path, tooltip_path, host_registered=True):
        super().__init__(bus, WATCHER_PATH)
        self._bus = bus
        self._host_registered = host_registered
        self._record_path = record_path
        self._tooltip_path = tooltip_path
        self._items = []  # "service/path" strings, as hosts list them
        bus.add_signal_receiver(
            self._new_tooltip,
            signal_name="NewToolTip",
            dbus_interface="org.kde.StatusNotifierItem",
            sender_keyword="sender",
            path_keyword="path",
        )
        bus.add_signal_receiver(
            self._name_owner_changed,
            signal_name="NameOwnerChanged",
            dbus_interface="org.freedesktop.DBus",
            path="/org/freedesktop/DBus",
        )

    @dbus.service.method(
        "org.freedesktop.DBus.Introspectable", in_signature="", out_signature="s"
    )
    def Introspect(self):
        return WATCHER_INTROSPECTION

    @dbus.service.method(
        INTERFACE, in_signature="s", out_signature="", sender_keyword="sender"
    )
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items give either their bus name or, in the Ayatana style, an object path on the
        # connection that calls.
        if service.startswith("/"):
            bus_name, path = sender, service
        else:
            bus_name, path = service, "/StatusNotifierItem"
        entry = bus_name + path
        if entry not in self._items:
            self._items.append(entry)
        append_record(
            self._record_path,
            {"service": bus_name, "path": path, "sender": sender, "host": os.getpid()},
        )
        self.StatusNotifierItemRegistered(entry)
        self._read_tooltip(bus_name, path)

    def _new_tooltip(self, sender=None, path=None):
        self._read_tooltip(sender, path)

    def _read_tooltip(self, service, path):
        """Reads the item's ToolTip without blocking the host, as a panel does, and records
        it. Replies from one item come in the order asked."""
        def read(value):
            _icon_name, _pixmaps, title, description = value
            append_record(self._tooltip_path, {"sender": service, "title": str(title),
                                               "description": str(description)})
        item = self._bus.get_object(service, path, introspect=False)
        item.Get("org.kde.StatusNotifierItem", "ToolTip", dbus_interface=PROPERTIES,
                 reply_handler=read, error_handler=lambda error: None)

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.register_host()

    def register_host(self):
        self._host_registered = True
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(INTERFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(INTERFACE, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(INTERFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(INTERFACE, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self._items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self._host_registered),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        properties = self._properties()
        if interface != self.INTERFACE or name not in properties:
            raise dbus.exceptions.DBusException(
                f"no property {interface}.{name}",
                name="org.freedesktop.DBus.Error.UnknownProperty",
            )
        return properties[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != self.INTERFACE:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self._properties(), signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        raise dbus.exceptions.DBusException(
            "read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly"
        )

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def _name_owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        gone = [e for e in self._items if e.startswith(name + "/")]
        for entry in gone:
            self._items.remove(entry)
            self.StatusNotifierItemUnregistered(entry)


def main(argv):
    if len(argv) not in (3, 4) or argv[3:] not in ([], ["hostless"]):
        sys.exit(f"usage: {argv[0]} ADDRESS RECORD_DIR [hostless]")
    address, record_dir = argv[1], argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()
    watcher = StatusNotifierWatcher(bus, os.path.join(record_dir, "tray-items.jsonl"),
                                    os.path.join(record_dir, "tooltips.jsonl"),
                                    host_registered=argv[3:] != ["hostless"])

    def host_arrives():
        watcher.register_host()
        return GLib.SOURCE_CONTINUE
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, host_arrives)
    name = dbus.service.BusName(WATCHER_NAME, bus, do_not_queue=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    del name, watcher
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
