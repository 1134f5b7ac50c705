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
