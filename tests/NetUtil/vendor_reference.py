#!/usr/bin/env python3
"""Expected vendor names for every assignment of the IEEE registry files.

    vendor_reference.py <MA-S csv> <MA-M csv> <MA-L csv>

Prints one line per test address: twelve hex digits, a tab, the expected
name (empty when no registry holds the address). For every assignment the
lowest and the highest address of its block are printed; the longest prefix
that holds an address wins, and a repeated assignment keeps its first line.
The all-zero address means "no MAC" and has no vendor.
"""
import csv
import sys


def load(path, digits):
    table = {}
    with open(path, newline="", encoding="utf-8") as f:
        rows = csv.reader(f)
        next(rows, None)
        for row in rows:
            if len(row) >= 3 and len(row[1].strip()) == digits:
                try:
                    int(row[1], 16)
                except ValueError:
                    continue
                table.setdefault(row[1].strip().upper(), " ".join(row[2].split()))
    return table


def main():
    tables = [(9, load(sys.argv[1], 9)), (7, load(sys.argv[2], 7)), (6, load(sys.argv[3], 6))]

    def expected(mac):
        if int(mac, 16) == 0:
            return ""
        for digits, table in tables:
            name = table.get(mac[:digits])
            if name is not None:
                return name.encode("utf-8")[:255].decode("utf-8", "ignore")
        return ""

    out = []
    for digits, table in tables:
        for prefix in table:
            for fill in ("0", "F"):
                mac = prefix + fill * (12 - digits)
                out.append("%s\t%s" % (mac, expected(mac)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
