#!/usr/bin/env python3
"""Writes the C++ table of HTML named character references from Python's
html.entities.html5 (the HTML Standard's list): every name without its final
semicolon with its one or two code points, and the names that may also stand
without a semicolon."""
import html.entities
import sys


def main():
    out = sys.argv[1]
    table = html.entities.html5
    names = {}
    legacy = set()
    for key, value in table.items():
        if key.endswith(";"):
            cps = [ord(c) for c in value]
            assert 1 <= len(cps) <= 2, key
            names[key[:-1]] = cps
        else:
            legacy.add(key)
    for key in legacy:
        # every name without a semicolon also exists with one
        assert key in names and [ord(c) for c in table[key]] == names[key], key
    two = sum(1 for v in names.values() if len(v) == 2)
    with open(out, "w", encoding="utf-8") as f:
        f.write("// Generated from Python's html.entities.html5; do not edit.\n")
        f.write("// %d names (%d with two code points), %d legacy names.\n" % (len(names), two, len(legacy)))
        f.write("constexpr int NamedReferenceCount = %d;\n" % len(names))
        f.write("constexpr int LegacyReferenceCount = %d;\n" % len(legacy))
        f.write("constexpr TNamedReference NamedReferences[] = {\n")
        for name in sorted(names):
            cps = names[name] + [0]
            f.write('  {"%s", 0x%X, 0x%X, %s},\n' % (name, cps[0], cps[1], "true" if name in legacy else "false"))
        f.write("};\n")


if __name__ == "__main__":
    main()
