"""Writes the GIF fixtures of the decoder tests into the folder given as the
first argument: frames drawn with PIL, assembled by gifsicle and ImageMagick
with interlacing, transparency, disposal methods, offsets and local palettes.
Prints one file name a line."""
import os
import random
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
convert = sys.argv[2] if len(sys.argv) > 2 else 'convert'


def frame(w, h, ncol, seed, name):
    r = random.Random(seed)
    pal = [r.randrange(256) for _ in range(3 * ncol)]
    im = Image.new('P', (w, h))
    im.putpalette(pal + [0] * (768 - len(pal)))
    im.putdata([r.randrange(ncol) for _ in range(w * h)])
    path = os.path.join(out, name)
    im.save(path)
    return path


def rgba(w, h, seed, name):
    r = random.Random(seed)
    im = Image.new('RGBA', (w, h))
    cols = [(r.randrange(256), r.randrange(256), r.randrange(256), 255) for _ in range(6)] + [(0, 0, 0, 0)] * 2
    im.putdata([cols[r.randrange(len(cols))] for _ in range(w * h)])
    path = os.path.join(out, name)
    im.save(path)
    return path


def run(*args):
    subprocess.run(list(args), check=True)


files = []
f1 = frame(13, 9, 5, 1, 'f1.gif')
f2 = frame(5, 4, 7, 2, 'f2.gif')
f3 = frame(13, 9, 3, 3, 'f3.gif')
f4 = frame(30, 17, 256, 4, 'f4.gif')   # 256 colours: the code table fills
f5 = frame(1, 1, 2, 5, 'f5.gif')
f6 = frame(13, 10, 2, 6, 'f6.gif')

def add(name):
    files.append(name)
    return os.path.join(out, name)

# Disposal to background and to previous, a transparent index, offsets.
# The first frame covers the screen: decoders differ on the colour of a
# screen before anything is drawn on it.
run('gifsicle', '--loopcount=3', '-d', '7', '-D', 'bg', f1, '-D', 'previous', '-t', '2', '--position', '4,3', f2,
    '-D', 'none', '-t', '0', '--position', '0,0', f3, '-o', add('disposal.gif'))
# Interlaced frames of odd heights.
run('gifsicle', '-i', '-d', '3', f6, f3, f5, '-o', add('interlaced.gif'))
# A frame that leaves the logical screen is clipped.
run('gifsicle', '--logical-screen', '9x6', f1, '--position', '6,4', f2, '-o', add('clipped.gif'))
# Many colours and a long code stream.
run('gifsicle', '-d', '2', f4, f1, '-o', add('colors.gif'))
# ImageMagick: local palettes per frame, transparency from RGBA frames.
a = rgba(11, 8, 7, 'a.png')
b = rgba(6, 5, 8, 'b.png')
c = rgba(11, 8, 9, 'c.png')
run(convert, '-dispose', 'Background', '-delay', '5', a, '-dispose', 'Previous', '-page', '+3+2', b,
    '-dispose', 'None', '-page', '+0+0', c, '-loop', '0', add('magick.gif'))
run(convert, '-delay', '4', f1, f3, f4, add('local.gif'))
print('\n'.join(files))
