"""Prints the composited frames of an animated WebP as PIL decodes them.

usage: webp_anim_frames.py IN.webp OUT.raw
Writes every frame's RGBA bytes to OUT.raw, one after another, and prints
"width height loop mode" and then one duration (ms) a line. PIL opens a
file without the alpha flag as RGB (mode "RGB"): its alpha then reads 255.
"""
import sys

from PIL import Image, ImageSequence


def main():
    im = Image.open(sys.argv[1])
    print(im.size[0], im.size[1], im.info.get("loop", 0), im.mode)
    with open(sys.argv[2], "wb") as out:
        for frame in ImageSequence.Iterator(im):
            out.write(frame.convert("RGBA").tobytes())
            print(frame.info.get("duration", 0))


main()
