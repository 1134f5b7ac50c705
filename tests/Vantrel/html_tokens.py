#!/usr/bin/env python3
"""Tokenizes every case of a corpus file (cases introduced by "#data" lines)
with html5lib's tokenizer and prints one line per token, adjacent character
tokens joined, in the form the engine's tokenizer test writes."""
import sys

from html5lib._tokenizer import HTMLTokenizer


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("|", "\\|")


def read_cases(path):
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    cases, cur = [], None
    for line in lines:
        if line == "#data":
            if cur is not None:
                cases.append("\n".join(cur))
            cur = []
        elif cur is not None:
            cur.append(line)
    if cur is not None:
        cases.append("\n".join(cur))
    return [c[:-1] if c.endswith("\n") else c for c in cases]


def main():
    for i, text in enumerate(read_cases(sys.argv[1])):
        print("#case %d" % i)
        chars = None
        for tok in HTMLTokenizer(text):
            t = tok["type"]
            if t == 7:
                continue
            if t in (1, 2):
                chars = (chars or "") + tok["data"]
                continue
            if chars is not None:
                print("C|" + esc(chars))
                chars = None
            if t in (3, 5):
                attrs = "".join("|%s=%s" % (esc(k), esc(v)) for k, v in tok["data"].items())
                print("S|%s|%d%s" % (esc(tok["name"]), 1 if tok.get("selfClosing") else 0, attrs))
            elif t == 4:
                print("E|" + esc(tok["name"]))
            elif t == 6:
                print("M|" + esc(tok["data"]))
            elif t == 0:
                print("D|%s|%s|%s|%d" % (esc(tok["name"] or ""), esc(tok["publicId"] or ""),
                                         esc(tok["systemId"] or ""), 0 if tok["correct"] else 1))
        if chars is not None:
            print("C|" + esc(chars))
    print("#end")


if __name__ == "__main__":
    main()
