"""Writes animated PNGs made by apngasm into the folder given as the first
argument, from frames drawn with PIL, with the frames a decoder must show
(name.bgra: every frame's whole canvas, straight-alpha B, G, R, A, one after
another). apngasm stores only the changed rectangle of each frame with its
own dispose and blend operations, so the decoder has to composite them back.
Prints "name width height frames loops delay" a line."""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
rng = np.random.default_rng(11)
lines = []


def frames(w, h, n, colours, alpha):
    base = colours[rng.integers(0, len(colours), size=(h, w))]
    result = []
    for i in range(n):
        f = base.copy()
        # A block that moves and changes: the frames differ in a rectangle.
        x, y = 2 + 3 * i, 1 + 2 * i
        f[y:y + 5, x:x + 6] = colours[rng.integers(0, len(colours), size=(min(5, h - y), min(6, w - x)))]
        if not alpha:
            f[..., 3] = 255  # saved as RGB
        elif i % 2 == 1:
            f[0:3, :, 3] = 0  # a band that turns transparent: the next frame must clear it
        result.append(f)
    return result


def make(name, w, h, n, colours, alpha, options):
    paths = []
    fs = frames(w, h, n, colours, alpha)
    for i, f in enumerate(fs):
        p = os.path.join(out, f'{name}_{i:02}.png')
        im = Image.fromarray(f.astype('u1'), 'RGBA')
        (im if alpha else im.convert('RGB')).save(p)
        paths.append(p)
    target = os.path.join(out, name + '.png')
    subprocess.run(['apngasm', target] + paths + options, check=True, stdout=subprocess.DEVNULL)
    # With -f the first frame is the default image only, not a frame.
    shown = fs[1:] if '-f' in options else fs
    bgra = np.concatenate([f[..., [2, 1, 0, 3]] for f in shown]).astype('u1')
    open(os.path.join(out, name + '.bgra'), 'wb').write(bgra.tobytes())
    loops = next((int(o[2:]) for o in options if o.startswith('-l')), 0)
    lines.append(f'{name} {w} {h} {len(shown)} {loops}')
    for p in paths:
        os.remove(p)


many = np.concatenate([rng.integers(0, 256, size=(2000, 3)), rng.integers(1, 256, size=(2000, 1))], axis=1)
few = np.array([[200, 10, 10, 255], [10, 200, 10, 255], [10, 10, 200, 128], [0, 0, 0, 0], [250, 250, 250, 255]])
opaque = np.concatenate([rng.integers(0, 256, size=(400, 3)), np.full((400, 1), 255)], axis=1)
make('rgba', 40, 30, 5, many, True, ['3', '20', '-l2'])
make('palette', 21, 13, 4, few, True, ['1', '10'])
make('rgb', 19, 12, 4, opaque, False, ['-kc', '1', '50', '-z0'])
make('skipfirst', 20, 14, 4, few, False, ['1', '4', '-f'])
print('\n'.join(lines))
