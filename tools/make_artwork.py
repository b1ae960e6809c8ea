#!/usr/bin/python3
"""Draw the program's twelve 480x272 images into images/.

Run from anywhere: /usr/bin/python3 tools/make_artwork.py [NAME...]
With names (e.g. aboutPerson.jpg) only those images are drawn.
Everything is drawn with PIL shapes and the program's own font
(fonts/comic.ttf), at three times the size, then scaled down for smooth
edges. The plates, keys and bands lie under the label positions that the
program draws its texts at, so they stay light.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = os.path.join(ROOT, "fonts", "comic.ttf")
OUT = os.path.join(ROOT, "images")

W, H = 480, 272
S = 3  # supersampling factor

# Palette
NAVY = (29, 43, 83)
NAVY_LIGHT = (55, 88, 140)
TEAL = (58, 124, 146)
NIGHT = (24, 22, 40)
CREAM = (255, 249, 230)
PAPER = (252, 244, 222)
GOLD = (232, 180, 74)
GOLD_DARK = (190, 138, 52)
ORANGE = (232, 122, 58)
MAROON = (122, 38, 58)
INK = (38, 40, 62)
SOFT_INK = (86, 90, 118)
WHITE = (255, 255, 255)
SKIN = (250, 214, 180)
SKIN_DARK = (206, 150, 118)
HAIR = (246, 246, 242)
HAIR_EDGE = (170, 170, 176)
KEY_EDGE = (150, 176, 214)


class Canvas:
    """A supersampled drawing surface; all coordinates are final pixels."""

    def __init__(self, background=(0, 0, 0)):
        self.img = Image.new("RGB", (W * S, H * S), background)
        self.draw = ImageDraw.Draw(self.img, "RGBA")
        self.fonts = {}

    @staticmethod
    def p(v):
        return int(round(v * S))

    def box(self, x0, y0, x1, y1):
        return [self.p(x0), self.p(y0), self.p(x1), self.p(y1)]

    def font(self, size):
        key = int(round(size * S))
        if key not in self.fonts:
            self.fonts[key] = ImageFont.truetype(FONT, key)
        return self.fonts[key]

    def gradient(self, top, bottom, y0=0, y1=H):
        a, b = self.p(y0), self.p(y1)
        for y in range(a, b):
            t = (y - a) / max(1, b - a - 1)
            col = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
            self.draw.line([(0, y), (W * S, y)], fill=col)

    def rect(self, x0, y0, x1, y1, fill, radius=0, outline=None, width=1.0):
        w = max(1, self.p(width)) if outline else 0
        if radius:
            self.draw.rounded_rectangle(self.box(x0, y0, x1, y1), radius=self.p(radius),
                                        fill=fill, outline=outline, width=w)
        else:
            self.draw.rectangle(self.box(x0, y0, x1, y1), fill=fill, outline=outline, width=w)

    def plate(self, x0, y0, x1, y1, radius=7, fill=CREAM, edge=GOLD):
        """Light rounded plate with a soft drop shadow."""
        self.rect(x0 + 1.5, y0 + 2, x1 + 1.5, y1 + 2, (0, 0, 0, 70), radius)
        self.rect(x0, y0, x1, y1, fill, radius, edge, 1.2)

    def ellipse(self, cx, cy, rx, ry, fill, outline=None, width=1.0):
        w = max(1, self.p(width)) if outline else 0
        self.draw.ellipse(self.box(cx - rx, cy - ry, cx + rx, cy + ry), fill=fill,
                          outline=outline, width=w)

    def circle(self, cx, cy, r, fill, outline=None, width=1.0):
        self.ellipse(cx, cy, r, r, fill, outline, width)

    def polygon(self, pts, fill, outline=None, width=1.0):
        pts = [(self.p(x), self.p(y)) for x, y in pts]
        self.draw.polygon(pts, fill=fill)
        if outline:
            self.draw.line(pts + [pts[0]], fill=outline, width=max(1, self.p(width)), joint="curve")

    def line(self, pts, fill, width=1.0):
        self.draw.line([(self.p(x), self.p(y)) for x, y in pts], fill=fill,
                       width=max(1, self.p(width)), joint="curve")

    def arc(self, cx, cy, rx, ry, start, end, fill, width=1.0):
        self.draw.arc(self.box(cx - rx, cy - ry, cx + rx, cy + ry), start, end, fill=fill,
                      width=max(1, self.p(width)))

    def text(self, x, y, s, size, fill, bold=False, anchor="la", shadow=None):
        f = self.font(size)
        sw = max(1, int(round(size * S / 22))) if bold else 0
        if shadow:
            self.draw.text((self.p(x + 1), self.p(y + 1.2)), s, font=f, fill=shadow,
                           anchor=anchor, stroke_width=sw, stroke_fill=shadow)
        self.draw.text((self.p(x), self.p(y)), s, font=f, fill=fill, anchor=anchor,
                       stroke_width=sw, stroke_fill=fill)

    def text_width(self, s, size):
        return self.font(size).getlength(s) / S

    def paragraph(self, x, y, width, s, size, fill, spacing=1.25):
        """Word-wrapped text; returns the y below the last line."""
        words, line = s.split(), ""
        for word in words:
            trial = (line + " " + word).strip()
            if line and self.text_width(trial, size) > width:
                self.text(x, y, line, size, fill)
                y += size * spacing
                line = word
            else:
                line = trial
        if line:
            self.text(x, y, line, size, fill)
            y += size * spacing
        return y

    def finish(self):
        return self.img.resize((W, H), Image.LANCZOS)


# Decorations -----------------------------------------------------------------

def bokeh(c, seed, count=14, colour=(255, 255, 255), alpha=(10, 28), area=(0, 0, W, H)):
    """Soft translucent circles; a tiny LCG keeps the pattern reproducible."""
    state = seed

    def rnd():
        nonlocal state
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        return state / 0x7FFFFFFF

    x0, y0, x1, y1 = area
    for _ in range(count):
        cx = x0 + rnd() * (x1 - x0)
        cy = y0 + rnd() * (y1 - y0)
        r = 8 + rnd() * 30
        a = int(alpha[0] + rnd() * (alpha[1] - alpha[0]))
        c.circle(cx, cy, r, colour + (a,))


def menu_background(c, seed):
    c.gradient(NAVY, TEAL)
    bokeh(c, seed)
    # faint ruled lines, like a notebook
    for y in range(30, H, 22):
        c.line([(0, y), (W, y)], (255, 255, 255, 10), 0.6)


def title(c, x, y, s, size=24, anchor="la"):
    c.text(x, y, s, size, CREAM, bold=True, anchor=anchor, shadow=(0, 0, 0, 110))


def help_band(c):
    """Light band for the one-line help text at y 252."""
    c.rect(0, 246.5, W, 248, GOLD)
    c.rect(0, 248, W, H, CREAM)


def icon_disc(c, cx, cy, kind, r=13):
    c.circle(cx + 1, cy + 1.5, r, (0, 0, 0, 70))
    c.circle(cx, cy, r, GOLD, CREAM, 1.4)
    ICONS[kind](c, cx, cy)


def icon_books(c, x, y):
    for i, col in enumerate((MAROON, NAVY_LIGHT, ORANGE)):
        c.rect(x - 7 + i * 5, y - 7 + (i % 2), x - 3 + i * 5, y + 7, col, 1, INK, 0.6)


def icon_book(c, x, y):
    c.polygon([(x, y - 4), (x - 8, y - 7), (x - 8, y + 6), (x, y + 8)], CREAM, INK, 0.8)
    c.polygon([(x, y - 4), (x + 8, y - 7), (x + 8, y + 6), (x, y + 8)], WHITE, INK, 0.8)
    for k in (-3, 0, 3):
        c.line([(x - 6, y + k - 1), (x - 2, y + k)], SOFT_INK, 0.5)


def icon_star(c, x, y):
    pts = []
    for i in range(10):
        r = 8 if i % 2 == 0 else 3.6
        a = -math.pi / 2 + i * math.pi / 5
        pts.append((x + r * math.cos(a), y + r * math.sin(a)))
    c.polygon(pts, CREAM, INK, 0.8)


def icon_question(c, x, y):
    c.text(x, y + 0.5, "?", 17, INK, bold=True, anchor="mm")


def icon_info(c, x, y):
    c.circle(x, y - 5.5, 2, INK)
    c.rect(x - 1.8, y - 2, x + 1.8, y + 7, INK, 1.5)


def icon_magnifier(c, x, y):
    c.circle(x - 2, y - 2, 5.5, (255, 255, 255, 160), INK, 1.6)
    c.line([(x + 2, y + 2), (x + 7, y + 7)], INK, 2.4)


def icon_dice(c, x, y):
    c.rect(x - 7, y - 7, x + 7, y + 7, WHITE, 3, INK, 0.9)
    for dx, dy in ((-3.5, -3.5), (0, 0), (3.5, 3.5)):
        c.circle(x + dx, y + dy, 1.3, INK)


def icon_globe(c, x, y):
    c.circle(x, y, 7.5, (140, 200, 230), INK, 1)
    c.ellipse(x, y, 3.2, 7.5, None, INK, 0.8)
    c.line([(x - 7.5, y), (x + 7.5, y)], INK, 0.8)


def icon_clock(c, x, y):
    c.circle(x, y, 7.5, WHITE, INK, 1)
    c.line([(x, y), (x, y - 5)], INK, 1.1)
    c.line([(x, y), (x + 3.5, y + 1.5)], INK, 1.1)


def icon_pad(c, x, y):
    c.rect(x - 8, y - 4.5, x + 8, y + 5, WHITE, 4, INK, 0.9)
    c.line([(x - 5, y), (x - 2, y)], INK, 1)
    c.line([(x - 3.5, y - 1.5), (x - 3.5, y + 1.5)], INK, 1)
    c.circle(x + 3, y - 1, 1.1, ORANGE)
    c.circle(x + 5, y + 1.2, 1.1, NAVY_LIGHT)


def icon_person(c, x, y):
    c.circle(x, y - 3, 3.5, INK)
    c.ellipse(x, y + 6, 6, 4.5, INK)


def icon_number(n):
    def draw(c, x, y):
        c.text(x, y + 0.5, str(n), 12, INK, bold=True, anchor="mm")
    return draw


ICONS = {
    "books": icon_books, "book": icon_book, "star": icon_star, "question": icon_question,
    "info": icon_info, "magnifier": icon_magnifier, "dice": icon_dice, "globe": icon_globe,
    "clock": icon_clock, "pad": icon_pad, "person": icon_person,
}
ICONS.update({"n%d" % n: icon_number(n) for n in range(1, 11)})


def professor(c, cx, top, height, pose="book"):
    """Profesor Zelu, the mascot: 100 units tall from cap to waist."""
    u = height / 100.0

    def P(x, y):
        return (cx + x * u, top + y * u)

    def poly(pts, fill, outline=None, w=1.0):
        c.polygon([P(x, y) for x, y in pts], fill, outline, w * u)

    def ell(x, y, rx, ry, fill, outline=None, w=1.0):
        px, py = P(x, y)
        c.ellipse(px, py, rx * u, ry * u, fill, outline, w * u)

    def ln(pts, fill, w=1.0):
        c.line([P(x, y) for x, y in pts], fill, w * u)

    edge = (60, 40, 50)
    # gown with gold trim, shirt and bow tie
    poly([(-13, 60), (13, 60), (31, 69), (38, 82), (40, 100), (-40, 100), (-38, 82), (-31, 69)],
         MAROON, edge, 1.2)
    poly([(-12, 61), (-6, 61), (-2, 100), (-9, 100)], GOLD)
    poly([(12, 61), (6, 61), (2, 100), (9, 100)], GOLD)
    poly([(-7, 60), (7, 60), (0, 78)], WHITE, (180, 180, 190), 0.6)
    poly([(-9, 60), (-9, 69), (0, 64.5)], ORANGE, edge, 0.6)
    poly([(9, 60), (9, 69), (0, 64.5)], ORANGE, edge, 0.6)
    ell(0, 64.5, 2.2, 2.2, (200, 90, 40))
    # head
    ell(-20, 43, 5, 6, SKIN, SKIN_DARK, 0.8)
    ell(20, 43, 5, 6, SKIN, SKIN_DARK, 0.8)
    ell(0, 41, 19.5, 21, SKIN, SKIN_DARK, 0.9)
    ell(-17, 32, 7.5, 7, HAIR, HAIR_EDGE, 0.6)
    ell(17, 32, 7.5, 7, HAIR, HAIR_EDGE, 0.6)
    ell(-11, 47, 4, 2.4, (250, 170, 160, 120))
    ell(11, 47, 4, 2.4, (250, 170, 160, 120))
    # eyebrows, glasses, eyes
    ln([(-14, 31), (-8, 29.5), (-3, 31)], HAIR_EDGE, 2.4)
    ln([(14, 31), (8, 29.5), (3, 31)], HAIR_EDGE, 2.4)
    ell(-8, 39, 6.8, 6.5, (220, 240, 255, 110), INK, 1.6)
    ell(8, 39, 6.8, 6.5, (220, 240, 255, 110), INK, 1.6)
    ln([(-1.5, 38.5), (1.5, 38.5)], INK, 1.4)
    ln([(-14.8, 38), (-19, 36.5)], INK, 1.2)
    ln([(14.8, 38), (19, 36.5)], INK, 1.2)
    ell(-8, 39.5, 2.2, 2.4, INK)
    ell(8, 39.5, 2.2, 2.4, INK)
    ell(-7.2, 38.6, 0.8, 0.8, WHITE)
    ell(8.8, 38.6, 0.8, 0.8, WHITE)
    # nose, moustache, smile
    ell(0, 46.5, 3.4, 3, (238, 176, 144))
    ell(-6, 52.5, 7.5, 3.8, HAIR, HAIR_EDGE, 0.6)
    ell(6, 52.5, 7.5, 3.8, HAIR, HAIR_EDGE, 0.6)
    px, py = P(0, 55)
    c.arc(px, py, 5 * u, 3.2 * u, 20, 160, (150, 70, 60), 1.2 * u)
    # mortarboard with tassel
    poly([(-16, 17), (16, 17), (15, 25), (-15, 25)], (45, 45, 58))
    poly([(-31, 14), (0, 4), (31, 14), (0, 23)], (40, 40, 52), (20, 20, 28), 0.8)
    ell(0, 13.5, 2, 1.4, GOLD)
    ln([(0, 13.5), (22, 16), (25, 28)], GOLD, 1.4)
    ell(25, 30, 2.4, 3.4, GOLD)
    # hands and prop
    if pose == "book":
        poly([(10, 76), (36, 72), (38, 98), (12, 100)], (176, 52, 52), edge, 1)
        poly([(13, 78), (34, 75), (35, 95), (14, 97)], (250, 244, 228))
        for k in range(4):
            ln([(17, 82 + k * 4), (31, 80 + k * 4)], SOFT_INK, 0.6)
        ell(11, 90, 4, 4, SKIN, SKIN_DARK, 0.8)
        ell(37, 86, 4, 4, SKIN, SKIN_DARK, 0.8)
    elif pose == "pointer":
        ln([(-30, 84), (-52, 48)], (120, 80, 40), 2.2)
        ell(-52, 48, 1.8, 1.8, WHITE)
        ell(-30, 85, 4.2, 4.2, SKIN, SKIN_DARK, 0.8)
    elif pose == "shrug":
        for side in (-1, 1):
            ln([(side * 33, 74), (side * 45, 84), (side * 51, 72)], MAROON, 7)
            ell(side * 53, 69, 6, 3.5, SKIN, SKIN_DARK, 0.8)


def speech_bubble(c, x0, y0, x1, y1, tail, lines, size=11):
    c.plate(x0, y0, x1, y1, 9, WHITE, GOLD_DARK)
    tx, ty = tail
    c.polygon([(tx - 6, y1 - 0.5), (tx + 6, y1 - 0.5), (tx - 2, y1 + 10)], WHITE)
    c.line([(tx - 6, y1), (tx - 2, y1 + 10), (tx + 6, y1)], GOLD_DARK, 1.2)
    y = y0 + 6
    for line in lines:
        c.text((x0 + x1) / 2, y, line, size, INK, anchor="ma")
        y += size * 1.3


def open_book(c, cx, cy, w, h):
    """A large open dictionary, pages with A-Z entries."""
    c.polygon([(cx - w / 2 - 4, cy - h / 2 + 6), (cx, cy - h / 2 + 12), (cx + w / 2 + 4, cy - h / 2 + 6),
               (cx + w / 2 + 4, cy + h / 2 + 6), (cx, cy + h / 2 + 12), (cx - w / 2 - 4, cy + h / 2 + 6)],
              MAROON)
    c.polygon([(cx - w / 2, cy - h / 2), (cx, cy - h / 2 + 8), (cx, cy + h / 2 + 6), (cx - w / 2, cy + h / 2)],
              PAPER, GOLD_DARK, 0.8)
    c.polygon([(cx + w / 2, cy - h / 2), (cx, cy - h / 2 + 8), (cx, cy + h / 2 + 6), (cx + w / 2, cy + h / 2)],
              WHITE, GOLD_DARK, 0.8)
    for side, letters in ((-1, "Aa Bb"), (1, "Yy Zz")):
        x = cx + side * w / 4
        c.text(x, cy - h / 2 + 14, letters, 15, MAROON, bold=True, anchor="ma")
        for k in range(5):
            y = cy - h / 2 + 38 + k * 10
            x0 = cx - w / 2 + 10 if side < 0 else cx + 10
            c.line([(x0, y), (x0 + w / 2 - 22 - (k % 2) * 10, y)], (150, 150, 170), 1.2)


# Screens ---------------------------------------------------------------------

def make_tormavelisk():
    c = Canvas()
    c.gradient(NIGHT, (52, 38, 78))
    bokeh(c, 7, 18, (180, 150, 255), (6, 20))
    cx, cy = 240, 100
    c.circle(cx, cy, 58, (255, 255, 255, 12))
    c.circle(cx, cy, 50, None, GOLD, 3)
    c.circle(cx, cy, 43, (40, 32, 66), GOLD_DARK, 1)
    # the obelisk, with a rising sun behind it
    c.circle(cx + 15, cy + 6, 16, ORANGE + (200,))
    c.polygon([(cx - 9, cy + 36), (cx - 6, cy - 22), (cx, cy - 34), (cx + 6, cy - 22), (cx + 9, cy + 36)],
              CREAM, GOLD, 1)
    c.polygon([(cx, cy - 34), (cx + 6, cy - 22), (cx + 9, cy + 36), (cx + 1, cy + 36)], (226, 214, 190))
    c.rect(cx - 26, cy + 35, cx + 26, cy + 39, GOLD, 1.5)
    title(c, 240, 168, "TORMAVELISK", 36, "ma")
    c.rect(150, 214, 330, 215.5, GOLD)
    c.text(240, 222, "S T U D I O", 14, GOLD, anchor="ma")
    c.text(240, 246, "presents", 11, (200, 190, 230), anchor="ma")
    return c.finish()


def make_logo():
    c = Canvas()
    c.gradient((255, 246, 214), (246, 214, 160))
    bokeh(c, 11, 16, (255, 255, 255), (30, 70))
    for ch, x, y, size in (("A", 262, 176, 28), ("b", 318, 204, 18), ("c", 362, 172, 22),
                           ("X", 404, 206, 20), ("y", 446, 170, 26), ("z", 292, 226, 15),
                           ("é", 372, 222, 17)):
        c.text(x, y, ch, size, (206, 150, 80, 130), bold=True)
    c.circle(110, 150, 96, (255, 255, 255, 90))
    professor(c, 110, 40, 210, "book")
    c.rect(0, 250, W, H, NAVY)
    title(c, 340, 36, "Dictionary", 48, "ma")
    c.text(340, 36, "Dictionary", 48, NAVY, bold=True, anchor="ma")
    c.rect(240, 100, 440, 102, GOLD_DARK)
    c.text(340, 110, "with Profesor Zelú", 20, MAROON, bold=True, anchor="ma")
    c.text(340, 142, "look up a word on the go", 14, SOFT_INK, anchor="ma")
    c.text(240, 254, "a dictionary front end for your handheld", 11, CREAM, anchor="ma")
    return c.finish()


def make_aviso():
    c = Canvas()
    c.gradient(NAVY, TEAL)
    bokeh(c, 3)
    c.plate(20, 16, 460, 256, 14, PAPER, GOLD)
    c.circle(56, 52, 20, GOLD, CREAM, 1.5)
    c.text(56, 52.5, "!", 28, INK, bold=True, anchor="mm")
    c.text(88, 34, "Notice", 28, MAROON, bold=True)
    y = 86
    for s in ("This program is a front end for a dictionary on your handheld: "
              "menus, a multi-tap keyboard and a QWERTY keyboard to compose a word.",
              "The dictionaries themselves are not available yet, so searching "
              "does not find anything for now."):
        y = c.paragraph(40, y, 320, s, 13, INK) + 8
    professor(c, 405, 92, 112, "pointer")
    c.rect(20, 214, 460, 215, GOLD_DARK)
    c.text(240, 226, "press cross or start to continue", 15, NAVY, bold=True, anchor="ma")
    return c.finish()


MENU_PLATE_W = 190


def menu_items(c, x, ys, icons, plate_w=MENU_PLATE_W):
    """A plate under each label corner (x, y), with an icon disc to its left."""
    for y, icon in zip(ys, icons):
        c.plate(x - 9, y - 5, x - 9 + plate_w, y + 21, 8)
        icon_disc(c, x - 30, y + 8, icon)


def make_menu():
    c = Canvas()
    menu_background(c, 21)
    title(c, 32, 16, "Dictionary", 34)
    c.text(36, 60, "main menu", 13, GOLD)
    menu_items(c, 71, (95, 138, 183, 225), ("books", "book", "star", "question"))
    open_book(c, 366, 150, 168, 112)
    c.text(366, 236, "up/down: choose   cross: open", 11, CREAM, anchor="ma")
    return c.finish()


def make_menudictionary():
    c = Canvas()
    menu_background(c, 33)
    title(c, 32, 10, "Dictionary", 30)
    menu_items(c, 71, (65, 107, 150, 192), ("magnifier", "dice", "globe", "clock"))
    speech_bubble(c, 300, 22, 468, 70, (384, 70), ("What shall we", "look up today?"))
    professor(c, 384, 96, 150, "book")
    help_band(c)
    return c.finish()


def make_helpmenu():
    c = Canvas()
    menu_background(c, 45)
    title(c, 32, 10, "Help", 30)
    menu_items(c, 71, (65, 107, 150), ("info", "pad", "person"))
    speech_bubble(c, 300, 22, 468, 70, (384, 70), ("Ask me anything", "about this program!"))
    professor(c, 384, 96, 150, "pointer")
    c.text(180, 204, "cross: open   circle: back", 11, CREAM, anchor="ma")
    help_band(c)
    return c.finish()


def make_loadmenu():
    c = Canvas()
    menu_background(c, 57)
    title(c, 240, 6, "Load Dictionaries", 22, "ma")
    rows = (48, 90, 135, 178, 220)
    for col, x in enumerate((71, 305)):
        for row, y in enumerate(rows):
            c.plate(x - 9, y - 5, x - 9 + 175, y + 21, 8)
            icon_disc(c, x - 30, y + 8, "n%d" % (col * 5 + row + 1), 12)
    help_band(c)
    return c.finish()


def key(c, x0, y0, x1, y1, fill=CREAM, edge=KEY_EDGE):
    c.rect(x0, y0 + 2.5, x1, y1 + 2.5, (0, 0, 0, 80), 6)
    c.rect(x0, y0, x1, y1, fill, 6, edge, 1.2)
    c.rect(x0 + 3, y0 + 2, x1 - 3, y0 + 5, (255, 255, 255, 150), 2)


def make_keyboard_mobile():
    c = Canvas()
    menu_background(c, 69)
    title(c, 10, 6, "Multi-tap keyboard", 22)
    # cycle line / prefix box and word box, side by side; the word (drawn at x 144) stands
    # as far from its box's left border as on the QWERTY keyboard (x 15, box at 8)
    c.plate(3, 47, 135, 70, 6)
    c.plate(137, 43, 476, 67, 6, WHITE)
    # keypad: three columns of cycle keys
    c.rect(3, 71, 129, 184, (14, 24, 52, 150), 10)
    columns = ((9, 45), (48, 84), (87, 123))
    for y in (83, 119, 155):
        for x0, x1 in columns:
            key(c, x0, y - 7, x1, y + 21)
    # function keys
    c.rect(3, 198, 243, 242, (14, 24, 52, 150), 10)
    for x0, x1, fill in ((12, 59, CREAM), (70, 125, CREAM), (133, 182, CREAM),
                         (202, 236, (236, 250, 226))):
        key(c, x0, 205, x1, 233, fill)
    # suggestion column
    c.plate(142, 71, 306, 183, 8, WHITE)
    for y in (94, 114.5, 136.5, 158.5):
        c.line([(150, y), (298, y)], (220, 210, 180), 1)
    professor(c, 396, 104, 136, "book")
    c.text(396, 80, "Suggestions", 12, GOLD, bold=True, anchor="ma")
    c.line([(312, 127), (344, 127)], GOLD, 1.4)
    c.polygon([(306, 127), (314, 122), (314, 132)], GOLD)
    help_band(c)
    return c.finish()


QWERTY_CENTRES = (30, 68, 109, 152, 191, 232, 271, 311, 350, 392, 441)


def qwerty_columns(gap=4, left=11, right=468):
    bounds = [left] + [(a + b) / 2 for a, b in zip(QWERTY_CENTRES, QWERTY_CENTRES[1:])] + [right]
    return [(bounds[i] + (gap / 2 if i else 0), bounds[i + 1] - (gap / 2 if i < 10 else 0))
            for i in range(11)]


def make_keyboard_qwerty():
    c = Canvas()
    menu_background(c, 81)
    title(c, 12, 6, "QWERTY keyboard", 22)
    c.plate(8, 43, 472, 68, 6, WHITE)
    c.rect(4, 73, 476, 237, (14, 24, 52, 150), 12)
    cols = qwerty_columns()
    for y in (87, 123, 160):
        for i, (x0, x1) in enumerate(cols):
            fill = (236, 250, 226) if (y, i) == (160, 10) else CREAM
            key(c, x0, y - 7, x1, y + 21, fill)
    for a, b in ((0, 1), (2, 8), (9, 10)):
        key(c, cols[a][0], 200, cols[b][1], 228)
    c.text(240, 246, "cross: type   select: multi-tap keyboard   start: main menu", 12, CREAM,
           anchor="ma")
    return c.finish()


def help_page(heading, paragraphs, pose, hint):
    c = Canvas()
    c.gradient(NAVY, TEAL)
    bokeh(c, len(heading) * 13)
    c.plate(14, 12, 466, 260, 14, PAPER, GOLD)
    c.text(34, 22, heading, 26, MAROON, bold=True)
    y = 62
    for s in paragraphs:
        y = c.paragraph(34, y, 318, s, 12, INK) + 5
    professor(c, 410, 64, 120, pose)
    c.rect(14, 226, 466, 260, NAVY, 14)
    c.rect(14, 226, 466, 240, NAVY)
    c.text(240, 232, hint, 13, CREAM, bold=True, anchor="ma")
    return c.finish()


def make_info():
    return help_page("Info", (
        "This program is a dictionary front end for the handheld.",
        "Choose a menu item with the direction pad and open it with cross.",
        "To look up a word, compose it on one of two keyboards: the multi-tap "
        "keyboard (press a key again to step through its letters, circle takes "
        "the letter) or the QWERTY keyboard (cross types the key).",
        "Select switches between the keyboards, start leads to the main menu.",
    ), "pointer", "cross: next page, circle: back")


def make_about():
    return help_page("About", (
        "Dictionary: a front end for a dictionary on your handheld.",
        "Made by a small team with Profesor Zelú, who explains the items of the "
        "dictionary and help menus at the bottom of the screen.",
        "Artwork and music were made for this program. Font: Comic Neue, "
        "SIL Open Font License.",
        "A Tormavelisk studio production.",
    ), "book", "cross or circle: back to the help menu")


def make_missed():
    c = Canvas()
    c.gradient((250, 238, 206), (236, 206, 150))
    bokeh(c, 99, 16, (255, 255, 255), (30, 70))
    c.plate(20, 20, 300, 232, 14, CREAM, GOLD)
    c.circle(60, 62, 22, GOLD, CREAM, 1.5)
    c.text(60, 62.5, "?", 30, INK, bold=True, anchor="mm")
    c.text(92, 49, "Not available yet", 22, MAROON, bold=True)
    y = c.paragraph(40, 112, 240, "This part of the dictionary is still being written. "
                    "Please come back in a later version.", 13, INK)
    c.rect(40, y + 4, 280, y + 5, GOLD_DARK)
    c.text(40, y + 12, "circle: back   start: main menu", 12, NAVY, bold=True)
    professor(c, 386, 72, 150, "shrug")
    c.text(386, 40, "?", 30, GOLD_DARK, bold=True, anchor="ma")
    c.rect(0, 244, W, H, NAVY)
    c.text(240, 250, "coming soon", 12, CREAM, anchor="ma")
    return c.finish()


IMAGES = (
    ("tormavelisk.jpg", make_tormavelisk),
    ("logo.jpg", make_logo),
    ("aviso.jpg", make_aviso),
    ("missed.png", make_missed),
    ("menu.jpg", make_menu),
    ("menudictionary.jpg", make_menudictionary),
    ("loadmenu.jpg", make_loadmenu),
    ("helpmenu.jpg", make_helpmenu),
    ("info.jpg", make_info),
    ("aboutPerson.jpg", make_about),
    ("keyboardM.jpg", make_keyboard_mobile),
    ("keyboard.jpg", make_keyboard_qwerty),
)


def save(img, name):
    path = os.path.join(OUT, name)
    if name.endswith(".png"):
        img.save(path, "PNG", optimize=True)
    else:
        img.save(path, "JPEG", quality=90, subsampling=0, progressive=False)
    return path


def main(names):
    known = [name for name, _ in IMAGES]
    unknown = [name for name in names if name not in known]
    if unknown:
        print("unknown image: %s (known: %s)" % (unknown[0], " ".join(known)), file=sys.stderr)
        return 2
    os.makedirs(OUT, exist_ok=True)
    for name, make in IMAGES:
        if names and name not in names:
            continue
        img = make()
        assert img.size == (W, H) and img.mode == "RGB", name
        print(save(img, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
