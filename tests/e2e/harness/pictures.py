"""The pixels of screenshots, and how well one colour stands out against another.

Contrast is WCAG 2's: the relative luminance of each colour from its linearised sRGB
channels, and the ratio (lighter + 0.05) / (darker + 0.05), from 1 (the same colour) to 21
(black on white). Graphics must reach 3:1 against what is next to them to be seen.
"""

import subprocess
from collections import Counter
from dataclasses import dataclass


def relative_luminance(rgb):
    """The relative luminance (0 to 1) of an sRGB colour given as 0-255 channels."""
    def linear(channel):
        value = channel / 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    red, green, blue = (linear(c) for c in rgb)
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue


def contrast_ratio(first, second):
    """The contrast ratio of two colours, in either order."""
    lighter, darker = sorted((relative_luminance(first), relative_luminance(second)),
                             reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def strongest_contrast(colours, background, least=6):
    """The contrast against `background` that at least `least` of `colours` reach: the
    picture's most contrasting pixels, without letting a stray pixel or two decide."""
    ratios = sorted((contrast_ratio(colour, background) for colour in colours), reverse=True)
    if len(ratios) < least:
        return 1.0
    return ratios[least - 1]


def distance_to_blend(colour, background, foreground):
    """How far `colour` lies from the nearest mix of `background` and `foreground` (in RGB,
    0-255 a channel): 0 for either colour and for every antialiased edge between them. A
    drawing in one colour on a flat background has only such pixels; a second colour in it
    (an outline, a light fill) lies off that line."""
    direction = [f - b for f, b in zip(foreground, background)]
    offset = [c - b for c, b in zip(colour, background)]
    length = sum(d * d for d in direction)
    t = 0.0 if length == 0 else max(0.0, min(1.0, sum(o * d for o, d in zip(offset, direction))
                                              / length))
    return sum((o - t * d) ** 2 for o, d in zip(offset, direction)) ** 0.5


def colour_distance(first, second):
    return sum((a - b) ** 2 for a, b in zip(first, second)) ** 0.5


@dataclass(frozen=True)
class Picture:
    width: int
    height: int
    rgb: bytes  # row by row, three bytes a pixel

    def pixel(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.rgb[offset:offset + 3])

    def colours(self, box):
        """The colours of the pixels inside box = (x, y, width, height)."""
        x0, y0, width, height = box
        return [self.pixel(x, y) for y in range(y0, y0 + height) for x in range(x0, x0 + width)]

    def most_common_colour(self, box):
        return Counter(self.colours(box)).most_common(1)[0][0]

    def bounds_of_difference(self, box, background, tolerance=16):
        """The smallest box around the pixels inside `box` whose colour differs from
        `background` by more than `tolerance` in a channel, or None when none does."""
        x0, y0, width, height = box
        found = [(x, y) for y in range(y0, y0 + height) for x in range(x0, x0 + width)
                 if max(abs(a - b) for a, b in zip(self.pixel(x, y), background)) > tolerance]
        if not found:
            return None
        xs, ys = [x for x, _ in found], [y for _, y in found]
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


    def changed_runs(self, other, box, tolerance=16, gap=3):
        """Where `other` (a picture of the same screen) differs from this one inside `box`:
        the boxes around each horizontal run of columns that differ, runs apart by at least
        `gap` unchanged columns, from left to right."""
        x0, y0, width, height = box
        changed = {}
        for x in range(x0, x0 + width):
            rows = [y for y in range(y0, y0 + height)
                    if max(abs(a - b) for a, b in zip(self.pixel(x, y), other.pixel(x, y)))
                    > tolerance]
            if rows:
                changed[x] = (min(rows), max(rows))
        runs, current = [], []
        for x in sorted(changed):
            if current and x - current[-1] > gap:
                runs.append(current)
                current = []
            current.append(x)
        if current:
            runs.append(current)
        boxes = []
        for run in runs:
            top = min(changed[x][0] for x in run)
            bottom = max(changed[x][1] for x in run)
            boxes.append((run[0], top, run[-1] - run[0] + 1, bottom - top + 1))
        return boxes


def read_picture(path):
    """A picture file's pixels, through ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", str(path)], check=True,
                          capture_output=True, text=True, timeout=30).stdout
    width, height = (int(n) for n in size.split())
    rgb = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], check=True,
                         capture_output=True, timeout=30).stdout
    if len(rgb) != 3 * width * height:
        raise AssertionError(f"{path}: {len(rgb)} bytes of pixels for {width} x {height}")
    return Picture(width, height, rgb)


def _luma(rgb):
    red, green, blue = rgb
    return 0.299 * red + 0.587 * green + 0.114 * blue


def _rise_widths(values, least_step):
    """The 10 %-90 % rise distance, in pixels, of every monotonic run along `values` that
    changes by at least `least_step`: how many pixels an edge is blended over."""
    widths, start = [], 0
    while start < len(values) - 1:
        step = values[start + 1] - values[start]
        if step == 0:
            start += 1
            continue
        end = start + 1
        while end + 1 < len(values) and (values[end + 1] - values[end]) * step > 0:
            end += 1
        low, high = values[start], values[end]
        if abs(high - low) >= least_step:
            def crossing(level):
                # Where the run first passes `level`, between two pixel centres.
                for i in range(start, end):
                    a, b = values[i], values[i + 1]
                    if (a - level) * (b - level) <= 0 and a != b:
                        return i + (level - a) / (b - a)
                return float(end)
            widths.append(abs(crossing(low + 0.9 * (high - low))
                              - crossing(low + 0.1 * (high - low))))
        start = end
    return widths


def edge_blend(picture, box, least_step=96):
    """How wide, on average and in pixels, the strong edges inside `box` are blended: the
    10 %-90 % rise distance of every change in brightness of at least `least_step` (0-255)
    along the rows and columns. About 1 for a drawing made at the screen's pixels; an
    enlarged picture spreads each edge over more pixels."""
    x0, y0, width, height = box
    lines = [[_luma(picture.pixel(x, y)) for x in range(x0, x0 + width)]
             for y in range(y0, y0 + height)]
    lines += [[_luma(picture.pixel(x, y)) for y in range(y0, y0 + height)]
              for x in range(x0, x0 + width)]
    widths = [w for line in lines for w in _rise_widths(line, least_step)]
    return sum(widths) / len(widths) if widths else 0.0
