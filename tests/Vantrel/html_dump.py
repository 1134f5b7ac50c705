#!/usr/bin/env python3
"""Parses every case of the corpus files given on the command line with
html5lib and prints each tree as a dump in the format the engine's test
dumper writes, so that the two can be compared line by line.

A corpus file holds cases, each introduced by a line "#data" (a document) or
"#fragment <context tag>" (a fragment); the case's text is every line up to
the next such line, without the final line break.

Where the engine departs from the HTML Standard by design, the dump is
normalised by rule: SVG element names are lowered, namespaced attributes
are written with their prefix (xlink:href), the four SVG attributes the
engine leaves in lower case are lowered, DOCTYPEs are not nodes, and
adjacent text is one node."""
import sys
import xml.dom

import html5lib

SVG = "http://www.w3.org/2000/svg"
MATHML = "http://www.w3.org/1998/Math/MathML"
PREFIXES = {
    "http://www.w3.org/1999/xlink": "xlink",
    "http://www.w3.org/XML/1998/namespace": "xml",
    "http://www.w3.org/2000/xmlns/": "xmlns",
}
LOWERED_SVG_ATTRS = {"viewTarget", "xChannelSelector", "yChannelSelector", "zoomAndPan"}


def read_cases(path):
    cases = []
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    current = None
    for line in lines:
        if line == "#data" or line.startswith("#fragment "):
            if current is not None:
                cases.append(current)
            current = [None if line == "#data" else line[len("#fragment "):].strip(), []]
        elif current is not None:
            current[1].append(line)
    if current is not None:
        cases.append(current)
    out = []
    for ctx, body in cases:
        text = "\n".join(body)
        if text.endswith("\n"):
            text = text[:-1]
        out.append((ctx, text))
    return out


def escape(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r")


def attr_name(a, element_ns):
    if a.namespaceURI in PREFIXES:
        prefix = PREFIXES[a.namespaceURI]
        local = a.localName
        if prefix == "xmlns" and local == "xmlns":
            return "xmlns"
        return prefix + ":" + local
    name = a.name
    if element_ns == SVG and name in LOWERED_SVG_ATTRS:
        name = name.lower()
    return name


def dump_children(node, depth, out):
    pending_text = None
    for child in node.childNodes:
        if child.nodeType == xml.dom.Node.TEXT_NODE:
            pending_text = (pending_text or "") + child.data
            continue
        if pending_text is not None:
            out.append("| " + "  " * depth + '"' + escape(pending_text) + '"')
            pending_text = None
        if child.nodeType == xml.dom.Node.COMMENT_NODE:
            out.append("| " + "  " * depth + "<!-- " + escape(child.data) + " -->")
        elif child.nodeType == xml.dom.Node.ELEMENT_NODE:
            ns = child.namespaceURI
            name = child.localName or child.tagName
            if ns == SVG:
                label = "svg " + name.lower()
            elif ns == MATHML:
                label = "math " + name
            else:
                label = name
            out.append("| " + "  " * depth + "<" + label + ">")
            attrs = []
            for i in range(child.attributes.length):
                a = child.attributes.item(i)
                attrs.append((attr_name(a, ns), a.value))
            for k, v in sorted(attrs):
                out.append("| " + "  " * (depth + 1) + k + '="' + escape(v) + '"')
            dump_children(child, depth + 1, out)
    if pending_text is not None:
        out.append("| " + "  " * depth + '"' + escape(pending_text) + '"')


MODES = {"quirks": "quirks", "limited quirks": "limited-quirks", "no quirks": "no-quirks"}


def dump(ctx, text):
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("dom"), namespaceHTMLElements=True)
    out = []
    if ctx is None:
        doc = parser.parse(text, scripting=False)
        out.append("#mode " + MODES[parser.compatMode])
        dump_children(doc, 0, out)
    else:
        frag = parser.parseFragment(text, container=ctx, scripting=False)
        dump_children(frag, 0, out)
    return out


def main():
    for path in sys.argv[1:]:
        for i, (ctx, text) in enumerate(read_cases(path)):
            print("#case %s:%d" % (path.rsplit("/", 1)[-1], i))
            for line in dump(ctx, text):
                print(line)
    print("#end")


if __name__ == "__main__":
    main()
