#!/usr/bin/env python3
"""Selection oracle: reads JSON [[key, html], ...] on stdin and prints, for
every case, "key<TAB>text" with the body's innerText in headless Chromium (backslash,
tab and line feed written as \\, \t and \n), then "#end". Each case
runs in an iframe of its own; Chromium runs in a network namespace of its
own."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_page  # noqa: E402

SCRIPT = r"""
const out = [];
let pending = CASES.length;
function finish() { out.push('#end'); document.getElementById('out').textContent = out.join('\n'); }
for (const [key, html] of CASES) {
  const f = document.createElement('iframe');
  f.onload = () => {
    const t = f.contentDocument.body.innerText;
    out.push(key + '\t' + t.replace(/\\/g, '\\\\').replace(/\t/g, '\\t').replace(/\n/g, '\\n'));
    if (--pending === 0) finish();
  };
  f.srcdoc = html;
  document.body.appendChild(f);
}
if (pending === 0) finish();
"""


def main():
    cases = json.load(sys.stdin)
    page = ("<!DOCTYPE html><html><body><pre id=out></pre><script>const CASES = " + json.dumps(cases) +
            ";" + SCRIPT + "</script></body></html>")
    sys.stdout.write(run_page(page) + "\n")


if __name__ == "__main__":
    main()
