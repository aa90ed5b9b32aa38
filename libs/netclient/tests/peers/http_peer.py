"""Scripted HTTP/1.1 test server on 127.0.0.1 (port 0), optionally behind TLS.

Prints the port on the first line of standard output and serves until standard input closes.
Usage: http_peer.py [--tls CERT KEY]

Endpoints:
  /echo                   the request as JSON: method, path, query, headers (pairs), body (hex)
  /status/CODE?type=T&body=B   that status, Content-Type T (none when absent), body B
  /drip?n=N&chunks=K&delay=MS  N bytes in K chunks, MS milliseconds apart (Content-Length set)
  /stall?n=N              N bytes of a longer declared body, then silence
  /redirect/CODE?to=PATH  a redirect with Location PATH
  /nocontent              204
  /deep?depth=D           JSON arrays nested D deep
  /multipart              parses a multipart/form-data body with the email package and answers
                          {"content_length": header, "received": n, "parts": [...]}
  /upload                 {"received": n, "sha256": hex, "content_type": header}
  /seen                   {"requests": the number of requests served before this one}
  /big?n=N                N bytes (Content-Length set), written a mebibyte at a time
  /endless?length=L       a chunked body that never ends (stops after 4 GiB or 120 s, or when the
                          client goes away); with length=L it declares Content-Length L instead
  /trickle?n=N            N bytes declared, one sent every 200 ms
"""
import hashlib
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from email import policy
from email.parser import BytesParser
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


SEEN = [0]
SEEN_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def reply(self, code, body=b"", content_type="application/json", headers=()):
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and code not in (204, 304):
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        arg = lambda k, d=None: query.get(k, [d])[0]
        body = self.read_body()
        parts = url.path.strip("/").split("/")
        if parts and parts[0] == "api":  # the same endpoints below a base path
            parts = parts[1:]
        head = parts[0] if parts else ""
        with SEEN_LOCK:
            seen = SEEN[0]
            if head != "seen":
                SEEN[0] += 1
        if head == "seen":
            self.reply(200, json.dumps({"requests": seen}).encode())
            return
        if head == "echo":
            doc = {"method": self.command, "path": url.path, "query": url.query,
                   "headers": [[k, v] for k, v in self.headers.items()], "body": body.hex()}
            self.reply(200, json.dumps(doc).encode())
        elif head == "status":
            self.reply(int(parts[1]), (arg("body") or "").encode(), arg("type"))
        elif head == "drip":
            n, chunks, delay = int(arg("n", "1000")), int(arg("chunks", "10")), int(arg("delay", "50"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            for i in range(chunks):
                size = n // chunks if i < chunks - 1 else n - sent
                self.wfile.write(b"d" * size)
                self.wfile.flush()
                sent += size
                time.sleep(delay / 1000.0)
        elif head == "stall":
            n = int(arg("n", "10"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n * 100))
            self.end_headers()
            self.wfile.write(b"s" * n)
            self.wfile.flush()
            # Silence until the client goes away.
            self.connection.settimeout(600)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            self.close_connection = True
        elif head == "big":
            n = int(arg("n", "1000"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            piece = b"b" * (1 << 20)
            sent = 0
            while sent < n:
                size = min(len(piece), n - sent)
                self.wfile.write(piece[:size])
                sent += size
        elif head == "endless":
            declared = arg("length")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if declared:
                self.send_header("Content-Length", declared)
            else:
                self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b"e" * (1 << 16)
            chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
            sent, started = 0, time.monotonic()
            try:
                while sent < (4 << 30) and time.monotonic() - started < 120:
                    self.wfile.write(piece if declared else chunk)
                    sent += len(piece)
            except OSError:
                pass
            self.close_connection = True
        elif head == "trickle":
            n = int(arg("n", "100"))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            try:
                for _ in range(n):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
        elif head == "redirect":
            self.reply(int(parts[1]), b"moved", "text/plain", [("Location", arg("to", "/echo"))])
        elif head == "nocontent":
            self.reply(204, b"", None)
        elif head == "deep":
            depth = int(arg("depth", "10"))
            self.reply(200, b"[" * depth + b"]" * depth)
        elif head == "multipart":
            ctype = self.headers.get("Content-Type", "")
            msg = BytesParser(policy=policy.HTTP).parsebytes(
                b"Content-Type: " + ctype.encode() + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
            out = []
            if msg.is_multipart():
                for part in msg.iter_parts():
                    out.append({"name": part.get_param("name", header="content-disposition"),
                                "filename": part.get_param("filename", header="content-disposition"),
                                "content_type": part.get("Content-Type"),
                                "sha256": hashlib.sha256(part.get_payload(decode=True)).hexdigest(),
                                "size": len(part.get_payload(decode=True))})
            doc = {"content_length": self.headers.get("Content-Length"), "received": len(body),
                   "defects": [str(d) for d in msg.defects], "parts": out}
            self.reply(200, json.dumps(doc).encode())
        elif head == "upload":
            doc = {"received": len(body), "sha256": hashlib.sha256(body).hexdigest(),
                   "content_type": self.headers.get("Content-Type"),
                   "content_length": self.headers.get("Content-Length"),
                   "expect": self.headers.get("Expect")}
            self.reply(200, json.dumps(doc).encode())
        else:
            self.reply(404, b'{"error":"no such endpoint"}')

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) >= 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # until the test closes the pipe
    server.shutdown()


if __name__ == "__main__":
    main()
