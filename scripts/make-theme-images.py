#!/usr/bin/env python3
"""Draws the theme pictures of the base widgets: simple glyphs of our own.

    make-theme-images.py <theme folder>

writes <theme folder>/{Black,White,Blue}/qssimage/<name>.png, one set per
colour theme, and <theme folder>/qssimage/<name>.png, the set used where no
theme applies, together with the message box icons (success.png, ask.png,
warning.png) and <theme folder>/qssimage/waiting.gif, the busy animation (a ring of dots with one bright dot going round). The three themes differ in glyph colour and in the plate
behind the glyph, so a screenshot shows which theme a widget loaded.
"""
import math
import os
import sys

from PIL import Image, ImageDraw

SIZE = 16

# glyph colour, plate colour (None: transparent)
THEMES = {
    "Black": ((230, 230, 230, 255), (45, 45, 45, 255)),
    "White": ((40, 40, 40, 255), (225, 225, 225, 255)),
    "Blue": ((255, 255, 255, 255), (30, 110, 220, 255)),
    "": ((128, 128, 128, 255), None),
}


def draw_maximise(d, ink):
    d.rectangle([3, 3, 12, 12], outline=ink, width=1)
    d.line([3, 4, 12, 4], fill=ink, width=1)


def draw_restore(d, ink):
    d.rectangle([5, 2, 13, 10], outline=ink, width=1)
    d.rectangle([2, 5, 10, 13], outline=ink, width=1)


def draw_close(d, ink):
    d.line([3, 3, 12, 12], fill=ink, width=2)
    d.line([3, 12, 12, 3], fill=ink, width=2)


def draw_dropdown(d, ink):
    d.polygon([(3, 6), (12, 6), (8, 11)], fill=ink)


def draw_selected(d, ink):
    d.rectangle([2, 2, 13, 13], outline=ink, width=1)
    d.line([4, 8, 7, 11], fill=ink, width=2)
    d.line([7, 11, 12, 4], fill=ink, width=2)


def draw_unselected(d, ink):
    d.rectangle([2, 2, 13, 13], outline=ink, width=1)


def draw_move(d, ink):
    d.line([8, 2, 8, 13], fill=ink, width=1)
    d.line([2, 8, 13, 8], fill=ink, width=1)
    d.polygon([(8, 1), (6, 4), (10, 4)], fill=ink)
    d.polygon([(8, 14), (6, 11), (10, 11)], fill=ink)


def draw_success(d, ink, size):
    d.ellipse([1, 1, size - 2, size - 2], fill=(40, 170, 90, 255))
    w = max(2, size // 8)
    d.line([size * 0.25, size * 0.52, size * 0.43, size * 0.70], fill=ink, width=w)
    d.line([size * 0.43, size * 0.70, size * 0.76, size * 0.32], fill=ink, width=w)


def draw_ask(d, ink, size):
    d.ellipse([1, 1, size - 2, size - 2], fill=(255, 200, 5, 255))
    w = max(2, size // 8)
    d.arc([size * 0.32, size * 0.2, size * 0.68, size * 0.52], start=180, end=90, fill=(0, 0, 0, 255), width=w)
    d.line([size * 0.5, size * 0.52, size * 0.5, size * 0.64], fill=(0, 0, 0, 255), width=w)
    d.rectangle([size * 0.45, size * 0.72, size * 0.55, size * 0.80], fill=(0, 0, 0, 255))


def draw_warning(d, ink, size):
    d.polygon([(size / 2, 1), (size - 2, size - 2), (1, size - 2)], fill=(220, 50, 40, 255))
    w = max(2, size // 8)
    d.line([size / 2, size * 0.35, size / 2, size * 0.65], fill=ink, width=w)
    d.rectangle([size * 0.45, size * 0.74, size * 0.55, size * 0.84], fill=ink)


# The fixed pictures of the message box icons, drawn larger than the 16 x 16
# the box shows, in the folder used where no theme applies.
MESSAGE_SIZE = 32
MESSAGE_PICTURES = {
    "success.png": draw_success,
    "ask.png": draw_ask,
    "warning.png": draw_warning,
}


def draw_update(d, ink):
    # A circular arrow: the refresh glyph of the grid-list buttons.
    d.arc([3, 3, 12, 12], start=40, end=320, fill=ink, width=2)
    d.polygon([(13, 2), (13, 8), (8, 5)], fill=ink)


def draw_details(d, ink):
    # A page with lines: the details glyph of the coordinate-system list.
    d.rectangle([3, 2, 12, 13], outline=ink, width=1)
    for y in (5, 8, 11):
        d.line([5, y, 10, y], fill=ink, width=1)


def draw_rtkedit(d, ink):
    # A list with a marker: the predefined-systems glyph.
    for y in (3, 8, 13):
        d.ellipse([2, y - 1, 4, y + 1], fill=ink)
        d.line([6, y, 13, y], fill=ink, width=1)


def draw_rtkcustom(d, ink):
    # A pencil: the custom-system glyph.
    d.line([3, 12, 12, 3], fill=ink, width=2)
    d.polygon([(2, 13), (3, 10), (5, 12)], fill=ink)


def faded(draw, alpha):
    """The glyph drawn with the ink's alpha scaled (pressed and disabled looks)."""
    def draw_faded(d, ink):
        draw(d, ink[:3] + (int(ink[3] * alpha),))
    return draw_faded


PICTURES = {
    "systembuttonmaximize.png": draw_maximise,
    "smallwindowmaxicon.png": draw_restore,
    "smallwindowcloseicon.png": draw_close,
    "Dropdownbutton.png": draw_dropdown,
    "selected.png": draw_selected,
    "unselected.png": draw_unselected,
    "movebutton.png": draw_move,
    "update_normal.png": draw_update,
    "update_clicked.png": faded(draw_update, 0.7),
    "update_disable.png": faded(draw_update, 0.35),
    "close.png": draw_close,
    "details_normal.png": draw_details,
    "details_clicked.png": faded(draw_details, 0.7),
    "details_disable.png": faded(draw_details, 0.35),
    "rtkedit_normal.png": draw_rtkedit,
    "rtkedit_clicked.png": faded(draw_rtkedit, 0.7),
    "rtkedit_disable.png": faded(draw_rtkedit, 0.35),
    "rtkcustom_normal.png": draw_rtkcustom,
    "rtkcustom_clicked.png": faded(draw_rtkcustom, 0.7),
    "rtkcustom_disable.png": faded(draw_rtkcustom, 0.35),
    # The self-updater's completion box shows the success mark of its theme.
    "success.png": lambda d, ink: draw_success(d, ink, SIZE),
}


def dashed(pattern):
    """A horizontal line across a wide picture, stroked with the on/off
    pattern in pixels (a single length: solid)."""
    def draw_dashed(d, ink, width, height):
        y = height // 2
        x, index = 4, 0
        while x < width - 4:
            length = pattern[index % len(pattern)]
            if index % 2 == 0:
                d.line([x, y, min(x + length, width - 4) - 1, y], fill=ink, width=2)
            x += length
            index += 1
    return draw_dashed


def arrow(pointing_right, alpha):
    """A chevron in a ring, the paging buttons of the picture viewer; the
    end-of-list look is the same glyph faded."""
    def draw_arrow(d, ink, width, height):
        colour = ink[:3] + (int(ink[3] * alpha),)
        d.ellipse([2, 2, width - 3, height - 3], outline=colour, width=3)
        cx, cy, r = width / 2, height / 2, width * 0.18
        if pointing_right:
            points = [(cx - r * 0.6, cy - r * 1.4), (cx + r, cy), (cx - r * 0.6, cy + r * 1.4)]
        else:
            points = [(cx + r * 0.6, cy - r * 1.4), (cx - r, cy), (cx + r * 0.6, cy + r * 1.4)]
        d.line(points, fill=colour, width=5, joint="curve")
    return draw_arrow


def draw_removal(d, ink, width, height):
    # A red disc with a white cross: the delete mark of a gallery tile.
    d.ellipse([1, 1, width - 2, height - 2], fill=(220, 60, 50, 255))
    d.line([7, 7, width - 8, height - 8], fill=(255, 255, 255, 255), width=2)
    d.line([7, height - 8, width - 8, 7], fill=(255, 255, 255, 255), width=2)


def draw_add(d, ink, width, height):
    # A plus sign: the add tile of the gallery.
    d.line([width / 2, 3, width / 2, height - 4], fill=ink, width=3)
    d.line([3, height / 2, width - 4, height / 2], fill=ink, width=3)


# Pictures of their own size, drawn on a transparent ground for every theme:
# name: (width, height, draw(d, ink, width, height)).
SIZED_PICTURES = {
    # The line shapes of the line-style editor, 150 x 20.
    "graphics_line_style_solid.png": (150, 20, dashed([200])),
    "graphics_line_style_ldash.png": (150, 20, dashed([20, 8])),
    "graphics_line_style_dash.png": (150, 20, dashed([10, 6])),
    "graphics_line_style_dot.png": (150, 20, dashed([2, 4])),
    "graphics_line_style_dashdot.png": (150, 20, dashed([10, 4, 2, 4])),
    "graphics_line_style_dashdotdot.png": (150, 20, dashed([10, 4, 2, 4, 2, 4])),
    "graphics_line_style_ldashdot.png": (150, 20, dashed([20, 4, 2, 4])),
    "graphics_line_style_sdot.png": (150, 20, dashed([1, 2])),
    # The picture viewer's paging buttons and the gallery tiles' marks.
    "before.png": (60, 60, arrow(False, 1.0)),
    "beforedisable.png": (60, 60, arrow(False, 0.3)),
    "next.png": (60, 60, arrow(True, 1.0)),
    "nextdisable.png": (60, 60, arrow(True, 0.3)),
    "noteremoval.png": (24, 24, draw_removal),
    "add_2x.png": (24, 24, draw_add),
}


WAITING_SIZE = 102
WAITING_FRAMES = 12


def write_waiting_animation(folder):

    frames = []
    centre = WAITING_SIZE / 2
    for index in range(WAITING_FRAMES):
        image = Image.new("RGB", (WAITING_SIZE, WAITING_SIZE), (43, 43, 43))
        d = ImageDraw.Draw(image)
        for dot in range(WAITING_FRAMES):
            angle = 2 * math.pi * dot / WAITING_FRAMES
            x = centre + 36 * math.cos(angle)
            y = centre + 36 * math.sin(angle)
            bright = dot == index
            colour = (0, 170, 255) if bright else (95, 95, 95)
            radius = 8 if bright else 5
            d.ellipse([x - radius, y - radius, x + radius, y + radius], fill=colour)
        frames.append(image)
    path = os.path.join(folder, "waiting.gif")
    frames[0].save(path + ".tmp", format="GIF", save_all=True, append_images=frames[1:], duration=80, loop=0)
    os.replace(path + ".tmp", path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-theme-images.py <theme folder>")
    root = sys.argv[1]
    for theme, (ink, plate) in THEMES.items():
        folder = os.path.join(root, theme, "qssimage")
        os.makedirs(folder, exist_ok=True)
        for name, draw in PICTURES.items():
            image = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
            d = ImageDraw.Draw(image)
            if plate is not None:
                d.rounded_rectangle([0, 0, SIZE - 1, SIZE - 1], radius=3, fill=plate)
            draw(d, ink)
            # Written under a temporary name and renamed: a build stopped
            # half-way never leaves a truncated picture behind.
            path = os.path.join(folder, name)
            image.save(path + ".tmp", format="PNG")
            os.replace(path + ".tmp", path)
        for name, (width, height, draw) in SIZED_PICTURES.items():
            image = Image.new("RGBA", (width, height), (0, 0, 0, 0))
            draw(ImageDraw.Draw(image), ink, width, height)
            path = os.path.join(folder, name)
            image.save(path + ".tmp", format="PNG")
            os.replace(path + ".tmp", path)
    for name, draw in MESSAGE_PICTURES.items():
        image = Image.new("RGBA", (MESSAGE_SIZE, MESSAGE_SIZE), (0, 0, 0, 0))
        draw(ImageDraw.Draw(image), (255, 255, 255, 255), MESSAGE_SIZE)
        path = os.path.join(root, "qssimage", name)
        image.save(path + ".tmp", format="PNG")
        os.replace(path + ".tmp", path)
    write_waiting_animation(os.path.join(root, "qssimage"))


if __name__ == "__main__":
    main()
