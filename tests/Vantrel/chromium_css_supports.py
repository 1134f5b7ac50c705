#!/usr/bin/python3
"""Asks headless Chromium CSS.supports(property, value) for each line of
stdin ("property<TAB>value") and prints 1 or 0 per line. Chromium starts
once, in a network namespace of its own when run as root."""
import html
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium_headless  # noqa: E402

SCRIPT = """
const out = CASES.map(([p, v]) => CSS.supports(p, v) ? '1' : '0');
document.getElementById('out').textContent = out.join('\\n');
"""


def main():
    cases = [line.rstrip('\n').split('\t', 1) for line in sys.stdin if '\t' in line]
    data = json.dumps(cases).replace('</', '<\\/')
    page = '<!DOCTYPE html><meta charset=utf-8><pre id=out></pre><script>const CASES = %s;\n%s</script>' % (
        data, SCRIPT)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'cases.html')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(page)
        res = chromium_headless.run(tmp, '--dump-dom', 'file://' + path)
    dom = res.stdout.decode('utf-8', 'replace')
    start = dom.find('<pre id="out">')
    end = dom.find('</pre>', start)
    if start < 0 or end < 0:
        sys.stderr.write(res.stderr.decode('utf-8', 'replace'))
        sys.exit(1)
    sys.stdout.write(html.unescape(dom[start + len('<pre id="out">'):end]) + '\n')


if __name__ == '__main__':
    main()
