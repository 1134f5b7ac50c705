#!/usr/bin/env python3
"""Asks headless Chromium, started once, about CSS: selector validity
(CSS.supports('selector(...)')), media queries (matchMedia in frames of the
given sizes, so one start answers every size) and property values
(CSS.supports(property, value)), the used width of a div inside a 400 px
box with a 16 px font for each list of declarations, and the number of
top-level rules and of the first rule's nested rules of each style sheet
text (CSSStyleSheet.replaceSync), and the longhands a shorthand
declaration sets (style.getPropertyValue). Chromium runs in a network namespace of its
own with no network.

Input on stdin: {"selectors": [...], "media": [...], "sizes": [[w, h], ...],
"supports": [[property, value], ...], "widths": [declarations, ...],
"nesting": [css, ...], "longhands": [[declaration, [longhand, ...]], ...]}.
Output: the same keys with the
answers (media: one list of booleans per query, one per size)."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_page  # noqa: E402

SCRIPT = r"""
const out = {selectors: [], media: [], supports: [], widths: [], nesting: [], longhands: []};
for (const s of INPUT.selectors) { let r = false; try { r = CSS.supports('selector(' + s + ')'); } catch (e) {} out.selectors.push(r); }
const frames = INPUT.sizes.map(([w, h]) => {
  const f = document.createElement('iframe');
  f.style.cssText = 'width:' + w + 'px;height:' + h + 'px;border:0;display:block';
  document.body.appendChild(f);
  void f.offsetWidth;
  return f.contentWindow;
});
for (const q of INPUT.media) out.media.push(frames.map(w => w.matchMedia(q).matches));
for (const [p, v] of INPUT.supports) { let r = false; try { r = CSS.supports(p, v); } catch (e) {} out.supports.push(r); }
const box = document.createElement('div');
box.style.cssText = 'width:400px;font-size:16px';
document.body.appendChild(box);
for (const d of INPUT.widths || []) {
  const c = document.createElement('div');
  c.style.cssText = d;
  box.appendChild(c);
  out.widths.push(parseFloat(getComputedStyle(c).width));
  c.remove();
}
for (const [decl, longhands] of INPUT.longhands || []) {
  const e = document.createElement('div');
  e.style.cssText = decl;
  out.longhands.push(longhands.map(l => e.style.getPropertyValue(l)));
}
for (const css of INPUT.nesting || []) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(css);
  const first = sheet.cssRules[0];
  out.nesting.push([sheet.cssRules.length, first && first.cssRules ? first.cssRules.length : 0]);
}
document.getElementById('out').textContent = JSON.stringify(out);
"""


def main():
    data = json.load(sys.stdin)
    page = ("<!DOCTYPE html><html><body style='margin:0'><pre id=out></pre><script>const INPUT = %s;\n%s</script>"
            "</body></html>" % (json.dumps(data).replace("</", "<\\/"), SCRIPT))
    sys.stdout.write(run_page(page) + "\n")


if __name__ == "__main__":
    main()
