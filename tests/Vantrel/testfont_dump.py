#!/usr/bin/env python3
"""Prints what a TrueType font declares, for the test-font check: the
metrics line, then one line per mapped code point with its advance.

  testfont_dump.py FONT.ttf"""
import sys

from fontTools.ttLib import TTFont


def main():
    font = TTFont(sys.argv[1])
    hhea, os2 = font["hhea"], font["OS/2"]
    print("upm=%d hhea=%d,%d,%d typo=%d,%d,%d win=%d,%d xheight=%d family=%s" % (
        font["head"].unitsPerEm, hhea.ascent, hhea.descent, hhea.lineGap, os2.sTypoAscender,
        os2.sTypoDescender, os2.sTypoLineGap, os2.usWinAscent, os2.usWinDescent, os2.sxHeight,
        font["name"].getDebugName(1)))
    hmtx = font["hmtx"]
    for cp, name in sorted(font.getBestCmap().items()):
        print("%X %d" % (cp, hmtx[name][0]))


if __name__ == "__main__":
    main()
