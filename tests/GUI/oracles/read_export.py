#!/usr/bin/python3
"""Reads an exported list and prints its cells as JSON rows (the header
first): csv through the csv module, json, xml through ElementTree, htm
through html5lib."""
import csv
import io
import json
import sys
import xml.etree.ElementTree as ET

path = sys.argv[1]
data = open(path, "rb").read()
if path.endswith(".csv"):
    text = data.decode("utf-8-sig")
    sep = ";" if text.splitlines()[0].count(";") > text.splitlines()[0].count(",") else ","
    rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=sep))
elif path.endswith(".json"):
    rows = json.loads(data.decode("utf-8-sig"))
elif path.endswith(".xml"):
    rows = ET.fromstring(data)
    rows = [[rows.tag]] + [[c.tag] + [(g.tag, g.text or "") for g in c] for c in rows.iter() if c is not rows and len(c)]
elif path.endswith(".htm"):
    import html5lib
    doc = html5lib.parse(data, namespaceHTMLElements=False)
    rows = [["".join(c.itertext()) for c in tr] for tr in doc.iter("tr")]
else:
    rows = data.decode("utf-8-sig").splitlines()
print(json.dumps(rows, ensure_ascii=False))
