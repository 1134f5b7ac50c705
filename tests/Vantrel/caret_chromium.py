#!/usr/bin/env python3
"""Caret oracle: reads JSON {"family": name, "html": page, "points": [[id, x,
y, scrollTop], ...]} on stdin, shows the page (which loads the font family
itself) in headless Chromium, and prints for every point "i<TAB>offset<TAB>scrollTop":
the caret offset (UTF-16) that document.caretPositionFromPoint gives inside
the text control of that id after setting its scrollTop (-1 when the point
is not in it), and the scrollTop the control kept. Then "#end"."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_page  # noqa: E402

SCRIPT = r"""
document.fonts.load('16px ' + FAMILY).then(() => {
  const out = [];
  POINTS.forEach(([id, x, y, top], i) => {
    const el = document.getElementById(id);
    el.scrollTop = top;
    const p = document.caretPositionFromPoint(x, y);
    out.push(i + '\t' + (p && p.offsetNode === el ? p.offset : -1) + '\t' + el.scrollTop);
  });
  out.push('#end');
  document.getElementById('out').textContent = out.join('\n');
});
"""


def main():
    job = json.loads(sys.stdin.read())
    page = (job["html"] + "<pre id=out></pre><script>const FAMILY = %s; const POINTS = %s;\n%s</script>"
            % (json.dumps(job["family"]), json.dumps(job["points"]), SCRIPT))
    sys.stdout.write(run_page(page, extra_args=["--virtual-time-budget=30000", "--hide-scrollbars"]) + "\n")


if __name__ == "__main__":
    main()
