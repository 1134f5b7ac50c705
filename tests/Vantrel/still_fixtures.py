"""Writes one small picture in the still-image formats of the fallback
decoding, each with PIL's own decoding of it as reference.

usage: still_fixtures.py DIR
Writes DIR/src.png (RGBA, soft alpha) and DIR/a.png, a.jpg, a.tif, a.bmp,
a.gif, a.ppm, a.pgm, each with NAME.rgba: PIL's RGBA decoding of NAME.
"""
import random
import sys

from PIL import Image


def main():
    out = sys.argv[1]
    rnd = random.Random(5)
    w, h = 23, 17
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            a = 255 if x < 8 else 0 if x < 10 else (x * 29 + y * 13) % 256
            px[x, y] = ((x * 11 + rnd.randrange(30)) % 256, (y * 15) % 256, rnd.randrange(256), a)
    # The colours of the premultiplication cases in the first row.
    px[0, 0] = (200, 100, 50, 128)
    px[1, 0] = (255, 0, 0, 127)
    px[2, 0] = (1, 0, 0, 128)
    img.save(out + "/src.png")
    rgb = img.convert("RGB")
    rgb.save(out + "/a.jpg", quality=85)
    rgb.save(out + "/a.tif")
    rgb.save(out + "/a.bmp")
    rgb.save(out + "/a.ppm")
    img.convert("L").save(out + "/a.pgm")
    img.save(out + "/a.png")
    img.convert("RGB").quantize(16).save(out + "/a.gif")
    for name in ("src.png", "a.jpg", "a.tif", "a.bmp", "a.ppm", "a.pgm", "a.png", "a.gif"):
        with open(out + "/" + name + ".rgba", "wb") as f:
            f.write(Image.open(out + "/" + name).convert("RGBA").tobytes())


main()
