"""Reads an Internet message (file argument) with the standard library's
parser (policy.default) and prints what a mail reader would show, one item
a line, as JSON: headers, then each leaf part's type, file name and text."""
import json
import sys
from email import policy
from email.parser import BytesParser

with open(sys.argv[1], "rb") as f:
    msg = BytesParser(policy=policy.default).parse(f)
out = {"headers": {k: str(v) for k, v in msg.items()}, "parts": [], "defects": [str(d) for d in msg.defects]}
for part in msg.walk():
    if part.is_multipart():
        continue
    content = part.get_content()
    if isinstance(content, bytes):
        content = content.hex()
    out["parts"].append({"type": part.get_content_type(), "filename": part.get_filename(), "content": content,
                         "defects": [str(d) for d in part.defects]})
print(json.dumps(out, ensure_ascii=False, sort_keys=True))
