#!/usr/bin/python3
"""Reads cases, one a line: the HTML a helper made, TAB, the plain text it
must show (with \\n for a line break), TAB, an optional Python %-format and
its JSON arguments. Prints one line a case: "ok" or what is wrong."""
import html.parser
import json
import sys


class Collect(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.bad, self.bold, self.depth = "", [], [], 0

    def handle_starttag(self, tag, attrs):
        if tag not in ("b", "br") or attrs:
            self.bad.append(tag)
        if tag == "br":
            self.text += "\n"
        if tag == "b":
            self.depth += 1
            self.bold.append("")

    def handle_endtag(self, tag):
        if tag == "b":
            self.depth -= 1
        elif tag != "br":
            self.bad.append("/" + tag)

    def handle_data(self, data):
        data = data.replace("\u00a0", " ")
        self.text += data
        if self.depth:
            self.bold[-1] += data


for line in sys.stdin.read().splitlines():
    made, plain, *rest = line.split("\t")
    p = Collect()
    p.feed(made)
    p.close()
    want = json.loads(plain)
    if rest and rest[0]:
        fmt, args = json.loads(rest[0]), json.loads(rest[1])
        want = fmt % tuple(args)
    if p.bad:
        print("markup", p.bad)
    elif p.text != want:
        print("text", repr(p.text), "!=", repr(want))
    else:
        print("ok")
