"""Builds the layout test font from its advance table.

Every code point of the table gets a box glyph (a filled rectangle inside its
advance, cap height tall) so that a misplaced or wrongly measured glyph shows
in a picture; zero-advance code points get empty glyphs. Metrics: 1000 units
to the em, ascent 750, descent 250, no line gap, x-height 500, the same in
the hhea, OS/2 typographic and Windows fields.

Usage: make_font.py TABLE OUT.ttf
"""

import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

FAMILY = "MrvLayoutTest"
UPM, ASCENT, DESCENT, XHEIGHT, CAPHEIGHT = 1000, 750, 250, 500, 700


def read_table(path):
    advances = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 2:
                sys.exit(f"{path}:{number}: expected a code point or range and an advance")
            first, _, last = parts[0].partition("..")
            try:
                lo = int(first.removeprefix("U+"), 16)
                hi = int(last.removeprefix("U+"), 16) if last else lo
                advance = int(parts[1])
            except ValueError:
                sys.exit(f"{path}:{number}: bad number in {line!r}")
            if hi < lo or advance < 0 or advance > 4 * UPM:
                sys.exit(f"{path}:{number}: bad range or advance in {line!r}")
            for cp in range(lo, hi + 1):
                advances[cp] = advance
    return advances


def box(advance):
    pen = TTGlyphPen(None)
    if advance > 0:
        inset = max(1, advance // 10)
        pen.moveTo((inset, 0))
        pen.lineTo((inset, CAPHEIGHT))
        pen.lineTo((advance - inset, CAPHEIGHT))
        pen.lineTo((advance - inset, 0))
        pen.closePath()
    return pen.glyph()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    advances = read_table(sys.argv[1])
    order = [".notdef"] + [f"uni{cp:04X}" for cp in sorted(advances)]
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({cp: f"uni{cp:04X}" for cp in advances})
    glyphs = {".notdef": box(500)}
    metrics = {".notdef": (500, 50)}
    for cp, advance in advances.items():
        name = f"uni{cp:04X}"
        glyphs[name] = box(advance)
        metrics[name] = (advance, max(1, advance // 10) if advance > 0 else 0)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT, lineGap=0)
    fb.setupNameTable({"familyName": FAMILY, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, sTypoLineGap=0, usWinAscent=ASCENT,
                usWinDescent=DESCENT, sxHeight=XHEIGHT, sCapHeight=CAPHEIGHT, fsSelection=0x40 | 0x80,
                achVendID="MRVT", version=4)
    fb.setupPost()
    fb.save(sys.argv[2])


if __name__ == "__main__":
    main()
