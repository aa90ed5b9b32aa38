"""Pieces shared by the stand-in services: start-up line, logging, JSON-lines records, HTTP base,
certificates of a test certificate authority."""

import argparse
import asyncio
import fcntl
import http.server
import json
import logging
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
CERT_FILES = ("ca.pem", "ca.key", "server.pem", "server.key")


def make_parser(description, modes):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0,
                        help="port to listen on, on 127.0.0.1 only (0: pick a free one)")
    parser.add_argument("--mode", choices=modes, default=modes[0],
                        help="behaviour: " + ", ".join(modes) + " (default: %(default)s)")
    parser.add_argument("--verbose", action="store_true", help="log every request in detail")
    return parser


def setup_logging(name, verbose=False):
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG if verbose else logging.INFO,
                        format="%(asctime)s " + name + " %(levelname)s %(message)s")
    return logging.getLogger(name)


def announce(port):
    """The one line on stdout that tells a test where the service listens."""
    sys.stdout.write("listening %s:%d\n" % (HOST, port))
    sys.stdout.flush()


def stop_on_sigterm():
    """SIGTERM and SIGINT stop the service once; a repeated signal does not break the shutdown."""
    def handler(signum, frame):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, handler)
    signal.signal(signal.SIGINT, handler)


class JsonLines:
    """Appends one JSON object per line to a file; safe to call from several threads."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        if path:
            directory = os.path.dirname(os.path.abspath(path))
            os.makedirs(directory, exist_ok=True)

    def write(self, record):
        if not self.path:
            return
        record = dict(record)
        record.setdefault("time", time.time())
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.lock:
            with open(self.path, "a", encoding="utf-8") as f:
                f.write(line)


def write_json_atomically(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=1)
    os.replace(tmp, path)


class Handler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 handler with keep-alive, a body reader and a one-call reply."""

    protocol_version = "HTTP/1.1"
    server_version = "NorvoStandin/1.0"
    log = logging.getLogger("http")

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = bytearray()
            while True:
                size_line = self.rfile.readline()
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()

    def log_message(self, fmt, *args):
        self.log.debug("%s %s", self.address_string(), fmt % args)


class _HTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    log = None

    def handle_error(self, request, client_address):
        # A client that gives up on the TLS handshake (an untrusted certificate) is no fault here.
        error = sys.exc_info()[1]
        if isinstance(error, (ssl.SSLError, ConnectionError)):
            self.log.info("connection from %s ended: %s", client_address[0], error)
        else:
            super().handle_error(request, client_address)


def serve_http(handler_class, port, log, tls=None):
    """Serves until SIGTERM; with tls (an ssl.SSLContext) HTTPS, the handshake done in the
    connection's own thread so a stalled client holds up no other."""
    server = _HTTPServer((HOST, port), handler_class)
    server.log = log
    if tls:
        server.socket = tls.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    stop_on_sigterm()
    announce(server.server_address[1])
    log.info("listening on %s:%d", HOST, server.server_address[1])
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        log.info("stopped")


# ---------------------------------------------------------------- certificates

def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make_certificates(directory):
    """A CA and a server certificate for 127.0.0.1 and localhost signed by it, in directory."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
             "-subj", "/CN=Norvo stand-in CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    _openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=localhost", cwd=directory)
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "825", "-sha256",
             "-extfile", "server.ext", cwd=directory)


def ensure_certificates(directory):
    """Makes the four files in directory unless they are all there; safe when two programs
    start on the same directory at once (the second waits and then uses the first one's)."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if all(os.path.exists(os.path.join(directory, name)) for name in CERT_FILES):
            return
        work = tempfile.mkdtemp(prefix=".making-", dir=directory)
        try:
            _make_certificates(work)
            for name in CERT_FILES:
                os.replace(os.path.join(work, name), os.path.join(directory, name))
        finally:
            shutil.rmtree(work, ignore_errors=True)


def server_context(directory):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(directory, "server.pem"),
                            os.path.join(directory, "server.key"))
    return context


class CertDir:
    """The certificate directory of a run: the given one, or a temporary one removed at exit."""

    def __init__(self, directory):
        self.temporary = None
        if not directory:
            self.temporary = tempfile.TemporaryDirectory(prefix="standin-certs-")
            directory = self.temporary.name
        self.path = os.path.abspath(directory)
        ensure_certificates(self.path)

    def context(self):
        return server_context(self.path)

    def cleanup(self):
        if self.temporary:
            self.temporary.cleanup()


def words_of(audio):
    """The words that audio bytes spell (read as text), each run of one word taken once: a
    test's recording spells what it says, so a final text shows what of it was heard."""
    words = []
    for word in bytes(audio).decode("latin-1").split():
        if not words or words[-1] != word:
            words.append(word)
    return " ".join(words)


def continued(text, words_before):
    """A piece of a recognised text as it joins the pieces before it (`words_before` words):
    after a blank, unless it is the first or empty."""
    return " " + text if text and words_before else text


def close_kind(text):
    """Argument type of --close-with: a close code a server may send, "non-utf8" or "fin"."""
    if text in ("non-utf8", "fin"):
        return text
    try:
        code = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("a close code, non-utf8 or fin: %r" % text)
    if not (code in (1000, 1001, 1002, 1003, 1007, 1008, 1009, 1011) or 3000 <= code <= 4999):
        raise argparse.ArgumentTypeError("not a close code a server sends: %d" % code)
    return code


async def drop_connection(ws, kind):
    """Ends a WebSocket connection (websockets' server side) as close_kind says: with a close
    frame of that code, with a text frame that is not UTF-8 (the client must fail the connection
    with 1007), or with the end of the TCP stream and no close frame ("fin")."""
    from websockets.frames import OP_TEXT
    if kind == "non-utf8":
        await ws.write_frame(True, OP_TEXT, b"\xff\xfe not UTF-8")
    elif kind == "fin":
        transport = ws.transport
        if transport.can_write_eof():
            transport.write_eof()
        else:
            # Under TLS: the TCP stream ends beneath it, without a close frame or TLS alert.
            sock = transport.get_extra_info("socket")
            if sock is not None:
                sock.shutdown(socket.SHUT_WR)
            else:
                transport.abort()
    else:
        await ws.close(kind, "going away")


NEXT_KINDS = ["answer", "hang", "refuse"]


def add_drop_options(parser, moments):
    """Options of mode drop: when the first connection is ended (--drop-at, one of `moments`),
    what must exist first (--drop-when), and how the opening handshakes after the first are met
    (--next)."""
    parser.add_argument("--drop-at", choices=moments, default=moments[0],
                        help="mode drop: when the first connection is ended: " + ", ".join(moments)
                        + " (default: %(default)s); --close-with says how")
    parser.add_argument("--drop-when", metavar="FILE",
                        help="mode drop: end the connection only once FILE exists (a test decides "
                             "the moment)")
    parser.add_argument("--next", choices=NEXT_KINDS, default="answer",
                        help="how every opening handshake after the first is met: answered, held "
                             "for good, or refused with HTTP 503 (default: %(default)s)")


async def wait_for_file(path):
    """Returns once `path` exists (at once without a path)."""
    while path and not os.path.exists(path):
        await asyncio.sleep(0.02)


async def next_handshake(args, handshake, log):
    """What the `handshake`-th opening handshake gets under --next: None (go on), a refusal
    (a process_request answer), or no answer at all (it waits until the service stops)."""
    if handshake < 2 or args.next == "answer":
        return None
    if args.next == "refuse":
        log.info("handshake %d refused (503)", handshake)
        return (http.HTTPStatus.SERVICE_UNAVAILABLE, [("Content-Type", "text/plain")],
                b"service unavailable\n")
    log.info("handshake %d held for good", handshake)
    await asyncio.Event().wait()
    return None
