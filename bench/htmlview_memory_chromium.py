#!/usr/bin/env python3
"""The memory headless Chromium's renderer takes for each document of
bench/htmlview.cpp (files named on the command line), one Chromium start per
document: the page tells on its console when it stands idle before the
document (and waits), then writes the document into an 800 x 600 frame (into
eight frames when it is small, the growth then divided by eight), forces
layout, tells again and waits; meanwhile this script reads
the private memory (clean and dirty pages, /proc/<pid>/smaps_rollup) of
every renderer process under the Chromium it started (the one of the
browser's own interface pages left out). Prints "name bytes 0"
lines, bytes being the renderers' growth between the two readings. Chromium
runs headless in a network namespace of its own."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Vantrel"))
from chromium_headless import command  # noqa: E402

PAGE = r"""<!DOCTYPE html><meta charset=utf-8><pre id=out></pre><script>
function spin(ms) { const t = performance.now(); while (performance.now() - t < ms) {} }
console.log('mrv-memory-before');
spin(MRV_WAIT);
for (let i = 0; i < MRV_COPIES; i++) {
  const frame = document.createElement('iframe');
  frame.style.cssText = 'width:800px;height:600px;border:0';
  document.body.appendChild(frame);
  const d = frame.contentDocument;
  d.open(); d.write(MRV_HTML); d.close();
  d.body.offsetHeight;
}
console.log('mrv-memory-after');
spin(MRV_WAIT);
document.getElementById('out').textContent = 'done';
</script>"""

WAIT_MS = 2500  # the page's wait; the reading comes well before its end
# A document under SMALL characters is opened in COPIES frames and the
# growth divided by them, so that the renderer's own stir (a megabyte or two
# either way) does not drown it.
SMALL = 200000
COPIES = 8
SETTLE_S = 0.5  # how long after the page's word the reading is taken


def renderers(root):
    children = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(p))
    found, todo = [], [root]
    while todo:
        for k in children.get(todo.pop(), []):
            todo.append(k)
            try:
                with open("/proc/%d/cmdline" % k, "rb") as f:
                    cmd = f.read()
                # The browser's own interface pages have a renderer of their
                # own, which grows while the page is dumped: not the page's.
                if b"--type=renderer" in cmd and b"--top-chrome-webui" not in cmd:
                    found.append(k)
            except OSError:
                pass
    return found


def private_bytes(pid):
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1]) * 1024
    except OSError:
        return 0
    return total


def measure(path):
    with open(path, encoding="utf-8") as f:
        html = f.read()
    copies = COPIES if len(html) < SMALL else 1
    page = (PAGE.replace("MRV_WAIT", str(WAIT_MS)).replace("MRV_COPIES", str(copies))
            .replace("MRV_HTML", json.dumps(html).replace("</", "<\\/")))
    with tempfile.TemporaryDirectory() as tmp:
        page_path = os.path.join(tmp, "page.html")
        with open(page_path, "w", encoding="utf-8") as f:
            f.write(page)
        argv = command(tmp, "--enable-logging=stderr", "--v=0", "--dump-dom", "file://" + page_path)
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        readings = {}
        try:
            for line in proc.stderr:
                for word in ("mrv-memory-before", "mrv-memory-after"):
                    if word.encode() in line and word not in readings:
                        time.sleep(SETTLE_S)
                        readings[word] = sum(private_bytes(p) for p in renderers(proc.pid))
        finally:
            proc.wait(timeout=120)
    if len(readings) != 2:
        return None
    return (readings["mrv-memory-after"] - readings["mrv-memory-before"]) // copies


def main():
    for path in sys.argv[1:]:
        grown = measure(path)
        if grown is not None:
            sys.stdout.write("%s %d 0\n" % (os.path.basename(path), grown))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
