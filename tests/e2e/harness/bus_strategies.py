"""Hypothesis strategies for D-Bus arguments, built from their type signatures, and the
methods an object offers, read from its introspection data.

    strategy_for("a(isvu)")   a strategy of values that dbus-python sends as that type
    methods(xml)              [(interface, method, in-signature)] of one object

The values lean towards what breaks services: small numbers near the ids a menu hands out,
the ends of each integer's range, empty and long strings and arrays, and words that name
real properties, interfaces and menu events. Strings never hold NUL or lone surrogates, and
object paths and signatures are valid: every value is well typed, so that each call reaches
the method it names.
"""

import xml.etree.ElementTree as ElementTree

import dbus
from hypothesis import strategies as st

# (smallest, largest, dbus-python type) of each integer type.
INTEGERS = {
    "y": (0, 2**8 - 1, dbus.Byte),
    "n": (-(2**15), 2**15 - 1, dbus.Int16),
    "q": (0, 2**16 - 1, dbus.UInt16),
    "i": (-(2**31), 2**31 - 1, dbus.Int32),
    "u": (0, 2**32 - 1, dbus.UInt32),
    "x": (-(2**63), 2**63 - 1, dbus.Int64),
    "t": (0, 2**64 - 1, dbus.UInt64),
}

# Words a caller that knows the protocols would send: property names, interfaces, menu event
# kinds and scroll orientations. "clicked" is not among them: a click runs a command, and
# "Quit Lumivane" would end the run; clicks have tests of their own.
WORDS = [
    "", "visible", "enabled", "type", "label", "shortcut", "children-display", "icon-name",
    "icon-data", "toggle-type", "toggle-state", "disposition", "standard", "separator",
    "opened", "closed", "hovered", "vertical", "horizontal", "Id", "Menu", "Title", "Status",
    "ToolTip", "IconPixmap", "ItemIsMenu", "Version", "TextDirection", "IconThemePath",
    "org.kde.StatusNotifierItem", "com.canonical.dbusmenu", "io.lumivane.Launcher",
    "org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Introspectable",
]

LONG_AT_MOST = 3000  # elements of a long array, characters of a long string

_characters = st.characters(blacklist_categories=("Cs",), blacklist_characters="\x00")

_SIGNATURES = ["", "s", "i", "v", "as", "a{sv}", "(isvu)", "a(iiay)", "aas"]


def split_signature(signature):
    """The complete types of a signature, in order: "ia{sv}(ii)" gives ["i", "a{sv}", "(ii)"]."""
    types, start, depth = [], 0, 0
    for position, code in enumerate(signature):
        if code in "({":
            depth += 1
        elif code in ")}":
            depth -= 1
        if depth == 0 and code != "a":
            types.append(signature[start:position + 1])
            start = position + 1
    if start != len(signature) or depth != 0:
        raise ValueError(f"not a signature: {signature!r}")
    return types


def _integers(code):
    low, high, kind = INTEGERS[code]
    return st.one_of(
        st.integers(max(low, -3), min(high, 24)),
        st.sampled_from(sorted({low, low + 1, high - 1, high, 0})),
        st.integers(low, high),
    ).map(kind)


def _strings():
    return st.one_of(
        st.sampled_from(WORDS),
        st.text(_characters, max_size=40),
        st.tuples(_characters, st.integers(200, LONG_AT_MOST)).map(lambda t: t[0] * t[1]),
    ).map(dbus.String)


def _object_paths():
    element = st.text("abcXYZ019_", min_size=1, max_size=12)
    return st.one_of(
        st.sampled_from(["/", "/StatusNotifierItem", "/MenuBar", "/io/lumivane/Launcher"]),
        st.lists(element, min_size=1, max_size=6).map(lambda parts: "/" + "/".join(parts)),
    ).map(dbus.ObjectPath)


def strategy_for(signature, depth=0):
    """Values of the single complete type `signature`, as dbus-python sends them. `depth`
    counts the variants around it: beyond two, a variant holds a basic value only."""
    code = signature[0]
    if code in INTEGERS:
        return _integers(code)
    if code == "b":
        return st.booleans().map(dbus.Boolean)
    if code == "d":
        return st.floats(allow_nan=True, allow_infinity=True).map(dbus.Double)
    if code == "s":
        return _strings()
    if code == "o":
        return _object_paths()
    if code == "g":
        return st.sampled_from(_SIGNATURES).map(dbus.Signature)
    if code == "v":
        if depth >= 2:
            inner = st.one_of(_integers("i"), _strings())
        else:
            inner = st.deferred(lambda: _variants_at(depth + 1))
        # dbus-python sends any value with a variant level of 1 as a variant of its type.
        return inner.map(_as_variant)
    if code == "(":
        members = [strategy_for(t, depth) for t in split_signature(signature[1:-1])]
        return st.tuples(*members).map(lambda values: dbus.Struct(values, signature=signature[1:-1]))
    if code == "a" and signature[1] == "{":
        key, value = split_signature(signature[2:-1])
        return st.dictionaries(strategy_for(key, depth), strategy_for(value, depth),
                               max_size=8).map(
            lambda d: dbus.Dictionary(d, signature=key + value))
    if code == "a":
        element_signature = signature[1:]
        element = strategy_for(element_signature, depth)
        return st.one_of(
            st.lists(element, max_size=8),
            # A long array repeats one element, which costs Hypothesis one draw.
            st.tuples(element, st.integers(100, LONG_AT_MOST)).map(lambda t: [t[0]] * t[1]),
        ).map(lambda values: dbus.Array(values, signature=element_signature))
    raise ValueError(f"no strategy for {signature!r}")


def _variants_at(depth):
    inner = [strategy_for(code, depth) for code in "ybnqiuxtdsog"]
    inner += [strategy_for("as", depth), strategy_for("ai", depth)]
    if depth < 2:
        inner += [strategy_for("a{sv}", depth), strategy_for("(isvu)", depth),
                  strategy_for("v", depth)]
    return st.one_of(*inner)


def _as_variant(value):
    """`value` as the content of a variant: dbus-python sends a value whose variant level is
    n as n variants around it, one of them the variant its argument's type asks for."""
    keywords = {"variant_level": getattr(value, "variant_level", 0) + 1}
    if isinstance(value, (dbus.Array, dbus.Dictionary, dbus.Struct)):
        keywords["signature"] = value.signature
    return value.__class__(value, **keywords)


def arguments_for(signature):
    """A strategy of argument tuples for a method whose arguments have `signature`."""
    return st.tuples(*(strategy_for(t) for t in split_signature(signature)))


def methods(introspection):
    """(interface, method, in-signature) for each method the introspection data declares."""
    root = ElementTree.fromstring(introspection)
    found = []
    for interface in root.findall("interface"):
        for method in interface.findall("method"):
            signature = "".join(arg.get("type") for arg in method.findall("arg")
                                if arg.get("direction", "in") == "in")
            found.append((interface.get("name"), method.get("name"), signature))
    return found


def children(introspection):
    """The names of the child nodes the introspection data lists."""
    root = ElementTree.fromstring(introspection)
    return [node.get("name") for node in root.findall("node") if node.get("name")]
