"""Writes a small deterministic test picture as PNG for the WebP tests.

usage: webp_fixture.py OUT.png WIDTH HEIGHT SEED KIND
KIND: photo (smooth colour with noise and edges), alpha (the same with
an alpha channel holding 0, 255 and soft values), or paletteN (exactly N
colours, some transparent when N > 2).
"""
import random
import sys

from PIL import Image


def main():
    out, w, h, seed, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    rnd = random.Random(seed)
    if kind.startswith("palette"):
        n = int(kind[len("palette"):])
        colours = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256),
                    255 if n <= 2 or i % 3 else rnd.choice((0, 128))) for i in range(n)]
        img = Image.new("RGBA", (w, h))
        px = img.load()
        for y in range(h):
            for x in range(w):
                # Runs of one colour with some noise, so copies and the cache are used.
                i = ((x // 3) + (y // 2) * 5 + (rnd.randrange(4) == 0) * rnd.randrange(n)) % n
                px[x, y] = colours[i]
        # Every colour appears at least once.
        for i in range(min(n, w * h)):
            px[i % w, i // w] = colours[i]
        img.save(out)
        return
    mode = "RGBA" if kind == "alpha" else "RGB"
    img = Image.new(mode, (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            r = (x * 255 // max(1, w - 1) + rnd.randrange(-20, 21)) % 256
            g = (y * 255 // max(1, h - 1) + rnd.randrange(-20, 21)) % 256
            b = 200 if (x // 8 + y // 8) % 2 else 40
            if mode == "RGBA":
                a = 0 if (x + y) % 11 == 0 else 255 if x < w // 2 else (x * 37 + y * 11) % 256
                px[x, y] = (r, g, b, a)
            else:
                px[x, y] = (r, g, b)
    img.save(out)


main()
