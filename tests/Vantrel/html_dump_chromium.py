#!/usr/bin/env python3
"""Second opinion for the parser's corpus: parses every case with Chromium's
HTML parser (DOMParser for documents, innerHTML of a context element for
fragments, both with scripting off) in headless Chromium, and prints the
dumps in the format of html_dump.py. Chromium runs in a network namespace of
its own, so it can send nothing anywhere.

  html_dump_chromium.py <corpus file>...

Chromium reports only quirks and no-quirks; limited-quirks documents are
written as no-quirks."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_page  # noqa: E402
from html_dump import read_cases  # noqa: E402

SCRIPT = r"""
const SVG = 'http://www.w3.org/2000/svg', MATH = 'http://www.w3.org/1998/Math/MathML',
      XHTML = 'http://www.w3.org/1999/xhtml';
const PFX = {'http://www.w3.org/1999/xlink': 'xlink', 'http://www.w3.org/XML/1998/namespace': 'xml',
             'http://www.w3.org/2000/xmlns/': 'xmlns'};
const LOW = new Set(['viewTarget', 'xChannelSelector', 'yChannelSelector', 'zoomAndPan']);
function esc(s) { return s.replace(/\\/g, '\\\\').replace(/\n/g, '\\n').replace(/\t/g, '\\t').replace(/\r/g, '\\r'); }
function kids(n) { return (n.namespaceURI === XHTML && n.localName === 'template' && n.content) ? n.content.childNodes : n.childNodes; }
function dump(node, depth, out) {
  let text = null;
  const ind = '| ' + '  '.repeat(depth);
  for (const c of kids(node)) {
    if (c.nodeType === 3) { text = (text || '') + c.data; continue; }
    if (text !== null) { out.push(ind + '"' + esc(text) + '"'); text = null; }
    if (c.nodeType === 8) out.push(ind + '<!-- ' + esc(c.data) + ' -->');
    else if (c.nodeType === 1) {
      const ns = c.namespaceURI;
      const label = ns === SVG ? 'svg ' + c.localName.toLowerCase() : ns === MATH ? 'math ' + c.localName : c.localName;
      out.push(ind + '<' + label + '>');
      const attrs = [];
      for (const a of c.attributes) {
        let name;
        if (PFX[a.namespaceURI]) name = (PFX[a.namespaceURI] === 'xmlns' && a.localName === 'xmlns') ? 'xmlns' : PFX[a.namespaceURI] + ':' + a.localName;
        else { name = a.name; if (ns === SVG && LOW.has(name)) name = name.toLowerCase(); }
        attrs.push([name, a.value]);
      }
      attrs.sort((x, y) => x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : (x[1] < y[1] ? -1 : x[1] > y[1] ? 1 : 0));
      for (const [k, v] of attrs) out.push('| ' + '  '.repeat(depth + 1) + k + '="' + esc(v) + '"');
      dump(c, depth + 1, out);
    }
  }
  if (text !== null) out.push(ind + '"' + esc(text) + '"');
}
const out = [];
for (const [key, ctx, text] of CASES) {
  out.push('#case ' + key);
  try {
    if (ctx === null) {
      const d = new DOMParser().parseFromString(text, 'text/html');
      out.push('#mode ' + (d.compatMode === 'BackCompat' ? 'quirks' : 'no-quirks'));
      dump(d, 0, out);
    } else {
      const d = new DOMParser().parseFromString('', 'text/html');
      const el = ctx === 'svg' ? d.createElementNS(SVG, 'svg') : ctx === 'math' ? d.createElementNS(MATH, 'math') : d.createElement(ctx);
      el.innerHTML = text;
      dump(el, 0, out);
    }
  } catch (e) { out.push('#error ' + e); }
}
out.push('#end');
document.getElementById('out').textContent = out.join('\n');
"""


def main():
    cases = []
    for path in sys.argv[1:]:
        name = path.rsplit("/", 1)[-1]
        for i, (ctx, text) in enumerate(read_cases(path)):
            cases.append(["%s:%d" % (name, i), ctx, text])
    data = json.dumps(cases).replace("</", "<\\/")
    page = "<!DOCTYPE html><meta charset=utf-8><pre id=out></pre><script>const CASES = %s;\n%s</script>" % (data, SCRIPT)
    sys.stdout.write(run_page(page) + "\n")


if __name__ == "__main__":
    main()
