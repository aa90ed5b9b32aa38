"""HTTP/1.1 test server for the JSON-over-HTTP and JSON-RPC clients, on 127.0.0.1 (port 0).

Prints the port on the first line of standard output and serves until standard input closes.

Endpoints (any method):
  /echo[...]              200, the request as JSON: method, path, query (raw text or null),
                          headers (name -> value, names lower-case), body (text or null)
  /status/CODE?type=T&body=B   that status, Content-Type T (none when absent), body B (none when absent)
  /rpc                    JSON-RPC: the request body is parsed; the method decides the reply:
                            echo        {"result": the request object, "id": its id}
                            five        {"result": 5}
                            nothing     {"result": null}
                            fail        {"error": {"code": -32601, "message": "no such method", "data": [1]}}
                            fail10      {"result": null, "error": {"code": 3, "message": "old style"}}
                            nullmessage {"error": {"code": 7, "message": null}}
                            nocode      {"error": {"message": "no code"}}
                            empty       {}
"""
import json
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=None, content_type="application/json"):
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        if body and code not in (204, 304):
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else None
        parts = url.path.strip("/").split("/")
        head = parts[0]
        if head == "echo":
            self.reply(200, json.dumps({
                "method": self.command,
                "path": url.path,
                "query": url.query if "?" in self.path else None,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "surrogateescape") if body is not None else None,
            }).encode())
        elif head == "status":
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            text = query.get("body", [None])[0]
            self.reply(int(parts[1]), text.encode() if text is not None else None, query.get("type", [None])[0])
        elif head == "rpc":
            request = json.loads(body)
            method = request.get("method")
            replies = {
                "echo": {"result": request, "id": request.get("id")},
                "five": {"result": 5, "id": request.get("id")},
                "nothing": {"result": None, "id": request.get("id")},
                "fail": {"error": {"code": -32601, "message": "no such method", "data": [1]}},
                "fail10": {"result": None, "error": {"code": 3, "message": "old style"}},
                "nullmessage": {"error": {"code": 7, "message": None}},
                "nocode": {"error": {"message": "no code"}},
                "empty": {},
            }
            self.reply(200, json.dumps(replies[method]).encode())
        else:
            self.reply(404, b'{"error": "not found"}')

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # the test closes standard input when it is done
    server.shutdown()


if __name__ == "__main__":
    main()
