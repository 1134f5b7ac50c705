"""Samples SMIL animations in headless Chromium: reads a JSON list of cases
from standard input, each {"svg": markup holding an element with id "t",
"read": "anim" | "style" | "ctm", "attr": name, "times": [seconds]}, pauses
each picture, sets its clock with setCurrentTime and prints one line per
sample: case index, time, and the value Chromium reads back (the animated
value of an attribute, the computed style of a property, or the element's
transform as six matrix numbers)."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_page  # noqa: E402

cases = json.load(sys.stdin)
svgs = []
for i, c in enumerate(cases):
    svgs.append('<div id="c%d">%s</div>' % (i, c["svg"]))
page = """<!DOCTYPE html><html><body>%s<pre id="out"></pre><script>
const cases = %s;
const tick = () => new Promise(r => setTimeout(r, 20));
window.onload = async () => {
  const out = [];
  for (let i = 0; i < cases.length; ++i) {
    const box = document.getElementById('c' + i);
    const svg = box.querySelector('svg');
    const el = box.querySelector('#t');
    svg.pauseAnimations();
    for (const t of cases[i].times) {
      svg.setCurrentTime(t);
      await tick();
      let v;
      try {
        if (cases[i].read === 'anim') v = String(el[cases[i].attr].animVal.value);
        else if (cases[i].read === 'style') v = getComputedStyle(el)[cases[i].attr];
        else { const m = el.getCTM(); v = [m.a, m.b, m.c, m.d, m.e, m.f].join(' '); }
      } catch (e) { v = 'ERR ' + e; }
      out.push(i + ' ' + t + ' ' + v);
    }
  }
  document.getElementById('out').textContent = out.join('\\n');
};
</script></body></html>""" % ("\n".join(svgs), json.dumps([{k: c[k] for k in ("read", "attr", "times")} for c in cases]))
sys.stdout.write(run_page(page, extra_args=("--virtual-time-budget=600000",)))
