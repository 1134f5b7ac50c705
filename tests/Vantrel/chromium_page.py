"""Runs one self-contained page in headless Chromium and returns the text of
its <pre id=out> element. Chromium runs in a network namespace of its own
(as root with --no-sandbox), so the page can reach nothing."""
import html
import os
import subprocess
import sys
import tempfile


def run_page(page, timeout=120):
    with tempfile.TemporaryDirectory() as tmp:
        page_path = os.path.join(tmp, "cases.html")
        with open(page_path, "w", encoding="utf-8") as f:
            f.write(page)
        argv = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(tmp, "profile"),
                "--dump-dom", "file://" + page_path]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
            argv = ["unshare", "--net"] + argv
        res = subprocess.run(argv, capture_output=True, timeout=timeout)
    dom = res.stdout.decode("utf-8", "replace")
    start = dom.find('<pre id="out">')
    end = dom.find("</pre>", start)
    if start < 0 or end < 0:
        sys.stderr.write(res.stderr.decode("utf-8", "replace"))
        sys.exit(1)
    return html.unescape(dom[start + len('<pre id="out">'):end])
