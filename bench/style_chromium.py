#!/usr/bin/env python3
"""Chromium's style work on the documents of bench/style.cpp, measured in the
page with performance.now(): for each document (a file named on the command
line) the mean of setting it as innerHTML of a fresh element and forcing
styles with getComputedStyle on its last element, and the mean of a class
toggle (a hover-like restyle) followed by the same forcing read. Prints
"name build_ms toggle_ms" lines. Chromium runs headless in a network
namespace of its own."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "Vantrel"))
from chromium_page import run_documents  # noqa: E402

SCRIPT = r"""
const out = [];
for (const [name, html, reps] of DOCS) {
  let build = 0, toggle = 0;
  for (let r = 0; r < reps; r++) {
    const host = document.createElement('div');
    document.body.appendChild(host);
    let t = performance.now();
    host.innerHTML = html;
    const all = host.getElementsByTagName('*');
    getComputedStyle(all[all.length - 1]).color;
    build += performance.now() - t;
    const target = all[Math.floor(all.length / 2)];
    t = performance.now();
    target.classList.toggle('hovered');
    getComputedStyle(all[all.length - 1]).color;
    toggle += performance.now() - t;
    host.remove();
  }
  out.push(name + ' ' + (build / reps) + ' ' + (toggle / reps));
}
document.getElementById('out').textContent = out.join('\n');
"""


def main():
    sys.stdout.write(run_documents(sys.argv[1:], 20, SCRIPT) + "\n")


if __name__ == "__main__":
    main()
