"""Parses a multipart/form-data body with the email package and prints its parts as JSON:
[{"name": ..., "filename": ..., "content_type": ..., "hex": ...}, ...].
Usage: parse_multipart.py <content-type header value> <body file>"""
import json
import sys
from email.parser import BytesParser
from email import policy

content_type, path = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    body = f.read()
message = BytesParser(policy=policy.HTTP).parsebytes(
    b"Content-Type: " + content_type.encode("ascii") + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
if not message.is_multipart():
    sys.exit("not multipart")
parts = []
for part in message.iter_parts():
    disposition = part.get("Content-Disposition", "")
    parts.append({
        "name": part.get_param("name", header="content-disposition"),
        "filename": part.get_param("filename", header="content-disposition"),
        "content_type": part.get("Content-Type"),
        "hex": part.get_payload(decode=True).hex(),
    })
json.dump({"defects": [str(d) for d in message.defects], "parts": parts}, sys.stdout)
