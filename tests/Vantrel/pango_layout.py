#!/usr/bin/python3
"""Text oracle for the canvas tests.

rename SRC DST FAMILY: writes a copy of the font file SRC under another
family name, so that a test can pin it.

layout FONTDIR FAMILY: reads JSON cases from stdin (text, size, width,
rtl, smallcaps) and prints, for each, a line with pango's own logical width and the
byte offsets where its lines start, laid out with the fonts of FONTDIR only
(96 dpi, no hinting, unrounded glyph positions).
"""
import json
import os
import sys
import tempfile


def rename(src, dst, family):
    from fontTools.ttLib import TTFont
    font = TTFont(src)
    for rec in font['name'].names:
        if rec.nameID in (1, 16):
            rec.string = family
        elif rec.nameID in (4,):
            rec.string = family
        elif rec.nameID == 6:
            rec.string = family.replace(' ', '')
    font.save(dst)


def layout(fontdir, family):
    conf = tempfile.NamedTemporaryFile('w', suffix='.conf', delete=False)
    conf.write('<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
               f'<dir>{fontdir}</dir><cachedir>{fontdir}/cache</cachedir></fontconfig>')
    conf.close()
    os.environ['FONTCONFIG_FILE'] = conf.name
    import gi
    gi.require_version('Pango', '1.0')
    gi.require_version('PangoCairo', '1.0')
    from gi.repository import Pango, PangoCairo
    import cairo
    fm = PangoCairo.FontMap.new()
    ctx = fm.create_context()
    PangoCairo.context_set_resolution(ctx, 96)
    fo = cairo.FontOptions()
    fo.set_hint_metrics(cairo.HINT_METRICS_OFF)
    fo.set_hint_style(cairo.HINT_STYLE_NONE)
    PangoCairo.context_set_font_options(ctx, fo)
    ctx.set_round_glyph_positions(False)
    out = []
    for case in json.load(sys.stdin):
        ctx.set_base_dir(Pango.Direction.RTL if case.get('rtl') else Pango.Direction.LTR)
        lay = Pango.Layout.new(ctx)
        lay.set_auto_dir(False)
        desc = Pango.FontDescription.from_string(family)
        desc.set_absolute_size(case['size'] * Pango.SCALE)
        lay.set_font_description(desc)
        text = case['text']
        if case.get('smallcaps'):
            upper = ''.join(c.upper() if len(c.upper()) == 1 else c for c in text)
            attrs = Pango.AttrList()
            runs, pos = [], 0  # maximal runs of letters that were small
            for c, u in zip(text, upper):
                n = len(u.encode())
                if c != u:
                    if runs and runs[-1][1] == pos:
                        runs[-1][1] = pos + n
                    else:
                        runs.append([pos, pos + n])
                pos += n
            for start, end in runs:
                a = Pango.attr_size_new_absolute(int(0.8 * case['size'] * Pango.SCALE))
                a.start_index, a.end_index = start, end
                attrs.insert(a)
            text = upper
            lay.set_attributes(attrs)
        lay.set_text(text, -1)
        if case.get('width', -1) >= 0:
            lay.set_width(int(case['width'] * Pango.SCALE))
            lay.set_wrap(Pango.WrapMode.WORD_CHAR)
        ink, logical = lay.get_extents()
        starts = [line.start_index for line in lay.get_lines_readonly()]
        out.append(' '.join([repr(logical.width / Pango.SCALE)] + [str(s) for s in starts]))
    print('\n'.join(out))


if __name__ == '__main__':
    if sys.argv[1] == 'rename':
        rename(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        layout(sys.argv[2], sys.argv[3])
