#!/usr/bin/env python3
"""Cascade oracle: reads JSON [[id, html, defaultCss, userCss, [[elementId,
pseudo, property], ...]], ...] on stdin and prints, for every probe, a line
"case<TAB>elementId<TAB>pseudo<TAB>property<TAB>value" from Chromium's
getComputedStyle, then "#end". Each case runs in an iframe whose document
is the case's HTML with Chromium's own user-agent styles neutralised
(all: unset in the first cascade layer) and the default rules, the page's
CSS and the user CSS in three further layers, in that order; the page's
style elements are wrapped into the author layer. Headless Chromium runs in
a network namespace of its own."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_page  # noqa: E402

SCRIPT = r"""
const out = [];
let pending = CASES.length;
function finish() { out.push('#end'); document.getElementById('out').textContent = out.join('\n'); }
for (const [key, html, probes] of CASES) {
  const f = document.createElement('iframe');
  f.style.width = '800px'; f.style.height = '600px';
  f.onload = () => {
    const d = f.contentDocument;
    for (const [id, pseudo, prop] of probes) {
      const e = d.getElementById(id);
      const v = e ? f.contentWindow.getComputedStyle(e, pseudo || null).getPropertyValue(prop) : '?';
      out.push([key, id, pseudo, prop, v].join('\t'));
    }
    if (--pending === 0) finish();
  };
  f.srcdoc = html;
  document.body.appendChild(f);
}
if (pending === 0) finish();
"""


def wrap(html, default_css, user_css):
    # The page's style elements go into the author layer, keeping their media.
    html = re.sub(r"<style([^>]*)>", r"<style\1>@layer author {", html)
    html = html.replace("</style>", "}</style>")
    head = ("<style>@layer ua, default, author, user; @layer ua { *, *::before, *::after { all: unset } }"
            " @layer default { %s } @layer user { %s }</style>" % (default_css, user_css))
    m = re.match(r"(?is)\s*(<!doctype[^>]*>)", html)
    if m:
        return m.group(1) + head + html[m.end():]
    return head + html


def main():
    cases = json.loads(sys.stdin.read())
    page_cases = [[c[0], wrap(c[1], c[2], c[3]), c[4]] for c in cases]
    data = json.dumps(page_cases).replace("</", "<\\/")
    page = "<!DOCTYPE html><meta charset=utf-8><pre id=out></pre><script>const CASES = %s;\n%s</script>" % (data, SCRIPT)
    sys.stdout.write(run_page(page, extra_args=["--virtual-time-budget=10000"]) + "\n")


if __name__ == "__main__":
    main()
