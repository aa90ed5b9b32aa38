#!/usr/bin/python3
"""A small RTMP publishing server for the push-stream tests.

Accepts connections on 127.0.0.1 (on the port given as the only argument, any free one without)
one after the other, answers the handshake and the connect, createStream and publish commands,
and reports on standard output, one line each:
  PORT <n>                   once, when listening
  CONNECT <app>              a connect command
  PUBLISH <stream name>      a publish command (after which the client counts as publishing)
  MSG <type> <ts> <hex>      an audio (8), video (9) or data (18) message; for data the leading
                             "@setDataFrame" string is dropped
  STALLED                    after publishing the stream "stall": the server stops reading and
                             keeps the connection open (until it is stopped)
  CLOSED                     the client closed the connection
"""
import os
import socket
import struct
import sys
import time


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


# ---- AMF0 ----
def amf_str(s):
    b = s.encode()
    return b"\x02" + struct.pack(">H", len(b)) + b


def amf_num(v):
    return b"\x00" + struct.pack(">d", v)


def amf_obj(pairs):
    body = b"\x03"
    for k, v in pairs:
        kb = k.encode()
        body += struct.pack(">H", len(kb)) + kb + v
    return body + b"\x00\x00\x09"


AMF_NULL = b"\x05"


def amf_read(buf, i):
    """Returns (value, next index) for numbers, booleans, strings and null; None for others."""
    marker = buf[i]
    if marker == 0:
        return struct.unpack(">d", buf[i + 1:i + 9])[0], i + 9
    if marker == 1:
        return buf[i + 1] != 0, i + 2
    if marker == 2:
        n = struct.unpack(">H", buf[i + 1:i + 3])[0]
        return buf[i + 3:i + 3 + n].decode(errors="replace"), i + 3 + n
    if marker == 5:
        return None, i + 1
    return None, None


def amf_find_string(buf, key):
    kb = key.encode()
    pat = struct.pack(">H", len(kb)) + kb + b"\x02"
    j = buf.find(pat)
    if j < 0:
        return ""
    v, _ = amf_read(buf, j + len(pat) - 1)
    return v or ""


# ---- connection ----
class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.in_chunk = 128
        self.streams = {}

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise EOFError
            data += part
        return data

    def send_message(self, csid, msg_type, stream_id, body):
        header = bytes([csid]) + struct.pack(">I", 0)[1:] + struct.pack(">I", len(body))[1:] + bytes([msg_type]) \
            + struct.pack("<I", stream_id)
        chunks = [body[i:i + 128] for i in range(0, len(body), 128)] or [b""]
        data = header + chunks[0]
        for c in chunks[1:]:
            data += bytes([0xC0 | csid]) + c
        self.sock.sendall(data)

    def handshake(self):
        c0c1 = self.recv_exact(1 + 1536)
        s1 = struct.pack(">II", 0, 0) + os.urandom(1528)
        self.sock.sendall(b"\x03" + s1 + c0c1[1:])
        self.recv_exact(1536)

    def read_message(self):
        while True:
            b0 = self.recv_exact(1)[0]
            fmt, csid = b0 >> 6, b0 & 0x3F
            if csid == 0:
                csid = 64 + self.recv_exact(1)[0]
            elif csid == 1:
                lo, hi = self.recv_exact(2)
                csid = 64 + lo + hi * 256
            st = self.streams.setdefault(csid, {"ts": 0, "delta": 0, "len": 0, "type": 0, "sid": 0,
                                                "buf": b"", "ext": False})
            new_message = not st["buf"]
            if fmt <= 2:
                ts = int.from_bytes(self.recv_exact(3), "big")
                if fmt <= 1:
                    st["len"] = int.from_bytes(self.recv_exact(3), "big")
                    st["type"] = self.recv_exact(1)[0]
                if fmt == 0:
                    st["sid"] = struct.unpack("<I", self.recv_exact(4))[0]
                st["ext"] = ts == 0xFFFFFF
                if st["ext"]:
                    ts = struct.unpack(">I", self.recv_exact(4))[0]
                if fmt == 0:
                    st["ts"] = ts
                    st["delta"] = 0
                else:
                    st["delta"] = ts
                    st["ts"] += ts
            else:
                if st["ext"]:
                    self.recv_exact(4)
                if new_message:
                    st["ts"] += st["delta"]
            take = min(self.in_chunk, st["len"] - len(st["buf"]))
            st["buf"] += self.recv_exact(take)
            if len(st["buf"]) >= st["len"]:
                body, st["buf"] = st["buf"], b""
                return st["type"], st["ts"], st["sid"], body

    def serve(self):
        self.handshake()
        while True:
            msg_type, ts, sid, body = self.read_message()
            if msg_type == 1:
                self.in_chunk = struct.unpack(">I", body[:4])[0] & 0x7FFFFFFF
            elif msg_type == 20:
                name, i = amf_read(body, 0)
                txn, _ = amf_read(body, i)
                self.command(name, txn or 0.0, body)
            elif msg_type in (8, 9, 18):
                if msg_type == 18 and body.startswith(amf_str("@setDataFrame")):
                    body = body[len(amf_str("@setDataFrame")):]
                out("MSG %d %d %s" % (msg_type, ts, body.hex()))

    def command(self, name, txn, body):
        if name == "connect":
            out("CONNECT " + amf_find_string(body, "app"))
            self.send_message(2, 5, 0, struct.pack(">I", 2500000))
            result = amf_str("_result") + amf_num(txn) + amf_obj([("fmsVer", amf_str("FMS/3,0,1,123"))]) + \
                amf_obj([("level", amf_str("status")), ("code", amf_str("NetConnection.Connect.Success")),
                         ("description", amf_str("Connection succeeded."))])
            self.send_message(3, 20, 0, result)
        elif name == "createStream":
            self.send_message(3, 20, 0, amf_str("_result") + amf_num(txn) + AMF_NULL + amf_num(1.0))
        elif name == "publish":
            _, i = amf_read(body, 0)
            _, i = amf_read(body, i)
            _, i = amf_read(body, i)
            stream, _ = amf_read(body, i)
            out("PUBLISH " + (stream or ""))
            status = amf_str("onStatus") + amf_num(0.0) + AMF_NULL + amf_obj(
                [("level", amf_str("status")), ("code", amf_str("NetStream.Publish.Start")),
                 ("description", amf_str("Publishing."))])
            self.send_message(5, 20, 1, status)
            if stream == "stall":
                out("STALLED")
                while True:
                    time.sleep(60)


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0))
    server.listen(4)
    out("PORT %d" % server.getsockname()[1])
    while True:
        sock, _ = server.accept()
        try:
            Conn(sock).serve()
        except (EOFError, ConnectionError):
            pass
        finally:
            sock.close()
        out("CLOSED")


if __name__ == "__main__":
    main()
