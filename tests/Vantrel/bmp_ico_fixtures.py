"""Writes small Windows bitmap and icon files in the forms the program's own
BMP reader leaves to the platform decoder, each with PIL's decoding of it as
the reference.

usage: bmp_ico_fixtures.py DIR
Writes DIR/NAME for every NAME below, and DIR/NAME.rgba: PIL's RGBA
decoding of it (rows top-down). The files are written byte by byte from the
file layouts: the 14-byte file header, the 40-byte information header,
the colour table, rows padded to four bytes (bottom-up unless the height is
negative), run-length codes, and for icons the directory with one entry and
a bitmap of twice the height whose second half is the 1-bit AND mask.
"""
import struct
import sys

from PIL import Image

W, H = 13, 7  # odd sizes, so that every row is padded


def colour(x, y):
    return ((x * 19 + y * 7) % 256, (y * 37 + 40) % 256, (x * 5 + y * 29 + 90) % 256)


def pad4(row):
    return row + b"\0" * (-len(row) % 4)


def info(w, h, bpp, compression, image_size=0, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, compression, image_size, 2835, 2835, colours, 0)


def bmp(header, table, pixels):
    offset = 14 + len(header) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + table + pixels


def palette(n):
    # Entry i: a colour of its own, as B, G, R, 0.
    return [((i * 53) % 256, (i * 97 + 30) % 256, (i * 151 + 60) % 256) for i in range(n)]


def table(entries):
    return b"".join(bytes((b, g, r, 0)) for (r, g, b) in entries)


def index(x, y, n):
    return (x * 3 + y * 5) % n


def packed_rows(bpp, n, flip=True):
    rows = []
    for y in range(H):
        bits = 0
        count = 0
        out = bytearray()
        for x in range(W):
            bits = (bits << bpp) | index(x, y, n)
            count += bpp
            if count == 8:
                out.append(bits)
                bits = count = 0
        if count:
            out.append(bits << (8 - count))
        rows.append(pad4(bytes(out)))
    return b"".join(reversed(rows) if flip else rows)


def paletted(bpp):
    n = 1 << bpp
    return bmp(info(W, H, bpp, 0, colours=n), table(palette(n)), packed_rows(bpp, n))


def sixteen(masks):
    # 5-5-5 without masks (BI_RGB), or the given red, green and blue masks.
    rows = []
    for y in range(H):
        out = bytearray()
        for x in range(W):
            r, g, b = colour(x, y)
            if masks == (0xF800, 0x07E0, 0x001F):
                v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
            else:
                v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3
            out += struct.pack("<H", v)
        rows.append(pad4(bytes(out)))
    pixels = b"".join(reversed(rows))
    if masks is None:
        return bmp(info(W, H, 16, 0), b"", pixels)
    return bmp(info(W, H, 16, 3), struct.pack("<III", *masks), pixels)


def rle8():
    # Each row: a run of five, then eight pixels in absolute mode.
    n = 256
    out = bytearray()
    for y in reversed(range(H)):
        out += bytes((5, y % 7))
        out += bytes((0, 8)) + bytes((x * 3 + y) % 7 for x in range(5, W))
        out += b"\0\0"  # end of line
    out += b"\0\1"  # end of bitmap
    return bmp(info(W, H, 8, 1, len(out), n), table(palette(n)), bytes(out))


def rle4():
    # Each row: a run of five alternating two indexes, then eight in
    # absolute mode (four bytes, so no padding).
    n = 16
    out = bytearray()
    for y in reversed(range(H)):
        out += bytes((5, (y % 16) << 4 | (y + 3) % 16))
        nibbles = [(x * 5 + y) % 16 for x in range(5, W)]
        out += bytes((0, 8)) + bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, 8, 2))
        out += b"\0\0"
    out += b"\0\1"
    return bmp(info(W, H, 4, 2, len(out), n), table(palette(n)), bytes(out))


def and_mask(transparent):
    rows = []
    for y in range(H):
        bits = 0
        out = bytearray()
        for x in range(W):
            bits = bits << 1 | (1 if transparent(x, y) else 0)
            if x % 8 == 7:
                out.append(bits)
                bits = 0
        if W % 8:
            out.append(bits << (8 - W % 8))
        rows.append(pad4(bytes(out)))
    return b"".join(reversed(rows))


def icon(kind, bpp):
    """One picture in an icon (kind 1) or cursor (kind 2) file."""
    if bpp == 32:
        rows = []
        for y in range(H):
            out = bytearray()
            for x in range(W):
                r, g, b = colour(x, y)
                a = 255 if x < 4 else 0 if x < 6 else (x * 40 + y * 20) % 256
                out += bytes((b, g, r, a))
            rows.append(bytes(out))
        dib = info(W, 2 * H, 32, 0) + b"".join(reversed(rows)) + and_mask(lambda x, y: False)
        colours = 0
    else:
        n = 1 << bpp
        dib = info(W, 2 * H, bpp, 0, colours=n) + table(palette(n)) + packed_rows(bpp, n)
        dib += and_mask(lambda x, y: (x + y) % 3 == 0)
        colours = n if n < 256 else 0
    hot = (3, 2) if kind == 2 else (1, bpp)
    entry = struct.pack("<BBBBHHII", W, H, colours, 0, hot[0], hot[1], len(dib), 6 + 16)
    return struct.pack("<HHH", 0, kind, 1) + entry + dib


FILES = {
    "one.bmp": lambda: paletted(1),
    "four.bmp": lambda: paletted(4),
    "rgb555.bmp": lambda: sixteen(None),
    "rgb565.bmp": lambda: sixteen((0xF800, 0x07E0, 0x001F)),
    "rle8.bmp": rle8,
    "rle4.bmp": rle4,
    "alpha.ico": lambda: icon(1, 32),
    "masked.ico": lambda: icon(1, 4),
    "masked.cur": lambda: icon(2, 8),
}


def main():
    out = sys.argv[1]
    for name, make in FILES.items():
        with open(out + "/" + name, "wb") as f:
            f.write(make())
        # A cursor is an icon with hot spots and the same pixels: its
        # reference is PIL's decoding of the icon twin (PIL's cursor reader
        # leaves the AND mask out).
        source = out + "/" + name
        if name.endswith(".cur"):
            source = out + "/" + name + ".ico"
            with open(source, "wb") as f:
                f.write(icon(1, 8))
        img = Image.open(source, formats=["ICO", "BMP"])
        with open(out + "/" + name + ".rgba", "wb") as f:
            f.write(img.convert("RGBA").tobytes())


main()
