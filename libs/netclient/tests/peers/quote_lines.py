"""Reads hex-encoded UTF-8 texts, one per line, and prints each percent-encoded with
urllib.parse.quote, keeping only the characters a query component may keep."""
import sys
import urllib.parse

for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode("utf-8")
    print(urllib.parse.quote(text, safe="/?", encoding="utf-8"))
