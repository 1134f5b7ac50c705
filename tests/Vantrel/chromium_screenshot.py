#!/usr/bin/python3
"""Screenshots an HTML page with headless Chromium (started once, in a
network namespace of its own when run as root) and writes the pixels as raw
RGB bytes, rows top-down.

  chromium_screenshot.py PAGE.html WIDTH HEIGHT OUT.rgb
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image


def main():
    page, width, height, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with tempfile.TemporaryDirectory() as tmp:
        shot = os.path.join(tmp, 'shot.png')
        argv = ['chromium', '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--hide-scrollbars', '--force-device-scale-factor=1',
                '--force-color-profile=srgb', '--user-data-dir=' + os.path.join(tmp, 'profile'),
                '--window-size=%d,%d' % (width, height), '--screenshot=' + shot, 'file://' + os.path.abspath(page)]
        if os.geteuid() == 0:
            argv.insert(1, '--no-sandbox')
            argv = ['unshare', '--net'] + argv
        res = subprocess.run(argv, capture_output=True, timeout=120)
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
