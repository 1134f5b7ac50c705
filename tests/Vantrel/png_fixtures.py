"""Writes PNG files of every colour type and bit depth into the folder given
as the first argument, each with the straight-alpha B, G, R, A pixels a PNG
decoder must produce (name.bgra, 16-bit samples reduced to their high byte,
low grey depths scaled to 8 bits). ImageMagick (libpng) writes the grey, RGB
and alpha types from exact samples; PIL writes the palette types with their
bit depths and transparency. Prints "name width height" a line."""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
convert = sys.argv[2] if len(sys.argv) > 2 else 'convert'
W, H = 37, 23
rng = np.random.default_rng(7)
lines = []


def expect(name, bgra):
    open(os.path.join(out, name + '.bgra'), 'wb').write(bgra.astype('u1').tobytes())
    lines.append(f'{name} {W} {H}')


TUPLE = {1: 'GRAYSCALE', 2: 'GRAYSCALE_ALPHA', 3: 'RGB', 4: 'RGB_ALPHA'}
for ct, depth, ch in [(0, 1, 1), (0, 2, 1), (0, 4, 1), (0, 8, 1), (0, 16, 1), (2, 8, 3), (2, 16, 3), (4, 8, 2),
                      (4, 16, 2), (6, 8, 4), (6, 16, 4)]:
    top = (1 << depth) - 1
    s = rng.integers(0, top + 1, size=(H, W, ch))
    # Runs of equal rows and columns, so that the encoder's filters differ.
    s[H // 2:H // 2 + 3] = s[H // 2]
    pam = os.path.join(out, 'in.pam')
    with open(pam, 'wb') as f:
        f.write(f'P7\nWIDTH {W}\nHEIGHT {H}\nDEPTH {ch}\nMAXVAL {top}\nTUPLTYPE {TUPLE[ch]}\nENDHDR\n'.encode())
        f.write(s.astype('>u2' if depth == 16 else 'u1').tobytes())
    name = f'c{ct}d{depth}'
    subprocess.run([convert, pam, '-define', f'png:color-type={ct}', '-define', f'png:bit-depth={depth}',
                    os.path.join(out, name + '.png')], check=True)
    v = s >> 8 if depth == 16 else s * 255 // top
    bgra = np.zeros((H, W, 4), dtype=np.int64)
    if ch in (1, 2):
        bgra[..., 0] = bgra[..., 1] = bgra[..., 2] = v[..., 0]
        bgra[..., 3] = v[..., 1] if ch == 2 else 255
    else:
        bgra[..., 0], bgra[..., 1], bgra[..., 2] = v[..., 2], v[..., 1], v[..., 0]
        bgra[..., 3] = v[..., 3] if ch == 4 else 255
    expect(name, bgra)

for depth, n in [(1, 2), (2, 4), (4, 13), (8, 200)]:
    pal = rng.integers(0, 256, size=(n, 3))
    alpha = rng.integers(0, 256, size=n)
    alpha[0] = 0
    idx = rng.integers(0, n, size=(H, W))
    im = Image.fromarray(idx.astype('u1'), 'P')
    im.putpalette(pal.astype('u1').tobytes())
    name = f'c3d{depth}'
    # The transparency table is shorter than the palette: the rest is opaque.
    im.save(os.path.join(out, name + '.png'), bits=depth, transparency=alpha[:max(1, n - 1)].astype('u1').tobytes())
    a = np.where(np.arange(n) < max(1, n - 1), alpha, 255)
    bgra = np.stack([pal[idx, 2], pal[idx, 1], pal[idx, 0], a[idx]], axis=-1)
    expect(name, bgra)

os.remove(os.path.join(out, 'in.pam'))
print('\n'.join(lines))
