#!/usr/bin/env python3
"""Writes the C++ table of grapheme-extending code points (Grapheme_Cluster_Break
Extend, SpacingMark and ZWJ) from the Unicode Character Database file
GraphemeBreakProperty.txt, merging adjacent ranges."""
import sys

WANTED = {"Extend", "SpacingMark", "ZWJ"}


def read_ranges(path):
    ranges = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, prop = [x.strip() for x in line.split(";")]
            if prop not in WANTED:
                continue
            if ".." in cps:
                a, b = cps.split("..")
            else:
                a = b = cps
            ranges.append((int(a, 16), int(b, 16)))
    ranges.sort()
    merged = []
    for a, b in ranges:
        if merged and a <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(b, merged[-1][1]))
        else:
            merged.append((a, b))
    return merged


def main():
    src, out = sys.argv[1], sys.argv[2]
    merged = read_ranges(src)
    count = sum(b - a + 1 for a, b in merged)
    with open(out, "w", encoding="utf-8") as f:
        f.write("// Generated from %s; do not edit.\n" % src.rsplit("/", 1)[-1])
        f.write("// %d ranges, %d code points.\n" % (len(merged), count))
        f.write("constexpr TVantrelCodePointRange GraphemeExtendRanges[] = {\n")
        for a, b in merged:
            f.write("  {0x%04X, 0x%04X},\n" % (a, b))
        f.write("};\n")


if __name__ == "__main__":
    main()
