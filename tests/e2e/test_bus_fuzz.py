"""Every method the running program exports on the session bus, called with generated,
well-typed arguments, as any program of the user's session may call it.

The program's objects are found by introspection, from "/" down; each method of each of
their interfaces gets EXAMPLES calls (one for a method without arguments), with arguments
drawn by Hypothesis from the method's signature (harness/bus_strategies.py) under a fixed
seed. Each call must be answered, with a reply or an error reply, never by the bus's
NoReply; it must reach the method (no UnknownMethod: the arguments are of its type); and
after it the program must still run and its item answer. At the end "Quit Lumivane" must
still stop the server with SIGINT and end the program with status 0.
"""

import collections
import sys
import unittest

import dbus
import dbus.lowlevel
from hypothesis import HealthCheck, Phase, given, seed, settings

from harness import bus_strategies
from harness.case import LauncherTestCase
from harness.tray import ITEM_INTERFACE, PROPERTIES

SEED = 20261212
EXAMPLES = 150
# Long enough for a sanitizer build on a loaded machine; a call that gets no answer within
# it is a call the program never answers.
CALL_TIMEOUT = 20
INTROSPECTABLE = "org.freedesktop.DBus.Introspectable"
# Errors that say a call never reached a method: the fuzzer's arguments were not of its type.
NOT_REACHED = {"org.freedesktop.DBus.Error.UnknownMethod",
               "org.freedesktop.DBus.Error.InvalidSignature"}


class BusFuzz(LauncherTestCase):
    def objects(self, bus, owner, path="/"):
        """(path, introspection data) of every object `owner` exports at or below `path`."""
        data = bus.call_blocking(owner, path, INTROSPECTABLE, "Introspect", "", (),
                                 timeout=CALL_TIMEOUT)
        found = [(path, str(data))]
        for child in bus_strategies.children(data):
            found += self.objects(bus, owner, path.rstrip("/") + "/" + child)
        return found

    def test_every_exported_method_answers_any_well_typed_call(self):
        launcher = self.launch(self.make_bundle(app="fixture"))
        item = self.tray_item(launcher)
        self.wait_for_urls(1)
        bus = item.bus
        # The item registers by its connection's unique name; a well-known one is resolved.
        owner = item.service if item.service.startswith(":") else bus.get_name_owner(item.service)
        targets = [(path, interface, method, signature)
                   for path, data in self.objects(bus, owner)
                   for interface, method, signature in bus_strategies.methods(data)]
        exported = {(path, interface) for path, interface, _, _ in targets}
        for expected in [("/StatusNotifierItem", ITEM_INTERFACE),
                         ("/MenuBar", "com.canonical.dbusmenu"),
                         ("/io/lumivane/Launcher", "io.lumivane.Launcher")]:
            self.assertIn(expected, exported, "introspection does not show an exported object")

        answers = collections.Counter()

        def call(path, interface, method, signature, arguments):
            described = f"{path} {interface}.{method}{tuple(arguments)!r}"[:600]
            try:
                bus.call_blocking(owner, path, interface, method, signature, arguments,
                                  timeout=CALL_TIMEOUT)
                answers["reply"] += 1
            except dbus.exceptions.DBusException as error:
                name = error.get_dbus_name()
                self.assertNotIn(name, NOT_REACHED | {"org.freedesktop.DBus.Error.NoReply"},
                                 f"{described}: {error}")
                answers[name] += 1
            self.assertIsNone(launcher.poll(), f"lumivane ended after {described}")
            self.assertEqual(
                bus.call_blocking(owner, "/StatusNotifierItem", PROPERTIES, "Get", "ss",
                                  (ITEM_INTERFACE, "Id"), timeout=CALL_TIMEOUT),
                "io.lumivane.Launcher", f"the item does not answer after {described}")

        for path, interface, method, signature in targets:
            if not signature:
                call(path, interface, method, signature, ())
                continue

            # Shrinking would replay calls on a program that may have ended: the first
            # failing call is the one reported.
            @seed(SEED)
            @settings(max_examples=EXAMPLES, database=None, deadline=None,
                      phases=[Phase.generate], suppress_health_check=list(HealthCheck))
            @given(bus_strategies.arguments_for(signature))
            def fuzz(arguments):
                call(path, interface, method, signature, arguments)

            fuzz()

        print(f"{sum(answers.values())} calls to {len(targets)} methods: {dict(answers)}",
              file=sys.stderr)
        self.assertEqual(self.app_events("signal"), [])
        item.click("Quit Lumivane")
        self.assertEqual(self.wait_for_exit(launcher), 0)
        self.assertEqual([e["name"] for e in self.wait_for_event("signal")], ["SIGINT"])
        self.assertEqual([e["status"] for e in self.wait_for_event("exit")], [0])


class BusStrategies(unittest.TestCase):
    """The fuzzer's own parts, without a session: a signature split into complete types, and
    drawn arguments that a D-Bus message accepts under exactly that signature."""

    SPLITS = [
        ("", []),
        ("i", ["i"]),
        ("iias", ["i", "i", "as"]),
        ("isvu", ["i", "s", "v", "u"]),
        ("a(isvu)", ["a(isvu)"]),
        ("ia{sv}(ii)aas", ["i", "a{sv}", "(ii)", "aas"]),
        ("a{s(iav)}b", ["a{s(iav)}", "b"]),
    ]

    def test_a_signature_splits_into_its_complete_types(self):
        for signature, expected in self.SPLITS:
            with self.subTest(signature=signature):
                self.assertEqual(bus_strategies.split_signature(signature), expected)

    def test_a_broken_signature_is_refused(self):
        for signature in ["a", "(ii", "a{sv", "ii)"]:
            with self.subTest(signature=signature):
                with self.assertRaises(ValueError):
                    bus_strategies.split_signature(signature)

    def test_drawn_arguments_are_of_the_signature_they_were_drawn_for(self):
        for signature in ["y", "bnqiuxtd", "sog", "v", "iias", "isvu", "a(isvu)", "ai",
                          "a{sv}", "ssv"]:
            @seed(SEED)
            @settings(max_examples=60, database=None, deadline=None,
                      suppress_health_check=list(HealthCheck))
            @given(bus_strategies.arguments_for(signature))
            def check(arguments):
                message = dbus.lowlevel.MethodCallMessage("io.example", "/", "io.example", "M")
                message.append(*arguments, signature=signature)
                self.assertEqual(message.get_signature(), signature)

            with self.subTest(signature=signature):
                check()


if __name__ == "__main__":
    unittest.main()
