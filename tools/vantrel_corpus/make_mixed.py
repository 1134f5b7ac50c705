#!/usr/bin/env python3
"""Writes tests/data/html/mixed.txt: every opening context combined with
every kind of stray content, each followed by one of a few endings, so that
the parser corpus covers how each insertion mode meets each kind of token.

  make_mixed.py <output file>"""
import sys

CONTEXTS = [
    "", "<table>", "<table><tr>", "<table><tr><td>", "<table><caption>", "<table><colgroup>",
    "<table><tbody>", "<select>", "<table><td><select>", "<svg>", "<math>", "<math><mi>",
    "<svg><foreignObject>", "<svg><desc>", "<template>", "<template><tr>", "<b>", "<p>", "<ul><li>",
    "<div><b><i>", "<a href=x>", "<head>", "<pre>", "<button>", "<form>", "<object>", "<ruby>",
    "<dl><dt>", "<h1>", "<noscript>", "<frameset>", "</body>", "</html>",
]
STRAY = [
    "x", " ", "<b>x</b>", "</p>", "<p>x", "<div>x</div>", "<td>x", "<tr>", "</table>", "<table>",
    "<select>", "</select>", "<option>x", "<svg><g/></svg>", "<math><mi/></math>", "<template>x</template>",
    "<!--c-->", "<br>", "</br>", "<input type=hidden>", "<input>", "<li>x", "<h2>x", "</b>", "<a>x</a>",
    "<col>", "<caption>", "<frameset>", "<body a=1>", "<html a=1>", "<script>x</script>", "<style>x</style>",
    "<title>x</title>", "<image>", "<hr>", "&amp;x", "<font color=red>x", "<nobr>x", "</td>", "<th>",
    "<textarea>x</textarea>", "<frame>", "<noframes>x</noframes>", "<isindex>", "</a>", "<dd>x",
]
ENDINGS = ["", "y", "</b>y", "</table>y", "</select>y", "</svg>y", "</template>y"]


def main():
    n = 0
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        for ci, ctx in enumerate(CONTEXTS):
            for pi, stray in enumerate(STRAY):
                ending = ENDINGS[(ci * 7 + pi * 3) % len(ENDINGS)]
                f.write("#data\n%s%s%s\n" % (ctx, stray, ending))
                n += 1
    print(n)


if __name__ == "__main__":
    main()
