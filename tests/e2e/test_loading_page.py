"""The window before the server is ready: the dark loading page, drawn with
real CJK glyphs, and no navigation while READY has not come."""
import unittest

from Xlib import error

import harness as h

BACKGROUND = (0x0B, 0x0A, 0x0C)
TEXT = (0x8A, 0x85, 0x90)
CJK_GLYPHS = 4  # 正在打开 (the ellipsis after them is Latin)


def setUpModule():
    h.require_environment()
    h.become_subreaper()


class Picture:
    def __init__(self, width, height, rgb):
        self.w, self.h, self.rgb = width, height, rgb

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.rgb[i:i + 3])

    def ink(self, x, y):
        return self.at(x, y) != BACKGROUND

    def ink_box(self):
        """The smallest box holding every pixel that is not background, or
        None for a blank picture."""
        bg = bytes(BACKGROUND) * self.w
        rows = [y for y in range(self.h) if self.rgb[y * self.w * 3:(y + 1) * self.w * 3] != bg]
        if not rows:
            return None
        cols = [x for x in range(self.w) if any(self.ink(x, y) for y in range(rows[0], rows[-1] + 1))]
        return cols[0], rows[0], cols[-1], rows[-1]


def close_to(c, ref, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(c, ref))


def glyph_cells(pic, box):
    """The first CJK_GLYPHS glyph cells of the text as sets of strongly inked
    pixels, relative to each cell. The glyphs are the tall part of the line:
    the ellipsis that follows them only inks a few rows."""
    x0, y0, x1, y1 = box
    height = y1 - y0 + 1
    tall = []
    for x in range(x0, x1 + 1):
        rows = [y for y in range(y0, y1 + 1) if pic.ink(x, y)]
        if rows and rows[-1] - rows[0] >= height // 2:
            tall.append(x)
    right = tall[-1]
    width = (right - x0 + 1) / CJK_GLYPHS
    mid = [(b + t) // 2 for b, t in zip(BACKGROUND, TEXT)]
    cells = []
    for k in range(CJK_GLYPHS):
        left = x0 + round(k * width)
        cell = {(x - left, y - y0)
                for x in range(left, x0 + round((k + 1) * width))
                for y in range(y0, y1 + 1)
                if pic.at(x, y)[1] > mid[1]}
        cells.append(cell)
    return cells, round(width), height


def framed(cell, width, height):
    """True when the cell's ink draws a rectangle round its edge, the way a
    missing-glyph box does."""
    if not cell:
        return False
    xs = [x for x, _ in cell]
    ys = [y for _, y in cell]
    l, r, t, b = min(xs), max(xs), min(ys), max(ys)
    def filled(points):
        points = list(points)
        return sum(p in cell for p in points) >= 0.8 * len(points)
    return (filled((x, t) for x in range(l, r + 1)) and filled((x, b) for x in range(l, r + 1)) and
            filled((l, y) for y in range(t, b + 1)) and filled((r, y) for y in range(t, b + 1)))


class LoadingPageTest(unittest.TestCase):
    def test_dark_page_with_grey_cjk_text_until_ready(self):
        with h.Run(plan=[{"ready": False}]) as r:
            r.start()
            win = r.main_window()
            self.assertEqual(r.x.geometry(win), (1180, 780))
            # The minimum size is set just after the window is shown.
            h.wait_for("the minimum size 980x620", lambda: r.x.min_size(win) == (980, 620), timeout=5)

            last = [None]

            def drawn():
                # Drawn: the page's colour, some ink, and the same picture
                # twice in a row.
                try:
                    pic = Picture(*h.screenshot(win))
                except (error.XError, h.subprocess.CalledProcessError):
                    return None
                previous, last[0] = last[0], pic.rgb
                box = pic.ink_box()
                painted = pic.at(0, 0) == BACKGROUND
                return (pic, box) if painted and box and pic.rgb == previous else None
            pic, box = h.wait_for("the loading text to be drawn", drawn, timeout=30, interval=0.2)
            x0, y0, x1, y1 = box

            with self.subTest("background"):
                # Everything but the text is the page's dark colour: corners,
                # edges and the middle of each side.
                for x, y in [(0, 0), (pic.w - 1, 0), (0, pic.h - 1), (pic.w - 1, pic.h - 1),
                             (pic.w // 2, 5), (5, pic.h // 2), (pic.w // 2, pic.h - 5),
                             (pic.w - 5, pic.h // 2), (pic.w // 4, pic.h // 4)]:
                    self.assertEqual(pic.at(x, y), BACKGROUND, (x, y))
                # The text is one short line in the middle of the window.
                self.assertLess(x1 - x0, 200)
                self.assertLess(y1 - y0, 30)
                self.assertLess(abs((x0 + x1) / 2 - pic.w / 2), 20)
                self.assertLess(abs((y0 + y1) / 2 - pic.h / 2), 20)

            with self.subTest("text colour"):
                inked = [pic.at(x, y) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1)
                         if pic.ink(x, y)]
                full = [c for c in inked if close_to(c, TEXT, 4)]
                self.assertGreaterEqual(len(full), 5, "few pixels in the text colour")
                # Nothing brighter than the text colour: the rest is its
                # antialiased blend with the background.
                self.assertFalse([c for c in inked if any(a > b + 6 for a, b in zip(c, TEXT))])

            with self.subTest("CJK glyphs, not boxes"):
                cells, width, height = glyph_cells(pic, box)
                self.assertGreaterEqual(height, 11, "the glyphs are too short for CJK")
                for k, cell in enumerate(cells):
                    self.assertGreater(len(cell), 8, "glyph %d is (nearly) blank" % k)
                    self.assertFalse(framed(cell, width, height), "glyph %d is a box" % k)
                for a in range(len(cells)):
                    for b in range(a + 1, len(cells)):
                        differ = len(cells[a] ^ cells[b])
                        self.assertGreater(differ, 0.15 * width * height,
                                           "glyphs %d and %d look alike" % (a, b))

            with self.subTest("no navigation without READY"):
                self.assertEqual(r.events(type="load"), [])
                self.assertEqual(len(r.runs()), 1)


if __name__ == "__main__":
    unittest.main()
