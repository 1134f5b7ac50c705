#!/usr/bin/env python3
"""Tokenizes every case of a corpus file (cases introduced by "#data" lines)
with html5lib's tokenizer and prints one line per token, adjacent character
tokens joined, in the form the engine's tokenizer test writes. A line
"#data <state>" (rcdata, rawtext, script, plaintext) switches the tokenizer
to that content state after the case's first start tag, as a tree builder
does for title, style, script and plaintext."""
import sys

from html5lib._tokenizer import HTMLTokenizer


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("|", "\\|")


def read_cases(path):
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    cases, cur, state = [], None, None
    for line in lines:
        if line == "#data" or line.startswith("#data "):
            if cur is not None:
                cases.append((state, "\n".join(cur)))
            cur = []
            state = line[6:].strip() or None
        elif cur is not None:
            cur.append(line)
    if cur is not None:
        cases.append((state, "\n".join(cur)))
    return [(st, c[:-1] if c.endswith("\n") else c) for st, c in cases]


STATES = {"rcdata": "rcdataState", "rawtext": "rawtextState", "script": "scriptDataState",
          "plaintext": "plaintextState"}


def main():
    for i, (state, text) in enumerate(read_cases(sys.argv[1])):
        print("#case %d" % i)
        chars = None
        tokenizer = HTMLTokenizer(text)
        switched = state is None
        for tok in tokenizer:
            t = tok["type"]
            if not switched and t == 3:
                tokenizer.state = getattr(tokenizer, STATES[state])
                switched = True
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
