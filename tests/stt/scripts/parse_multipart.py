"""Reads a multipart/form-data request body with Python's own `email`
package, independently of the HTTP client that wrote it.

    python3 parse_multipart.py CONTENT_TYPE_FILE BODY_FILE

Prints a JSON array with one object per part, in order: "name", "filename"
(null when absent), "content_type" (null when the part has none) and "data"
(the bytes as hexadecimal).
"""
import json
import sys
from email import policy
from email.parser import BytesParser

with open(sys.argv[1], "rb") as f:
    content_type = f.read().strip()
with open(sys.argv[2], "rb") as f:
    body = f.read()
message = BytesParser(policy=policy.HTTP).parsebytes(b"Content-Type: " + content_type + b"\r\n\r\n" + body)
if not message.is_multipart():
    print("not multipart")
    sys.exit(1)
parts = []
for part in message.iter_parts():
    parts.append({
        "name": part.get_param("name", header="content-disposition"),
        "filename": part.get_filename(),
        "content_type": part.get_content_type() if part.get("Content-Type") else None,
        "data": part.get_payload(decode=True).hex(),
    })
print(json.dumps(parts))
