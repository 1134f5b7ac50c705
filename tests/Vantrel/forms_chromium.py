#!/usr/bin/env python3
"""Form-control oracle: reads JSON [[key, html, actions], ...] on stdin, runs
each case in an iframe of its own in headless Chromium, applies the actions
in order and prints "key<TAB>state", then "#end". An action is [op, id, arg]:
"click" (element.click()), "up"/"down" (stepUp()/stepDown() arg times),
"set" (element.value = arg) or "nest" (script builds a form inside the
element holding a checked radio button with id arg and name "g"). The state
lists every input and text area with an id, sorted by id, as "id=value"
(check boxes and radio buttons 1 or 0; backslash, tab and line breaks
written as \\\\, \\t, \\n, \\r and \\s)."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_iframe_cases  # noqa: E402

SCRIPT = r"""
function esc(s) {
  return s.replace(/\\/g, '\\\\').replace(/\t/g, '\\t').replace(/\n/g, '\\n').replace(/\r/g, '\\r').replace(/ /g, '\\s');
}
function runCase(d, actions) {
  for (const [op, id, arg] of actions) {
    const e = d.getElementById(id);
    if (op === 'click') e.click();
    else if (op === 'up') for (let i = 0; i < arg; ++i) e.stepUp();
    else if (op === 'down') for (let i = 0; i < arg; ++i) e.stepDown();
    else if (op === 'set') e.value = arg;
    else if (op === 'nest') {
      const f = d.createElement('form');
      const r = d.createElement('input');
      r.type = 'radio'; r.name = 'g'; r.id = arg; r.checked = true;
      f.appendChild(r);
      e.appendChild(f);
    }
  }
  const items = [];
  for (const e of d.querySelectorAll('input[id], textarea[id]')) {
    const t = e.type;
    items.push([e.id, t === 'checkbox' || t === 'radio' ? (e.checked ? '1' : '0') : esc(e.value)]);
  }
  items.sort((a, b) => a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);
  return items.map(([id, v]) => id + '=' + v).join(' ');
}
"""


def main():
    sys.stdout.write(run_iframe_cases(json.load(sys.stdin), SCRIPT) + "\n")


if __name__ == "__main__":
    main()
