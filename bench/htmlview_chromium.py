#!/usr/bin/env python3
"""Chromium's work on the documents of bench/htmlview.cpp (files named on the
command line), measured in the page with performance.now(): "load" is the
mean of setting a document as innerHTML of a fresh 800 px wide element and
forcing layout (offsetHeight); "resize" is the mean of switching that
element between the document's narrow width and 800 px and forcing layout
again. The narrow width is 500 px, and 250 px for the tables, whose
shrink-to-fit width does not change between 500 and 800 px (a reflow there
is a cache hit, no layout); bench/htmlview.cpp uses the same widths. Prints
"name load_ms resize_ms" lines. Chromium runs headless in a network
namespace of its own."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Vantrel"))
from chromium_page import run_documents  # noqa: E402

SCRIPT = r"""
const NARROW = {table: 250, table10k: 250};
const out = [];
for (const [name, html, reps] of DOCS) {
  let load = 0, resize = 0;
  for (let r = 0; r < reps; r++) {
    const host = document.createElement('div');
    host.style.width = '800px';
    document.body.appendChild(host);
    let t = performance.now();
    host.innerHTML = html;
    host.offsetHeight;
    load += performance.now() - t;
    host.remove();
  }
  const host = document.createElement('div');
  host.style.width = '800px';
  document.body.appendChild(host);
  host.innerHTML = html;
  host.offsetHeight;
  for (let r = 0; r < reps; r++) {
    const t = performance.now();
    host.style.width = (r % 2 ? 800 : (NARROW[name] || 500)) + 'px';
    host.offsetHeight;
    resize += performance.now() - t;
  }
  host.remove();
  out.push(name + ' ' + (load / reps) + ' ' + (resize / reps));
}
document.getElementById('out').textContent = out.join('\n');
"""


def main():
    sys.stdout.write(run_documents(sys.argv[1:], 20, SCRIPT) + "\n")


if __name__ == "__main__":
    main()
