#!/usr/bin/env python3
"""Draw Lumivane's icons: the tray's menu icon and the colour application icon.

The mark is a ring around a play triangle, drawn analytically and antialiased by
supersampling. Every PNG holds no timestamp or other varying chunk and the SVG is
written from the same numbers, so every run writes the same bytes. Standard library only.

The menu icon, MenuIcon.png (18x18) and MenuIcon@2x.png (36x36), is a template icon:
black on transparent, where only the alpha channel carries the shape, so the desktop
can tint it to match the panel.

The application icon, for menus, launchers and software centres, is the same mark in
colour: a blue ring around a pale disc that carries an orange triangle. It is written
into an icon theme directory as hicolor/scalable/apps/<id>.svg and
hicolor/<n>x<n>/apps/<id>.png for each size in APP_ICON_SIZES.

Beside it goes the symbolic tray icon, hicolor/symbolic/apps/<id>-symbolic.svg: the mark
alone in one colour, which panels redraw in their own text colour. It is drawn on a 16
unit grid with filled paths of lines and cubic curves only (a renderer that recolours
symbolic icons sets their fill), in `currentColor` with the ColorScheme-Text class, whose
colour a panel's stylesheet replaces; where none does, a mid grey that reads on light and
dark bars.

The theme directory also gets hicolor/index.theme listing these directories, so that a host
given it as a search path finds the icons by name (a system's hicolor has its own).

Usage: make_icon.py OUTPUT_DIRECTORY
       make_icon.py --application ICON_THEME_DIRECTORY
"""

import struct
import sys
import zlib
from pathlib import Path

SIZES = {"MenuIcon.png": 18, "MenuIcon@2x.png": 36}

APP_ID = "io.lumivane.Launcher"
APP_ICON_SIZES = (48, 128, 256)
# The SVG's own coordinate space: the unit square scaled by this.
_SVG_SIZE = 256
# The symbolic icon's grid, as symbolic icons are drawn.
_SYMBOLIC_SIZE = 16
# How far a cubic curve's handles lie from its ends, in radii, for it to follow a quarter
# circle: 4/3 (sqrt(2) - 1).
_CIRCLE_KAPPA = 4 / 3 * (2 ** 0.5 - 1)
# Its colour where no panel sets one. Hosts that look the name up without recolouring it
# draw it on bars of any colour: a mid grey stands at 3:1 or more against white and against a
# near-black bar alike, where the usual dark grey of symbolic icons vanishes on a dark bar.
SYMBOLIC_DEFAULT_COLOUR = (0x8A, 0x8A, 0x8A)

# Samples per pixel along each axis; 8x8 gives 65 coverage levels.
_SUPERSAMPLING = 8

# The shape in a unit square, y pointing down.
_RING_CENTRE = (0.5, 0.5)
_RING_OUTER = 0.47
_RING_INNER = 0.36
_TRIANGLE = ((0.40, 0.29), (0.40, 0.71), (0.74, 0.50))

# The application icon's colours (RGB), each a vertical gradient from the top of its
# shape to its bottom, so that the mark reads as lit from above.
RING_COLOURS = ((0x3B, 0x8E, 0xF0), (0x1D, 0x4E, 0xD8))
DISC_COLOUR = (0xF4, 0xF7, 0xFD)
TRIANGLE_COLOURS = ((0xFF, 0xA7, 0x3A), (0xF2, 0x5C, 0x1E))
_RING_SPAN = (_RING_CENTRE[1] - _RING_OUTER, _RING_CENTRE[1] + _RING_OUTER)
_TRIANGLE_SPAN = (_TRIANGLE[0][1], _TRIANGLE[1][1])


def _edge(a, b, x, y):
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])


def _distance_squared(x: float, y: float) -> float:
    dx, dy = x - _RING_CENTRE[0], y - _RING_CENTRE[1]
    return dx * dx + dy * dy


def _in_triangle(x: float, y: float) -> bool:
    a, b, c = _TRIANGLE
    sides = (_edge(a, b, x, y), _edge(b, c, x, y), _edge(c, a, x, y))
    return all(side >= 0 for side in sides) or all(side <= 0 for side in sides)


def _inside(x: float, y: float) -> bool:
    if _RING_INNER**2 <= _distance_squared(x, y) <= _RING_OUTER**2:
        return True
    return _in_triangle(x, y)


def alpha_mask(size: int) -> list[list[int]]:
    """Rows of alpha values 0-255 for a size x size menu icon."""
    n = _SUPERSAMPLING
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            covered = sum(
                _inside((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                for sy in range(n)
                for sx in range(n)
            )
            row.append((covered * 255 + (n * n) // 2) // (n * n))
        rows.append(row)
    return rows


# --- the application icon ------------------------------------------------------------------

# Regions of the application icon; the ring and the triangle are the menu icon's shape.
OUTSIDE, RING, DISC, TRIANGLE = range(4)


def region(x: float, y: float) -> int:
    """Which part of the application icon the point of the unit square lies in."""
    distance_squared = _distance_squared(x, y)
    if distance_squared > _RING_OUTER**2:
        return OUTSIDE
    if distance_squared >= _RING_INNER**2:
        return RING
    return TRIANGLE if _in_triangle(x, y) else DISC


def _gradient(colours, span, y: float) -> tuple[float, float, float]:
    (top, bottom), (y0, y1) = colours, span
    t = min(1.0, max(0.0, (y - y0) / (y1 - y0)))
    return tuple(a + (b - a) * t for a, b in zip(top, bottom))


def _colour(part: int, y: float) -> tuple[float, float, float]:
    if part == RING:
        return _gradient(RING_COLOURS, _RING_SPAN, y)
    if part == TRIANGLE:
        return _gradient(TRIANGLE_COLOURS, _TRIANGLE_SPAN, y)
    return DISC_COLOUR


def app_icon_pixels(size: int) -> list[list[tuple[int, int, int, int]]]:
    """Rows of RGBA pixels for a size x size application icon.

    A pixel whose corners and centre lie in one part takes that part's colour at its
    centre; one on an edge averages 8x8 samples (premultiplied by coverage).
    """
    n = _SUPERSAMPLING
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            probes = {
                region((px + fx) / size, (py + fy) / size)
                for fx, fy in ((0.01, 0.01), (0.99, 0.01), (0.01, 0.99), (0.99, 0.99), (0.5, 0.5))
            }
            if len(probes) == 1:
                (part,) = probes
                if part == OUTSIDE:
                    row.append((0, 0, 0, 0))
                else:
                    colour = _colour(part, (py + 0.5) / size)
                    row.append(tuple(round(c) for c in colour) + (255,))
                continue
            sums, covered = [0.0, 0.0, 0.0], 0
            for sy in range(n):
                y = (py + (sy + 0.5) / n) / size
                for sx in range(n):
                    part = region((px + (sx + 0.5) / n) / size, y)
                    if part != OUTSIDE:
                        covered += 1
                        for i, c in enumerate(_colour(part, y)):
                            sums[i] += c
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = (covered * 255 + (n * n) // 2) // (n * n)
                row.append(tuple(round(s / covered) for s in sums) + (alpha,))
        rows.append(row)
    return rows


def _hex(colour) -> str:
    return "#" + "".join(f"{c:02x}" for c in colour)


def _svg_number(value: float) -> str:
    return f"{value * _SVG_SIZE:.4f}".rstrip("0").rstrip(".")


def app_icon_svg() -> str:
    """The application icon as SVG, from the same shape and colours as the PNGs."""
    cx, cy = (_svg_number(v) for v in _RING_CENTRE)
    ring_radius = _svg_number((_RING_OUTER + _RING_INNER) / 2)
    ring_width = _svg_number(_RING_OUTER - _RING_INNER)
    points = " ".join(f"{_svg_number(x)},{_svg_number(y)}" for x, y in _TRIANGLE)

    def gradient(name, colours, span):
        return (
            f'    <linearGradient id="{name}" gradientUnits="userSpaceOnUse" '
            f'x1="0" y1="{_svg_number(span[0])}" x2="0" y2="{_svg_number(span[1])}">\n'
            f'      <stop offset="0" stop-color="{_hex(colours[0])}"/>\n'
            f'      <stop offset="1" stop-color="{_hex(colours[1])}"/>\n'
            "    </linearGradient>\n"
        )

    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{_SVG_SIZE}" height="{_SVG_SIZE}" '
        f'viewBox="0 0 {_SVG_SIZE} {_SVG_SIZE}">\n'
        "  <title>Lumivane</title>\n"
        "  <defs>\n"
        + gradient("ring", RING_COLOURS, _RING_SPAN)
        + gradient("triangle", TRIANGLE_COLOURS, _TRIANGLE_SPAN)
        + "  </defs>\n"
        # The disc reaches under the ring's stroke, so that no background shows through
        # the seam between two antialiased edges.
        + f'  <circle cx="{cx}" cy="{cy}" r="{ring_radius}" fill="{_hex(DISC_COLOUR)}"/>\n'
        f'  <circle cx="{cx}" cy="{cy}" r="{ring_radius}" fill="none" stroke="url(#ring)" '
        f'stroke-width="{ring_width}"/>\n'
        f'  <polygon points="{points}" fill="url(#triangle)"/>\n'
        "</svg>\n"
    )


def _symbolic_number(value: float) -> str:
    return f"{value * _SYMBOLIC_SIZE:.4f}".rstrip("0").rstrip(".")


def symbolic_icon_svg() -> str:
    """The tray mark in one colour: the ring as one filled path (two circles, even-odd)
    and the triangle, both in the ColorScheme-Text colour."""
    cx, cy = _RING_CENTRE

    def circle(radius):
        # Four quarter circles as cubic curves, anticlockwise from the rightmost point. Their
        # handles lie KAPPA times the radius from the ends, which strays from the circle by
        # under 0.03 % of the radius. Arcs would be exact, but a renderer turns them into
        # curves with trigonometry, which costs the tray, which draws this mark at every size
        # it is shown at, a good part of the maths library in memory for as long as it runs.
        k = _CIRCLE_KAPPA * radius

        def point(x, y):
            return f"{_symbolic_number(cx + x)},{_symbolic_number(cy + y)}"

        quarters = ((radius, 0), (0, -radius), (-radius, 0), (0, radius), (radius, 0))
        path = [f"M {point(*quarters[0])}"]
        for (x0, y0), (x1, y1) in zip(quarters, quarters[1:]):
            # Each handle lies along the tangent at its end, (y, -x) / radius in the
            # direction of travel.
            first = (x0 + k * y0 / radius, y0 - k * x0 / radius)
            second = (x1 - k * y1 / radius, y1 + k * x1 / radius)
            path.append(f"C {point(*first)} {point(*second)} {point(x1, y1)}")
        return " ".join(path) + " Z"

    ring = f"{circle(_RING_OUTER)} {circle(_RING_INNER)}"
    (ax, ay), (bx, by), (tx, ty) = _TRIANGLE
    triangle = (f"M {_symbolic_number(ax)},{_symbolic_number(ay)} "
                f"L {_symbolic_number(bx)},{_symbolic_number(by)} "
                f"L {_symbolic_number(tx)},{_symbolic_number(ty)} Z")
    paint = 'class="ColorScheme-Text" fill="currentColor"'
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{_SYMBOLIC_SIZE}" '
        f'height="{_SYMBOLIC_SIZE}" viewBox="0 0 {_SYMBOLIC_SIZE} {_SYMBOLIC_SIZE}">\n'
        "  <title>Lumivane</title>\n"
        '  <style id="current-color-scheme" type="text/css">'
        f".ColorScheme-Text {{ color:{_hex(SYMBOLIC_DEFAULT_COLOUR)}; }}</style>\n"
        f'  <path {paint} fill-rule="evenodd" d="{ring}"/>\n'
        f'  <path {paint} d="{triangle}"/>\n'
        "</svg>\n"
    )


def index_theme() -> str:
    """The hicolor theme's index for the directories written here: without one, hosts that
    search a theme directory by name (GTK's icon theme among them) find nothing in it."""
    fixed = [f"{size}x{size}/apps" for size in APP_ICON_SIZES]
    directories = fixed + ["scalable/apps", "symbolic/apps"]
    text = ("[Icon Theme]\nName=Hicolor\nComment=Fallback icon theme\nHidden=true\n"
            f"Directories={','.join(directories)}\n")
    for directory, size in zip(fixed, APP_ICON_SIZES):
        text += f"\n[{directory}]\nSize={size}\nContext=Applications\nType=Fixed\n"
    text += ("\n[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nContext=Applications\n"
             "Type=Scalable\n")
    text += ("\n[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nContext=Applications\n"
             "Type=Scalable\n")
    return text


def app_icon_files() -> dict[str, bytes]:
    """Path inside an icon theme directory -> contents, for every application icon, the
    symbolic tray icon and the theme's index."""
    files = {f"hicolor/scalable/apps/{APP_ID}.svg": app_icon_svg().encode(),
             f"hicolor/symbolic/apps/{APP_ID}-symbolic.svg": symbolic_icon_svg().encode(),
             "hicolor/index.theme": index_theme().encode()}
    for size in APP_ICON_SIZES:
        files[f"hicolor/{size}x{size}/apps/{APP_ID}.png"] = encode_rgba_png(app_icon_pixels(size))
    return files


# --- PNG -----------------------------------------------------------------------------------


def _chunk(kind: bytes, payload: bytes) -> bytes:
    return (
        struct.pack(">I", len(payload))
        + kind
        + payload
        + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)
    )


def encode_rgba_png(rows: list[list[tuple[int, int, int, int]]]) -> bytes:
    """An 8-bit RGBA PNG of the given rows of pixels."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + b"".join(bytes(pixel) for pixel in row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + _chunk(b"IHDR", header)
        + _chunk(b"IDAT", zlib.compress(raw, 9))
        + _chunk(b"IEND", b"")
    )


def encode_png(mask: list[list[int]]) -> bytes:
    """An 8-bit RGBA PNG, black everywhere, with mask as its alpha channel."""
    return encode_rgba_png([[(0, 0, 0, a) for a in row] for row in mask])


def _usage() -> str:
    lines = __doc__.strip().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("Usage:"))
    return "\n".join(lines[start:])


def main(argv: list[str]) -> int:
    if len(argv) == 2 and not argv[1].startswith("-"):
        directory = Path(argv[1])
        directory.mkdir(parents=True, exist_ok=True)
        for name, size in SIZES.items():
            (directory / name).write_bytes(encode_png(alpha_mask(size)))
        return 0
    if len(argv) == 3 and argv[1] == "--application":
        theme = Path(argv[2])
        for name, data in app_icon_files().items():
            path = theme / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        return 0
    print(_usage(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
