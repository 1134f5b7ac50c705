#!/usr/bin/env python3
"""Selector matching oracle: reads JSON [[document, [selector, ...]], ...] on
stdin and prints, for every document i and selector j, a line
"i<TAB>j<TAB>paths": the paths of the matching elements in document order,
separated by spaces ("html[1]/body[2]/p[3]": tag and 1-based position among
the element children), or "!" when the oracle refuses the selector; then
"#end".

  match_oracle.py            python3-cssselect2 over python3-html5lib's tree
  match_oracle.py chromium   document.querySelectorAll in headless Chromium
                             (DOMParser, so scripting is off); Chromium runs
                             in a network namespace of its own.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import run_page  # noqa: E402


def with_cssselect2(cases):
    import cssselect2
    import html5lib

    out = []
    for text, selectors in cases:
        root = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
        paths = {}

        def walk(el, prefix):
            kids = [k for k in el if isinstance(k.tag, str)]
            for i, k in enumerate(kids):
                p = "%s%s[%d]" % (prefix, k.tag, i + 1)
                paths[k] = p
                walk(k, p + "/")

        paths[root] = "html[1]"
        walk(root, "html[1]/")
        wrapper = cssselect2.ElementWrapper.from_html_root(root)
        results = []
        for sel in selectors:
            try:
                matcher = cssselect2.Matcher()
                for compiled in cssselect2.compile_selector_list(sel):
                    matcher.add_selector(compiled, None)
                found = [paths[w.etree_element] for w in wrapper.iter_subtree() if matcher.match(w)]
            except Exception:
                found = None
            results.append(found)
        out.append(results)
    return out


SCRIPT = r"""
function path(e) {
  const parts = [];
  for (; e && e.nodeType === 1; e = e.parentElement) {
    let i = 1;
    for (let s = e.previousElementSibling; s; s = s.previousElementSibling) i++;
    parts.unshift(e.localName + '[' + i + ']');
  }
  return parts.join('/');
}
const out = [];
for (const [text, sels] of CASES) {
  const d = new DOMParser().parseFromString(text, 'text/html');
  out.push(sels.map(s => { try { return Array.from(d.querySelectorAll(s), path); } catch (e) { return null; } }));
}
document.getElementById('out').textContent = JSON.stringify(out);
"""


def with_chromium(cases):
    data = json.dumps(cases).replace("</", "<\\/")
    page = "<!DOCTYPE html><meta charset=utf-8><pre id=out></pre><script>const CASES = %s;\n%s</script>" % (data, SCRIPT)
    return json.loads(run_page(page))


def main():
    cases = json.loads(sys.stdin.read())
    result = with_chromium(cases) if sys.argv[1:] == ["chromium"] else with_cssselect2(cases)
    for i, results in enumerate(result):
        for j, found in enumerate(results):
            sys.stdout.write("%d\t%d\t%s\n" % (i, j, "!" if found is None else " ".join(found)))
    sys.stdout.write("#end\n")


if __name__ == "__main__":
    main()
