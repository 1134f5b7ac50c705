#!/usr/bin/env python3
"""Layout oracle: lays out fixtures in headless Chromium with the layout test
font and prints their geometry.

Reads JSON on stdin: {"font": path of the test font (empty: the installed
fonts only), "family": its family,
"cases": [[key, html, width, height, ranges, points, quirks], ...]}, where ranges are
[elementIndex, start, end] (UTF-16 offsets into the concatenated direct text
children of the element with that index in document order) and points are
[x, y], and quirks is whether the engine parsed the case's document in quirks
or limited-quirks mode. Each case runs in an iframe of its viewport size
whose document is the case's HTML with the test font declared (a data: URL)
in front of it: a srcdoc document for a no-quirks case, and otherwise the
frame's about:blank document written with document.open(), write() and
close(), since a srcdoc document is never in quirks mode. After the
document's load and document.fonts.ready it prints, in the frame's
coordinates:

  #case key
  m mode                                                   document.compatMode
  e index tag x y width height scrollWidth scrollHeight   every element
  f index x y width height                                 client rects of inline elements
  g index columns... | rows...                             track sizes of grid containers (px)
  r rangeNo x y width height                               client rects of each range
  p pointNo index                                          elementFromPoint (-1 for none)

and "#end" after the last case. Headless Chromium runs in a network
namespace of its own."""
import base64
import json
import re
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_page  # noqa: E402

SCRIPT = r"""
const out = [];
const REPLACED = new Set(['img', 'video', 'audio', 'svg', 'canvas', 'iframe', 'embed', 'object']);
let pending = CASES.length;
function finish() { out.push('#end'); document.getElementById('out').textContent = out.join('\n'); }
function rect(r) { return [r.x, r.y, r.width, r.height].join(' '); }
function measure(key, f, ranges, points) {
  const d = f.contentDocument, w = f.contentWindow;
  const all = Array.from(d.getElementsByTagName('*')).filter(e => e.id !== 'mrv-face');
  const index = new Map(all.map((e, i) => [e, i]));
  out.push('#case ' + key);
  out.push('m ' + d.compatMode);
  all.forEach((e, i) => {
    out.push(['e', i, e.localName, rect(e.getBoundingClientRect()), e.scrollWidth, e.scrollHeight].join(' '));
    const cs = w.getComputedStyle(e);
    // Replaced elements are atomic boxes whatever their display says.
    if (cs.display === 'inline' && !REPLACED.has(e.localName))
      for (const r of e.getClientRects()) out.push(['f', i, rect(r)].join(' '));
    if (cs.display === 'grid' || cs.display === 'inline-grid') {
      const tracks = v => v === 'none' ? '' : v.replace(/px/g, '');
      out.push(['g', i, tracks(cs.gridTemplateColumns), '|', tracks(cs.gridTemplateRows)].join(' ').replace(/ +/g, ' '));
    }
  });
  ranges.forEach(([ei, start, end], n) => {
    const e = all[ei];
    let at = 0, range = null;
    if (e) for (const c of e.childNodes) {
      if (c.nodeType !== 3) continue;
      const len = c.data.length;
      if (start >= at && end <= at + len) {
        range = d.createRange(); range.setStart(c, start - at); range.setEnd(c, end - at); break;
      }
      at += len;
    }
    if (!range) { out.push(['r', n, 'missing'].join(' ')); return; }
    for (const r of range.getClientRects()) out.push(['r', n, rect(r)].join(' '));
  });
  points.forEach(([x, y], n) => {
    const e = d.elementFromPoint(x, y);
    out.push(['p', n, e && index.has(e) ? index.get(e) : -1].join(' '));
  });
}
// The written document's load ends while the frame is not looked at; its
// readyState says when its pictures are in.
function whenComplete(d, then) {
  if (d.readyState === 'complete') then(); else setTimeout(() => whenComplete(d, then), 5);
}
for (const [key, html, width, height, ranges, points, quirks] of CASES) {
  const f = document.createElement('iframe');
  f.style.cssText = 'border:0;display:block;width:' + width + 'px;height:' + height + 'px';
  const loaded = () => {
    f.contentDocument.fonts.ready.then(() => {
      measure(key, f, ranges, points);
      if (--pending === 0) finish();
    });
  };
  if (!quirks) {
    f.onload = loaded;
    f.srcdoc = html;
    document.body.appendChild(f);
    continue;
  }
  document.body.appendChild(f);
  const d = f.contentDocument;
  d.open();
  d.write(html);
  d.close();
  whenComplete(d, loaded);
}
if (pending === 0) finish();
"""


def with_font(html, face):
    # The face goes in front of the document, after its doctype, so that the
    # document's mode does not change.
    low = html.lstrip().lower()
    if low.startswith("<!doctype"):
        start = len(html) - len(html.lstrip())
        end = html.index(">", start) + 1
        return html[:end] + face + html[end:]
    return face + html


PNG_SRC = re.compile(r"""(src|poster)=(["']?)([\w.-]+\.png)\2""")
PNG_URL = re.compile(r"""url\((["']?)([\w.-]+\.png)\1\)""")


def with_images(html, folder):
    # A src or url() naming a picture of the fixtures' image folder gets the
    # file as a data: URL, so that the frame needs nothing from outside.
    def data_url(name):
        path = os.path.join(folder, name)
        if not folder or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return "data:image/png;base64," + base64.b64encode(f.read()).decode("ascii")

    def repl(m):
        url = data_url(m.group(3))
        return m.group(0) if url is None else '%s="%s"' % (m.group(1), url)

    def repl_url(m):
        url = data_url(m.group(2))
        return m.group(0) if url is None else 'url("%s")' % url
    return PNG_URL.sub(repl_url, PNG_SRC.sub(repl, html))


def main():
    job = json.loads(sys.stdin.read())
    face = ""
    if job["font"]:  # empty: the installed fonts only
        with open(job["font"], "rb") as f:
            font = base64.b64encode(f.read()).decode("ascii")
        face = ("<style id=mrv-face>@font-face { font-family: '%s'; src: url(data:font/ttf;base64,%s) "
                "format('truetype'); }</style>" % (job["family"], font))
    folder = job.get("images", "")
    cases = [[c[0], with_images(with_font(c[1], face), folder), c[2], c[3], c[4], c[5], c[6]] for c in job["cases"]]
    data = json.dumps(cases).replace("</", "<\\/")
    page = ("<!DOCTYPE html><meta charset=utf-8><style>body{margin:0}</style><pre id=out></pre>"
            "<script>const CASES = %s;\n%s</script>" % (data, SCRIPT))
    sys.stdout.write(run_page(page, extra_args=["--virtual-time-budget=30000", "--hide-scrollbars"]) + "\n")


if __name__ == "__main__":
    main()
