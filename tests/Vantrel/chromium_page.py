"""Runs one self-contained page in headless Chromium (chromium_headless:
a network namespace of its own, nothing reachable) and returns the text of
its <pre id=out> element."""
import html
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_headless import run  # noqa: E402


def run_page(page, timeout=120, extra_args=()):
    with tempfile.TemporaryDirectory() as tmp:
        page_path = os.path.join(tmp, "cases.html")
        with open(page_path, "w", encoding="utf-8") as f:
            f.write(page)
        res = run(tmp, *extra_args, "--dump-dom", "file://" + page_path, timeout=timeout)
    dom = res.stdout.decode("utf-8", "replace")
    start = dom.find('<pre id="out">')
    end = dom.find("</pre>", start)
    if start < 0 or end < 0:
        sys.stderr.write(res.stderr.decode("utf-8", "replace"))
        sys.exit(1)
    return html.unescape(dom[start + len('<pre id="out">'):end])


def run_documents(paths, reps, script):
    """Runs script in one page that defines DOCS as [file name, text, reps]
    for each file named, and returns what the script wrote to <pre id=out>."""
    docs = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            docs.append([os.path.basename(path), f.read(), reps])
    data = json.dumps(docs).replace("</", "<\\/")
    page = "<!DOCTYPE html><meta charset=utf-8><pre id=out></pre><script>const DOCS = %s;\n%s</script>" % (data, script)
    return run_page(page)


IFRAME_CASES = r"""
const out = [];
let pending = CASES.length;
function finish() { out.push('#end'); document.getElementById('out').textContent = out.join('\n'); }
for (const [key, html, ...rest] of CASES) {
  const f = document.createElement('iframe');
  f.onload = () => {
    let s;
    try { s = runCase(f.contentDocument, ...rest); } catch (err) { s = 'error ' + err.name; }
    out.push(key + '\t' + s);
    if (--pending === 0) finish();
  };
  f.srcdoc = html;
  document.body.appendChild(f);
}
if (pending === 0) finish();
"""


def run_iframe_cases(cases, case_script, timeout=120):
    """Runs every case [key, html, more...] in an iframe of its own (srcdoc)
    of one page. case_script defines runCase(document, more...), whose text
    follows "key<TAB>" on the case's line; "#end" ends the output."""
    page = ("<!DOCTYPE html><meta charset=utf-8><body><pre id=out></pre><script>const CASES = " +
            json.dumps(cases).replace("</", "<\\/") + ";\n" + case_script + IFRAME_CASES + "</script></body>")
    return run_page(page, timeout)
