"""The desktop's own services on the private session bus, as dbusmock objects that record
every call: a file manager and, for a desktop where a screen reader runs, the accessibility
bus and registry.

    python3 -m harness.services ADDRESS LOG_DIR [accessibility]

- org.freedesktop.FileManager1 at /org/freedesktop/FileManager1 takes ShowItems,
  ShowFolders and ShowItemProperties.
- With "accessibility": org.a11y.Bus says that accessibility is on and that the accessibility
  bus is this bus, and org.a11y.atspi.Registry takes each application's Embed, which names
  the application's connection and the path of its accessible tree. Its device event
  controller says that no assistive program wants the key presses, so the application goes
  on to handle each one itself at once.

The tests read the calls back over the bus with dbusmock's GetCalls (see Desktop); each
object also logs them to LOG_DIR. Prints "ready" on standard output once the names are owned.
Stops on SIGTERM. The tray host is not here but in harness.tray_host, which says why.
"""

import os
import signal
import sys

import dbus
import dbus.bus
import dbus.service
import dbusmock
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

FILE_MANAGER_NAME = "org.freedesktop.FileManager1"
FILE_MANAGER_PATH = "/org/freedesktop/FileManager1"
A11Y_BUS_NAME = "org.a11y.Bus"
A11Y_BUS_PATH = "/org/a11y/bus"
REGISTRY_NAME = "org.a11y.atspi.Registry"
ROOT_PATH = "/org/a11y/atspi/accessible/root"
SOCKET_INTERFACE = "org.a11y.atspi.Socket"
EVENT_CONTROLLER_PATH = "/org/a11y/atspi/registry/deviceeventcontroller"
EVENT_CONTROLLER_INTERFACE = "org.a11y.atspi.DeviceEventController"
# A key event as the toolkit sends it; its numbers convert to these types whichever integer
# types the sender chose.
KEY_EVENT = "(uiuuisb)"


def _mock(bus, name, path, interface, log_dir):
    owned = dbus.service.BusName(name, bus, do_not_queue=True)
    return dbusmock.DBusMockObject(owned, path, interface, {},
                                   os.path.join(log_dir, f"{name}.log"))


def file_manager(bus, log_dir):
    manager = _mock(bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, log_dir)
    manager.AddMethods(FILE_MANAGER_NAME, [(method, "ass", "", "") for method in
                                           ("ShowItems", "ShowFolders", "ShowItemProperties")])
    return [manager]


def accessibility(bus, address, log_dir):
    a11y_bus = _mock(bus, A11Y_BUS_NAME, A11Y_BUS_PATH, A11Y_BUS_NAME, log_dir)
    a11y_bus.AddMethod(A11Y_BUS_NAME, "GetAddress", "", "s", lambda _self: address)
    a11y_bus.AddProperties("org.a11y.Status", {"IsEnabled": dbus.Boolean(True),
                                               "ScreenReaderEnabled": dbus.Boolean(True)})
    registry = _mock(bus, REGISTRY_NAME, ROOT_PATH, SOCKET_INTERFACE, log_dir)
    registry.AddMethods(SOCKET_INTERFACE, [
        ("Embed", "(so)", "(so)", lambda _self, _plug: (REGISTRY_NAME, dbus.ObjectPath(ROOT_PATH))),
        ("Unembed", "(so)", "", ""),
    ])
    registry.AddObject(EVENT_CONTROLLER_PATH, EVENT_CONTROLLER_INTERFACE, {}, [
        ("NotifyListenersSync", KEY_EVENT, "b", "ret = False"),
        ("NotifyListenersAsync", KEY_EVENT, "", ""),
    ])
    return [a11y_bus, registry]


def main(argv):
    if len(argv) not in (3, 4) or argv[3:] not in ([], ["accessibility"]):
        sys.exit(f"usage: {argv[0]} ADDRESS LOG_DIR [accessibility]")
    address, log_dir = argv[1], argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()
    exported = file_manager(bus, log_dir)
    if argv[3:]:
        exported += accessibility(bus, address, log_dir)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    del exported
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
