"""The application icon: reproducible, the tray icon's mark in colour, and its SVG drawn
the same as its PNGs by the renderer that icon themes use (librsvg). The symbolic tray
icon beside it: the same mark in one colour, which a panel's stylesheet sets."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pngread
from harness.pictures import contrast_ratio, strongest_contrast

import make_icon  # the generator's own drawing of the tray mask

MAKE_ICON = Path(make_icon.__file__).resolve()

APP_ID = "io.lumivane.Launcher"
PNG_SIZES = (48, 128, 256)
SVG_PATH = f"hicolor/scalable/apps/{APP_ID}.svg"
SYMBOLIC_PATH = f"hicolor/symbolic/apps/{APP_ID}-symbolic.svg"
INDEX_PATH = "hicolor/index.theme"
SVG = "{http://www.w3.org/2000/svg}"
RESOURCES = os.environ.get("LUMIVANE_BUNDLE_RESOURCES")


def png_path(size):
    return f"hicolor/{size}x{size}/apps/{APP_ID}.png"


def draw_app_icons(theme: Path) -> None:
    subprocess.run([sys.executable, str(MAKE_ICON), "--application", str(theme)], check=True)


def premultiplied(pixel):
    alpha = pixel[3]
    return tuple(c * alpha / 255 for c in pixel[:3]) + (alpha,)


def is_ink(pixel):
    """A fully covered pixel of strong colour: the ring or the triangle, not the pale disc
    inside the ring."""
    r, g, b, a = pixel
    return a == 255 and max(r, g, b) - min(r, g, b) > 80


class AppIconTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="lumivane-app-icon-")
        cls.first = Path(cls._tmp.name) / "first"
        cls.second = Path(cls._tmp.name) / "second"
        draw_app_icons(cls.first)
        draw_app_icons(cls.second)
        cls.rows = {}
        for size in PNG_SIZES:
            width, height, rows = pngread.rgba_rows((cls.first / png_path(size)).read_bytes())
            cls.rows[size] = (width, height, rows)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_writes_the_scalable_icon_and_each_size_the_same_on_every_run(self):
        written = {str(p.relative_to(self.first)) for p in self.first.rglob("*") if p.is_file()}
        self.assertEqual(written, {SVG_PATH, SYMBOLIC_PATH, INDEX_PATH} |
                         {png_path(size) for size in PNG_SIZES})
        for name in written:
            with self.subTest(name=name):
                self.assertEqual((self.first / name).read_bytes(),
                                 (self.second / name).read_bytes())

    def test_pngs_are_square_colour_pictures_without_varying_chunks(self):
        for size in PNG_SIZES:
            with self.subTest(size=size):
                data = (self.first / png_path(size)).read_bytes()
                self.assertEqual({kind for kind, _ in pngread.chunks(data)},
                                 {b"IHDR", b"IDAT", b"IEND"})
                width, height, rows = self.rows[size]
                self.assertEqual((width, height), (size, size))
                pixels = [pixel for row in rows for pixel in row]
                for corner in (rows[0][0], rows[0][-1], rows[-1][0], rows[-1][-1]):
                    self.assertEqual(corner[3], 0, "corners lie outside the ring")
                # Colour, not a tintable template: more than one hue among the opaque pixels.
                self.assertGreater(len({p[:3] for p in pixels if p[3] == 255}), 2)

    def test_the_mark_is_the_tray_icons_mark(self):
        # Where the tray icon is fully inked, the application icon shows the ring or the
        # triangle; where the tray icon is empty, it shows the disc or nothing.
        for size in PNG_SIZES:
            with self.subTest(size=size):
                tray = make_icon.alpha_mask(size)
                _, _, rows = self.rows[size]
                inked = [(x, y) for y in range(size) for x in range(size) if tray[y][x] == 255]
                empty = [(x, y) for y in range(size) for x in range(size) if tray[y][x] == 0]
                self.assertEqual([p for p in inked if not is_ink(rows[p[1]][p[0]])], [])
                self.assertEqual([p for p in empty if is_ink(rows[p[1]][p[0]])], [])
                # Inside the ring, off the triangle: the pale disc, opaque.
                disc = rows[size // 2][int(0.3 * size)]
                self.assertEqual(disc[3], 255)
                self.assertFalse(is_ink(disc))

    def test_the_svg_renders_as_the_pngs(self):
        renderer = shutil.which("rsvg-convert")
        if renderer is None:
            self.fail("rsvg-convert (Debian package librsvg2-bin) is needed to render the SVG")
        svg = self.first / SVG_PATH
        root = ElementTree.parse(svg).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(root.get("viewBox"), "0 0 256 256")
        for size in PNG_SIZES:
            with self.subTest(size=size):
                rendered = Path(self._tmp.name) / f"rendered-{size}.png"
                subprocess.run([renderer, "-w", str(size), "-h", str(size), "-o",
                                str(rendered), str(svg)], check=True)
                width, height, theirs = pngread.rgba_rows(rendered.read_bytes())
                self.assertEqual((width, height), (size, size))
                _, _, ours = self.rows[size]
                differences = [
                    max(abs(a - b) for a, b in zip(premultiplied(p), premultiplied(q)))
                    for row_a, row_b in zip(theirs, ours) for p, q in zip(row_a, row_b)]
                # Two antialiasing rasterisers differ a little along the edges only.
                self.assertLessEqual(max(differences), 48)
                self.assertLessEqual(sum(differences) / len(differences), 2.0)

    @unittest.skipUnless(RESOURCES, "LUMIVANE_BUNDLE_RESOURCES names no bundle to check")
    def test_the_built_icons_match_the_generator(self):
        built = Path(RESOURCES).parent / "icons"
        for name in [SVG_PATH, SYMBOLIC_PATH, INDEX_PATH] + [png_path(size) for size in PNG_SIZES]:
            with self.subTest(name=name):
                self.assertEqual((built / name).read_bytes(), (self.first / name).read_bytes())



def render(svg: Path, size: int, out: Path):
    subprocess.run([shutil.which("rsvg-convert") or "rsvg-convert", "-w", str(size), "-h",
                    str(size), "-o", str(out), str(svg)], check=True)
    return pngread.rgba_rows(out.read_bytes())[2]


def over(rows, background):
    """RGBA rows drawn over an opaque background, as a bar draws its icon."""
    return [tuple(round((c * a + b * (255 - a)) / 255) for c, b in zip(p[:3], background))
            for row in rows for p in row for a in (p[3],)]


def rgb(colour: str):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def recoloured(svg: Path, colour: str) -> Path:
    """A copy of the symbolic icon with the colour a panel's stylesheet gives it."""
    path = svg.parent / f"recoloured-{colour[1:]}.svg"
    path.write_text(re.sub(r"color:#[0-9a-f]{6}", f"color:{colour}", svg.read_text()))
    return path


class SymbolicIconTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="lumivane-symbolic-icon-")
        cls.theme = Path(cls._tmp.name) / "theme"
        draw_app_icons(cls.theme)
        cls.svg = cls.theme / SYMBOLIC_PATH
        cls.text = cls.svg.read_text()

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_every_shape_is_filled_in_the_text_colour_of_the_panels_stylesheet(self):
        root = ElementTree.fromstring(self.text)
        self.assertEqual(root.get("viewBox"), "0 0 16 16")
        [style] = root.iter(f"{SVG}style")
        self.assertEqual(style.get("id"), "current-color-scheme")
        self.assertRegex(style.text, r"^\.ColorScheme-Text \{ color:#[0-9a-f]{6}; \}$")
        shapes = [e for e in root.iter() if e.tag not in
                  {f"{SVG}svg", f"{SVG}title", f"{SVG}style"}]
        self.assertEqual({e.tag for e in shapes}, {f"{SVG}path"})
        for shape in shapes:
            with self.subTest(d=shape.get("d")[:20]):
                self.assertEqual((shape.get("class"), shape.get("fill"), shape.get("stroke")),
                                 ("ColorScheme-Text", "currentColor", None))
                # Moves, lines and cubic curves only: the tray draws them without
                # trigonometry, which arcs would bring into its memory.
                self.assertRegex(shape.get("d"), r"^[MLCZ0-9., -]+$")

    def test_it_draws_the_tray_mark_in_the_colour_the_stylesheet_gives(self):
        # A panel's stylesheet replaces the colour: every pixel drawn takes it, and the
        # shape is the tray mask's.
        for colour in ("#ff0000", "#eff0f1", "#232629"):
            svg = recoloured(self.svg, colour)
            for size in (16, 22, 32):
                with self.subTest(colour=colour, size=size):
                    rows = render(svg, size, self.svg.parent / f"recoloured-{colour[1:]}-{size}.png")
                    opaque = {p[:3] for row in rows for p in row if p[3] == 255}
                    self.assertEqual(opaque, {rgb(colour)})
                    mask = make_icon.alpha_mask(size)
                    differences = [abs(p[3] - m) for row, mrow in zip(rows, mask)
                                   for p, m in zip(row, mrow)]
                    self.assertLessEqual(sum(differences) / len(differences), 8.0)

    def test_it_stands_out_on_every_bar_whether_the_host_recolours_it_or_not(self):
        # (bar, its background, the text colour a recolouring host gives the icon, or None
        # where the host draws the icon's own colour). Hosts that look the name up without
        # recolouring it put it on light and on near-black bars alike.
        bars = (
            ("a white bar, not recoloured", "#ffffff", None),
            ("a near-black bar (waybar's), not recoloured", "#1e1e2a", None),
            ("a black bar, not recoloured", "#000000", None),
            ("Plasma Breeze light", "#eff0f1", "#232629"),
            ("Plasma Breeze dark", "#2a2e32", "#fcfcfc"),
            ("GNOME's top bar", "#000000", "#ffffff"),
            ("Xfce in Adwaita", "#f6f5f4", "#2e3436"),
            ("Xfce in Adwaita dark", "#353535", "#eeeeec"),
        )
        for name, background, text in bars:
            svg = recoloured(self.svg, text) if text else self.svg
            for size in (16, 22, 44):
                with self.subTest(bar=name, size=size):
                    rows = render(svg, size, svg.parent / f"{background[1:]}-{size}.png")
                    colours = over(rows, rgb(background))
                    ratio = strongest_contrast(colours, rgb(background))
                    if size == 22:
                        sys.stderr.write(f"\nmeasured: {name} ({background}): {ratio:.2f}:1\n")
                    self.assertGreaterEqual(ratio, 3.0)
                    # A recolouring host draws the icon exactly in its text colour.
                    if text:
                        self.assertAlmostEqual(ratio, contrast_ratio(rgb(text), rgb(background)),
                                               places=2)


if __name__ == "__main__":
    unittest.main()
