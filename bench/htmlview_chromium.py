#!/usr/bin/env python3
"""Chromium's work on one document of bench/htmlview.cpp, measured in the
page with performance.now(): "load" is the mean of setting the document as
innerHTML of a fresh 800 px wide element and forcing layout (offsetHeight);
"resize" is the mean of switching that element between 500 and 800 px and
forcing layout again. Prints the seconds one operation took. Chromium runs
headless in a network namespace of its own.

  htmlview_chromium.py DOCUMENT.html load|resize
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Vantrel"))
from chromium_page import run_page  # noqa: E402

SCRIPT = r"""
let total = 0;
const reps = 20;
const host = document.createElement('div');
host.style.width = '800px';
document.body.appendChild(host);
for (let r = 0; r < reps; r++) {
  if (MODE === 'load') {
    const t = performance.now();
    host.innerHTML = HTML;
    host.offsetHeight;
    total += performance.now() - t;
  } else {
    if (r === 0) { host.innerHTML = HTML; host.offsetHeight; }
    const t = performance.now();
    host.style.width = (r % 2 ? 800 : 500) + 'px';
    host.offsetHeight;
    total += performance.now() - t;
  }
}
document.getElementById('out').textContent = String(total / reps / 1000);
"""


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    data = json.dumps(text).replace("</", "<\\/")
    page = ("<!DOCTYPE html><meta charset=utf-8><pre id=out></pre><script>const HTML = %s; const MODE = %s;\n%s"
            "</script>" % (data, json.dumps(sys.argv[2]), SCRIPT))
    sys.stdout.write(run_page(page) + "\n")


if __name__ == "__main__":
    main()
