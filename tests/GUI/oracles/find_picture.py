#!/usr/bin/env python3
"""Counts the places where pictures are drawn at their own size on the X screen.

    find_picture.py <png>...

Prints one count per picture, in order. The picture's opaque pixels must
match the screen within 3 per channel; its other pixels blend with whatever
lies below them and are not compared. Reads the screen of $DISPLAY.
"""
import sys

import numpy as np
from PIL import Image
from Xlib import X, display

d = display.Display()
root = d.screen().root
geometry = root.get_geometry()
raw = root.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
# A 24-bit screen: four bytes a pixel, blue, green, red, unused.
screen = np.frombuffer(raw.data, dtype=np.uint8).reshape(geometry.height, geometry.width, 4)
screen = screen[:, :, [2, 1, 0]].astype(np.int16)

for path in sys.argv[1:]:
    picture = np.array(Image.open(path).convert("RGBA")).astype(np.int16)
    h, w = picture.shape[:2]
    opaque = picture[:, :, 3] == 255
    colours = picture[:, :, :3]
    ys, xs = np.nonzero(opaque)
    if len(ys) == 0:
        print(0)
        continue
    # The most saturated opaque pixel finds the fewest candidates.
    saturation = colours[ys, xs].max(axis=1) - colours[ys, xs].min(axis=1)
    k = int(saturation.argmax())
    y0, x0 = int(ys[k]), int(xs[k])
    candidates = np.argwhere(np.all(np.abs(screen - colours[y0, x0]) <= 3, axis=2))
    count = 0
    for sy, sx in candidates:
        oy, ox = int(sy) - y0, int(sx) - x0
        if oy < 0 or ox < 0 or oy + h > geometry.height or ox + w > geometry.width:
            continue
        window = screen[oy:oy + h, ox:ox + w]
        if np.all(np.abs(window[opaque] - colours[opaque]) <= 3):
            count += 1
    print(count)
