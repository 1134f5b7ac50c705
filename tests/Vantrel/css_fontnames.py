"""Family names (name id 1) with python3-fonttools, for the engine's reader.

Writes fonts made for the test into the folder given as the first argument:
Cyrillic, CJK and astral family names in Windows Unicode records, a font with
only a Macintosh Roman record, fonts with both records in either order, and
truncated copies; then prints "path<TAB>expected name" for each of them and
for every TrueType and OpenType file under /usr/share/fonts, and "#end".
The expected name is the Windows Unicode record decoded as UTF-16 when there
is one, else the Macintosh Roman record, else empty (as for a truncated file
whose name table lies beyond its end).
"""
import glob
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.ttLib import TTFont


def make(path, records):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(['.notdef'])
    fb.setupCharacterMap({})
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    fb.setupGlyf({'.notdef': TTGlyphPen(None).glyph()})
    fb.setupHorizontalMetrics({'.notdef': (500, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupOS2()
    fb.setupPost()
    fb.setupNameTable({})
    name = fb.font['name']
    name.names = []
    for platform, encoding, lang, text in records:
        name.setName(text, 1, platform, encoding, lang)
    fb.save(path)


def expected(path):
    try:
        font = TTFont(path, lazy=True)
        table = font['name']
    except Exception:
        return ''
    win = [n for n in table.names if n.nameID == 1 and n.platformID == 3 and n.platEncID == 1]
    if win:
        return win[0].string.decode('utf-16-be', errors='replace')
    mac = [n for n in table.names if n.nameID == 1 and n.platformID == 1 and n.platEncID == 0]
    if mac:
        return mac[0].string.decode('mac_roman')
    return ''


def main():
    out = sys.argv[1]
    made = {
        'cyrillic.ttf': [(3, 1, 0x409, 'Шрифт Тест')],
        'cjk.ttf': [(3, 1, 0x411, '日本語フォント')],
        'astral.ttf': [(3, 1, 0x409, 'Astral \U0001F600 \U00020000')],
        'macroman.ttf': [(1, 0, 0, 'Caf\u00e9 \u00c5ngstr\u00f6m \u2020')],
        'mac-then-win.ttf': [(1, 0, 0, 'Mac Name'), (3, 1, 0x409, 'Win Name')],
        'win-then-mac.ttf': [(3, 1, 0x409, 'Win First'), (1, 0, 0, 'Mac Second')],
    }
    paths = []
    for file, records in made.items():
        p = os.path.join(out, file)
        make(p, records)
        paths.append(p)
    # Truncated copies: the directory only, and half of the file.
    src = open(os.path.join(out, 'cyrillic.ttf'), 'rb').read()
    for n, cut in (('cut-header.ttf', 40), ('cut-half.ttf', len(src) // 2)):
        p = os.path.join(out, n)
        open(p, 'wb').write(src[:cut])
        paths.append(p)
    for p in paths:
        want = expected(p) if 'cut-' not in p else ''
        if 'cut-half' in p:
            # The name table may or may not lie in the first half.
            data = open(p, 'rb').read()
            want = expected_from_bytes(data)
        print('%s\t%s' % (p, want))
    for p in sorted(glob.glob('/usr/share/fonts/**/*.[ot]tf', recursive=True))[:60]:
        print('%s\t%s' % (p, expected(p)))
    print('#end')


def expected_from_bytes(data):
    import io
    try:
        font = TTFont(io.BytesIO(data), lazy=True)
        table = font['name']
        entry = next((t for t in font.reader.tables.items() if t[0] == 'name'), None)
        if entry is None or entry[1].offset + entry[1].length > len(data):
            return ''
    except Exception:
        return ''
    return expected_table(table)


def expected_table(table):
    win = [n for n in table.names if n.nameID == 1 and n.platformID == 3 and n.platEncID == 1]
    if win:
        return win[0].string.decode('utf-16-be', errors='replace')
    mac = [n for n in table.names if n.nameID == 1 and n.platformID == 1 and n.platEncID == 0]
    return mac[0].string.decode('mac_roman') if mac else ''


if __name__ == '__main__':
    main()
