#!/usr/bin/python3
"""Screenshots an HTML page with headless Chromium (started once, in a
network namespace of its own when run as root) and writes the pixels as raw
RGB bytes, rows top-down.

  chromium_screenshot.py PAGE.html WIDTH HEIGHT OUT.rgb
"""
import os
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium_headless  # noqa: E402


def main():
    page, width, height, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with tempfile.TemporaryDirectory() as tmp:
        shot = os.path.join(tmp, 'shot.png')
        res = chromium_headless.run(tmp, '--hide-scrollbars', '--force-device-scale-factor=1',
                                    '--force-color-profile=srgb', '--window-size=%d,%d' % (width, height),
                                    '--screenshot=' + shot, 'file://' + os.path.abspath(page))
        if not os.path.exists(shot):
            sys.stderr.write(res.stderr.decode('utf-8', 'replace'))
            sys.exit(1)
        img = Image.open(shot).convert('RGB')
        if img.size != (width, height):
            img = img.crop((0, 0, width, height))
        with open(out, 'wb') as f:
            f.write(img.tobytes())


if __name__ == '__main__':
    main()
