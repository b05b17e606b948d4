"""An alert as a screen reader reads it: title, texts and buttons from the application's
accessible tree (AT-SPI over D-Bus), with the buttons in the order they are shown.

The application embeds its tree with the registry in harness.services; the tree is walked
here with plain D-Bus calls: GetChildren, GetRoleName, the Name property and, for the
buttons' order on screen, Component.GetExtents. (Properties are read one by one: Qt's
accessibility bridge does not survive a GetAll.) A button is pressed with its "Press"
action (org.a11y.atspi.Action), as a screen reader user presses it.
"""

from dataclasses import dataclass

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
COMPONENT = "org.a11y.atspi.Component"
ACTION = "org.a11y.atspi.Action"
PROPERTIES = "org.freedesktop.DBus.Properties"
ALERT_ROLES = {"alert", "alert message", "dialog"}
PICTURE_ROLES = {"graphic", "image", "icon"}
# Roles of what a window shows as a command: a button, or a check box for a command that is
# on or off.
BUTTON_ROLES = {"push button", "check box"}
# Bits of GetState's 64-bit set.
STATE_CHECKED = 4
STATE_SHOWING = 25
STATE_VISIBLE = 30
SCREEN_COORDINATES = 0


@dataclass(frozen=True)
class AccessibleAlert:
    title: str
    texts: list
    buttons: list  # left to right


@dataclass(frozen=True)
class AccessibleWindow:
    path: str
    role: str
    title: str
    texts: list
    pictures: int
    buttons: dict  # name -> path, in reading order (top to bottom, left to right)


class AccessibleTree:
    def __init__(self, bus, service, root_path):
        self.bus = bus
        self.service = service
        self.root_path = root_path

    def _object(self, path):
        return self.bus.get_object(self.service, path, introspect=False)

    def role(self, path):
        return str(self._object(path).GetRoleName(dbus_interface=ACCESSIBLE))

    def name(self, path):
        return str(self._object(path).Get(ACCESSIBLE, "Name", dbus_interface=PROPERTIES))

    def children(self, path):
        found = self._object(path).GetChildren(dbus_interface=ACCESSIBLE)
        # Children on another connection (embedded trees) are not followed.
        return [str(child_path) for service, child_path in found if str(service) == self.service]

    def left_edge(self, path):
        x, _y, _width, _height = self._object(path).GetExtents(
            dbus.UInt32(SCREEN_COORDINATES), dbus_interface=COMPONENT)
        return int(x)

    def extents(self, path):
        """(x, y, width, height) on the screen."""
        return tuple(int(v) for v in self._object(path).GetExtents(
            dbus.UInt32(SCREEN_COORDINATES), dbus_interface=COMPONENT))

    def descendants(self, path):
        for child in self.children(path):
            yield child
            yield from self.descendants(child)

    def alerts(self):
        return [path for path in self.children(self.root_path)
                if self.role(path) in ALERT_ROLES]

    def describe_alert(self, path):
        texts, buttons = [], []
        for node in self.descendants(path):
            role = self.role(node)
            if role == "label":
                texts.append(self.name(node))
            elif role == "push button":
                buttons.append((self.left_edge(node), self.name(node)))
        return AccessibleAlert(
            title=self.name(path),
            texts=[text for text in texts if text],
            buttons=[name for _, name in sorted(buttons)],
        )

    def windows(self, title):
        """The application's top-level windows whose name is exactly `title`."""
        return [path for path in self.children(self.root_path) if self.name(path) == title]

    def _states(self, path):
        low, high = (int(word) for word in self._object(path).GetState(
            dbus_interface=ACCESSIBLE))
        return low | high << 32

    def showing(self, path):
        """True while the element is visible on the screen."""
        states = self._states(path)
        return all(states >> bit & 1 for bit in (STATE_SHOWING, STATE_VISIBLE))

    def checked(self, path):
        """True while a check box is checked."""
        return bool(self._states(path) >> STATE_CHECKED & 1)

    def describe_window(self, path):
        texts, buttons, pictures = [], [], 0
        for node in self.descendants(path):
            role = self.role(node)
            if role == "label":
                texts.append(self.name(node))
            elif role in PICTURE_ROLES:
                _x, _y, width, height = self.extents(node)
                pictures += width > 0 and height > 0
            elif role in BUTTON_ROLES:
                x, y, _width, _height = self.extents(node)
                buttons.append(((y, x), self.name(node), node))
        return AccessibleWindow(
            path=path, role=self.role(path), title=self.name(path),
            texts=[text for text in texts if text], pictures=pictures,
            buttons={name: node for _, name, node in sorted(buttons)})

    def press(self, path):
        """Runs the element's "Press" action, as a screen reader user presses a button."""
        element = self._object(path)
        count = int(element.Get(ACTION, "NActions", dbus_interface=PROPERTIES))
        names = [str(element.GetName(dbus.Int32(i), dbus_interface=ACTION))
                 for i in range(count)]
        presses = [i for i, name in enumerate(names) if name.lower() == "press"]
        if not presses:
            raise AssertionError(f"{self.name(path)!r} cannot be pressed; its actions are "
                                 f"{names!r}")
        try:
            element.DoAction(dbus.Int32(presses[0]), dbus_interface=ACTION)
        except dbus.exceptions.DBusException as error:
            # The program may act on the press (quit, close the window) before it replies.
            if error.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                raise
