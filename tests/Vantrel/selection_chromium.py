#!/usr/bin/env python3
"""Selection oracle: reads JSON [[key, html], ...] on stdin and prints, for
every case, "key<TAB>text" with the body's innerText in headless Chromium (backslash,
tab and line feed written as \\, \t and \n), then "#end". Each case
runs in an iframe of its own; Chromium runs in a network namespace of its
own."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_iframe_cases  # noqa: E402

SCRIPT = r"""
function runCase(d) {
  return d.body.innerText.replace(/\\/g, '\\\\').replace(/\t/g, '\\t').replace(/\n/g, '\\n');
}
"""


def main():
    sys.stdout.write(run_iframe_cases(json.load(sys.stdin), SCRIPT) + "\n")


if __name__ == "__main__":
    main()
