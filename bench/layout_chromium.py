#!/usr/bin/env python3
"""Chromium's layout of the documents of bench/layout.cpp, measured in the
page with performance.now(): each document (a file named on the command
line) is written into an 800 x 600 iframe; "first" is the writing with the
forcing read of body.offsetHeight, "relayout" the mean of a batch of forced
reflows (body width switched between the document's narrow width and 800
px, then offsetHeight). The narrow width is 500 px, and 200 px for the table,
whose shrink-to-fit width does not change between 500 and 800 px (a reflow
there is a cache hit, no layout); bench/layout.cpp uses the same widths.
Prints "name first_ms relayout_ms" lines. Chromium runs headless in a
network namespace of its own."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Vantrel"))
from chromium_page import run_documents  # noqa: E402

SCRIPT = r"""
const NARROW = {table: 200};
const out = [];
for (const [name, html, reps] of DOCS) {
  const frame = document.createElement('iframe');
  frame.style.cssText = 'width:800px;height:600px;border:0';
  document.body.appendChild(frame);
  const d = frame.contentDocument;
  let t = performance.now();
  d.open(); d.write(html); d.close();
  d.body.offsetHeight;
  const first = performance.now() - t;
  let total = 0;
  for (let r = 0; r < reps; r++) {
    t = performance.now();
    d.body.style.width = (r % 2 ? 800 : (NARROW[name] || 500)) + 'px';
    d.body.offsetHeight;
    total += performance.now() - t;
  }
  frame.remove();
  out.push(name + ' ' + first + ' ' + (total / reps));
}
document.getElementById('out').textContent = out.join('\n');
"""


def main():
    sys.stdout.write(run_documents(sys.argv[1:], 40, SCRIPT) + "\n")


if __name__ == "__main__":
    main()
