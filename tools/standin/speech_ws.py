#!/usr/bin/python3
"""Stand-in of the maker's speech-recognition WebSocket service (ws, or wss with --tls).

Per connection: the first message must be the authentication frame (cmd 27), every later one an
audio frame (cmd 26). Both are checked field by field; the authentication is answered 8000 when it
passes every check and 8001 otherwise. Audio frames are checked (strict Base64, at most 3,840
bytes, every frame but the last exactly 3,840 bytes); violations are recorded and the service
keeps running. Recognition replies follow a transcript script: a partial reply after every
`every` audio frames and one final reply after the end frame (the text of `finals[n-1]` on the
n-th connection while the list lasts, else `final`) (a frame shorter than 3,840 bytes,
or --end-idle seconds without audio after full frames). With --transcribe the final text is
instead what the connection's audio says: its bytes read as text, each run of one word taken once
(a test's recording spells its words); with --segments N as well, every N audio frames the words
heard in full since the last segment go out as a final segment (isFinal "1", completed "0"), as a
service does at the end of a sentence, and the final reply carries only the words after them.
Each connection recognises what it hears itself: one that hears the recording again from its
start sends its segments again. Mode close-mid ends the first connection after
--close-after audio frames the way --close-with says: a close code, a text frame that is not
UTF-8 ("non-utf8"), or the end of the TCP stream without a close frame ("fin"). Mode final-twice sends the final reply a
second time; mode reset-after-final resets the connection (TCP RST) --delay seconds after it.
Mode drop ends the first connection as --close-with says, at the moment --drop-at names: "mid"
(after --close-after audio frames, as close-mid), "end" (when the end frame arrives, before any
reply to it), "after-partial" (once the end is answered with the final text as a partial reply) or
"after-final" (once the final reply is out); with --drop-when FILE only once FILE exists. --next
says how every later opening handshake is met: answered, held for good, or refused (HTTP 503).
Mode stall-after-end answers nothing once the audio has ended (a service that stalls before its
final reply); mode partial-after-end answers the end with the final text as one partial reply and
then nothing.

With --tls the service speaks wss: its certificate (for 127.0.0.1 and localhost) is signed by a
certificate authority made at start with the openssl command line, in --cert-dir (or a temporary
folder); a client trusts that authority's ca.pem as an extra one.
"""

import asyncio
import base64
import hashlib
import json
import logging
import os
import re
import signal
import socket
import struct
import time

import websockets
import websockets.exceptions

import standin_common as common

MODES = ["normal", "refuse", "error-code", "non-json", "close-mid", "silence", "delay-open",
         "final-twice", "reset-after-final", "stall-after-end", "partial-after-end", "drop"]
DROP_MOMENTS = ["mid", "end", "after-partial", "after-final"]
DEFAULT_APP_KEY = "gxxlcurf_zcc_Fiwf"
DEFAULT_SECRET = "4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f"
FRAME_BYTES = 3840
DEFAULT_SCRIPT = {"partials": ["hello", "hello world"], "final": "hello world.", "every": 5}

FRAME_KEYS = {"body", "cmd", "flags", "lrc", "sessionId"}
AUTH_BODY_KEYS = {"salt", "sign", "appKey", "lang", "encoding", "deviceId", "messageId", "state"}
SALT_PATTERN = r"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _reject_constant(name):
    raise ValueError("not JSON: " + name)


def parse_message(message):
    """(object, None) for a JSON object, else (None, failure text)."""
    if isinstance(message, bytes):
        return None, "binary message (text expected)"
    try:
        value = json.loads(message, parse_constant=_reject_constant)
    except ValueError as e:
        return None, "message is not JSON (%s)" % e
    if not isinstance(value, dict):
        return None, "message is not a JSON object"
    return value, None


def check_header(frame, cmd, session_id):
    """Checks the frame's top-level keys and numbers; returns failures."""
    failures = ["unexpected top-level key %r" % k for k in sorted(set(frame) - FRAME_KEYS)]
    for key, expected in (("cmd", cmd), ("flags", 16), ("lrc", 0), ("sessionId", session_id)):
        if key not in frame:
            failures.append("%s missing" % key)
        elif not is_int(frame[key]):
            failures.append("%s is not a JSON integer" % key)
        elif frame[key] != expected:
            failures.append("%s is %d, not %d" % (key, frame[key], expected))
    return failures


def check_auth(frame, app_key, secret):
    """Returns the failed checks of an authentication frame (empty when it passes)."""
    failures = check_header(frame, 27, 100)
    outer = frame.get("body")
    if not isinstance(outer, dict):
        failures.append("body missing" if outer is None else "body is not an object")
        return failures
    failures += ["unexpected key body.%s" % k for k in sorted(set(outer) - {"body"})]
    body = outer.get("body")
    if not isinstance(body, dict):
        failures.append("body.body missing" if body is None else "body.body is not an object")
        return failures
    failures += ["unexpected key body.body.%s" % k for k in sorted(set(body) - AUTH_BODY_KEYS)]
    for key in sorted(AUTH_BODY_KEYS - {"deviceId"} - set(body)):
        failures.append("%s missing" % key)

    def present(key):
        return key in body

    salt, sign, lang = body.get("salt"), body.get("sign"), body.get("lang")
    encoding, device_id = body.get("encoding"), body.get("deviceId")
    if present("salt") and not (isinstance(salt, str) and re.fullmatch(SALT_PATTERN, salt)):
        failures.append('salt is not a "YYYY-MM-dd HH:mm:ss" string')
    if present("appKey") and body["appKey"] != app_key:
        failures.append("appKey is not the application key")
    if present("lang") and not (isinstance(lang, str) and re.fullmatch(r"[0-9]+", lang)):
        failures.append("lang is not a string of digits")
    if present("encoding") and encoding != "1":
        failures.append('encoding is not "1"')
    if present("deviceId") and not isinstance(device_id, str):
        failures.append("deviceId is neither a string nor absent")
    if present("messageId") and not isinstance(body["messageId"], str):
        failures.append("messageId is not a string")
    if present("state"):
        if not is_int(body["state"]):
            failures.append("state is not a JSON integer")
        elif body["state"] != 0:
            failures.append("state is %d, not 0" % body["state"])
    if present("sign"):
        if not (isinstance(sign, str) and re.fullmatch(r"[0-9A-F]{32}", sign)):
            failures.append("sign is not 32 upper-case hex digits")
        elif (all(isinstance(v, str) for v in (salt, lang, encoding))
              and (device_id is None and not present("deviceId") or isinstance(device_id, str))):
            device_text = device_id if present("deviceId") else "(null)"
            text = app_key + device_text + encoding + lang + salt + secret
            if sign != hashlib.md5(text.encode("utf-8")).hexdigest().upper():
                failures.append("sign does not match the signature")
    return failures


def decode_strict_base64(text):
    """Bytes of standard, padded, single-line Base64, or None."""
    if len(text) % 4 or not re.fullmatch(r"[A-Za-z0-9+/]*={0,2}", text):
        return None
    try:
        data = base64.b64decode(text, validate=True)
    except ValueError:
        return None
    # Non-zero bits past the last byte would decode too: only the canonical form passes.
    return data if base64.b64encode(data).decode("ascii") == text else None


def check_audio(frame):
    """(decoded bytes or None, failures) of an audio frame."""
    failures = check_header(frame, 26, 0)
    body = frame.get("body")
    if not isinstance(body, dict):
        failures.append("body missing" if body is None else "body is not an object")
        return None, failures
    failures += ["unexpected key body.%s" % k for k in sorted(set(body) - {"audiobuffer"})]
    buffer = body.get("audiobuffer")
    if buffer is None:
        failures.append("body.audiobuffer missing")
        return None, failures
    if not isinstance(buffer, str):
        failures.append("body.audiobuffer is not a string")
        return None, failures
    return decode_strict_base64(buffer), failures


class Recorder:
    """Per-connection JSON-lines event logs, decoded audio, and summary.json after every event."""

    def __init__(self, directory, log):
        self.directory = directory
        self.log = log
        self.conns = []
        self.pcm = {}
        if directory:
            os.makedirs(directory, exist_ok=True)
            self._write_summary()

    def new_connection(self, path, headers):
        n = len(self.conns) + 1
        self.conns.append({
            "conn": n, "path": path, "opened": time.time(), "auth": None, "frames": 0,
            "frame_lengths": [], "audio_bytes": 0, "violations": [],
            "replies": {"auth": 0, "partial": 0, "final": 0, "non-json": 0}, "close": None,
        })
        if self.directory:
            self.pcm[n] = open(os.path.join(self.directory, "conn-%d.pcm" % n), "wb")
        self.event(n, "open", path=path, headers=headers)
        return n

    def summary_of(self, n):
        return self.conns[n - 1]

    def event(self, n, event_name, **fields):
        if not self.directory:
            return
        entry = {"time": time.time(), "conn": n, "event": event_name}
        entry.update(fields)
        with open(os.path.join(self.directory, "conn-%d.jsonl" % n), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self._write_summary()

    def audio(self, n, data):
        if n in self.pcm:
            self.pcm[n].write(data)
            self.pcm[n].flush()

    def violation(self, n, frame_index, kind, detail):
        self.log.warning("connection %d: violation %s: %s", n, kind, detail)
        entry = {"frame": frame_index, "kind": kind, "detail": detail}
        self.conns[n - 1]["violations"].append(entry)
        self.event(n, "violation", **entry)

    def closed(self, n, **close):
        if n in self.pcm:
            self.pcm.pop(n).close()
        self.conns[n - 1]["close"] = close
        self.event(n, "close", **close)

    def _write_summary(self):
        if not self.directory:
            return
        summary = {"connections": len(self.conns),
                   "violations": sum(len(c["violations"]) for c in self.conns),
                   "frames": [c["frames"] for c in self.conns],
                   "close_codes": [c["close"]["code"] if c["close"] else None
                                   for c in self.conns],
                   "conns": self.conns}
        common.write_json_atomically(os.path.join(self.directory, "summary.json"), summary)


class Session:
    """One connection: checks what the client sends and answers by the script and the mode."""

    def __init__(self, service, ws, n):
        self.service = service
        self.args = service.args
        self.ws = ws
        self.n = n
        self.rec = service.recorder
        self.log = service.log
        self.state = self.rec.summary_of(n)
        self.authenticated = False   # an authentication frame was answered (accepted or not)
        self.lang = ""
        self.frames = 0              # audio frames received on this connection
        self.answered_frames = 0     # audio frames received after the authentication
        self.partials_sent = 0
        self.last_short_index = None  # index of the last frame if it was shorter than 3,840
        self.end_state = None        # None, "end-frame" or "idle" once a final was sent
        self.closing = False
        self.heard = bytearray()     # the audio received after the authentication
        self.segmented = 0           # words of `heard` already sent as final segments

    async def send(self, kind, text):
        if self.args.mode == "silence":
            return
        # Recorded before it goes out, so a client that got it finds it in the summary.
        self.state["replies"][kind] += 1
        self.rec.event(self.n, "reply", kind=kind, text=text)
        try:
            await self.ws.send(text)
        except websockets.exceptions.ConnectionClosed:
            # The client has closed; what it sent before its close is still read and recorded.
            self.state["replies"][kind] -= 1
            self.rec.event(self.n, "reply-dropped", kind=kind, text=text)
            self.log.info("connection %d: %s reply not sent, the connection is closed",
                          self.n, kind)
            return
        self.log.info("connection %d: sent %s reply", self.n, kind)

    async def run(self):
        idle_timeout = None
        while True:
            try:
                if idle_timeout is None:
                    message = await self.ws.recv()
                else:
                    message = await asyncio.wait_for(self.ws.recv(), idle_timeout)
            except asyncio.TimeoutError:
                idle_timeout = None
                self.end_state = "idle"
                self.rec.event(self.n, "end", reason="no audio for %.3g s" % self.args.end_idle)
                await self.send_final()
                continue
            except websockets.exceptions.ConnectionClosed:
                self.record_close()
                return
            await self.handle(message)
            if self.closing:
                # The service closed the connection: wait for the client's answer to close.
                try:
                    await self.ws.wait_closed()
                finally:
                    self.record_close()
                return
            waiting_for_more = (self.authenticated and self.answered_frames > 0
                                and self.last_short_index is None and self.end_state is None)
            idle_timeout = self.args.end_idle if waiting_for_more else None

    def record_close(self):
        ws = self.ws
        rcvd = ws.close_rcvd
        sent = ws.close_sent
        if self.closing:
            initiator = "server"
        elif rcvd is not None:
            initiator = "client"
        else:
            initiator = "none"
        self.rec.closed(self.n, code=ws.close_code, reason=ws.close_reason, initiator=initiator,
                        sent_code=sent.code if sent else None)
        self.log.info("connection %d: closed, code %s reason %r (%s)", self.n, ws.close_code,
                      ws.close_reason, initiator)

    async def handle(self, message):
        frame, failure = parse_message(message)
        if failure:
            self.rec.violation(self.n, None, "binary-message" if isinstance(message, bytes)
                               else "not-json", failure)
            return
        cmd = frame.get("cmd")
        if not self.authenticated and cmd == 27:
            await self.authenticate(frame)
        elif cmd == 27:
            self.rec.violation(self.n, None, "second-auth",
                               "authentication frame after the connection was authenticated")
        elif cmd == 26:
            await self.audio(frame)
        else:
            self.rec.violation(self.n, None, "bad-frame", "unexpected cmd %r" % (cmd,))

    async def authenticate(self, frame):
        failures = check_auth(frame, self.args.app_key, self.args.secret)
        body = frame.get("body", {}).get("body", {}) if isinstance(frame.get("body"), dict) else {}
        body = body if isinstance(body, dict) else {}
        fields = {k: frame.get(k) for k in ("cmd", "flags", "lrc", "sessionId")}
        fields.update(body)
        refused = bool(failures) or self.args.mode == "refuse"
        code = 8001 if refused else 8000
        self.authenticated = True
        self.lang = body.get("lang") if isinstance(body.get("lang"), str) else ""
        message_id = body.get("messageId") if isinstance(body.get("messageId"), str) else ""
        verdict = "failed-checks" if failures else ("refused" if refused else "ok")
        self.state["auth"] = {"verdict": verdict, "code": None if self.args.mode == "silence"
                              else code, "failures": failures, "lang": self.lang,
                              "deviceId": body.get("deviceId"), "messageId": message_id}
        self.rec.event(self.n, "auth", fields=fields, verdict=verdict, failures=failures,
                       code=code)
        if failures:
            self.log.warning("connection %d: authentication failed: %s", self.n,
                             "; ".join(failures))
        else:
            self.log.info("connection %d: authentication %s", self.n, verdict)
        content = json.dumps({"code": code, "messageId": message_id}, ensure_ascii=False)
        reply = {"cmd": 27, "flags": 16, "sessionId": 100, "body": {"content": content}}
        await self.send("auth", json.dumps(reply, ensure_ascii=False))
        if self.args.mode == "non-json":
            await self.send("non-json", "<html>this is not JSON {")

    async def audio(self, frame):
        index = self.frames
        self.frames += 1
        self.state["frames"] = self.frames
        data, failures = check_audio(frame)
        if data is None and isinstance(frame.get("body"), dict) \
                and isinstance(frame["body"].get("audiobuffer"), str):
            self.rec.violation(self.n, index, "bad-base64",
                               "audiobuffer is not strict single-line padded Base64")
        for failure in failures:
            self.rec.violation(self.n, index, "bad-frame", failure)
        length = len(data) if data is not None else None
        self.state["frame_lengths"].append(length)
        if data is not None:
            self.state["audio_bytes"] += len(data)
            self.rec.audio(self.n, data)
        if not self.authenticated:
            self.rec.violation(self.n, index, "audio-before-auth",
                               "audio frame before the authentication frame")
        if length is not None and length > FRAME_BYTES:
            self.rec.violation(self.n, index, "frame-too-long",
                               "%d bytes, at most %d" % (length, FRAME_BYTES))
        if self.last_short_index is not None:
            self.rec.violation(self.n, self.last_short_index, "short-frame-not-last",
                               "frame %d was shorter than %d bytes and frame %d followed it"
                               % (self.last_short_index, FRAME_BYTES, index))
        after_end = self.last_short_index is not None
        is_short = length is not None and length < FRAME_BYTES
        self.last_short_index = index if is_short else None
        self.rec.event(self.n, "audio", frame=index, length=length)
        if not self.authenticated or after_end:
            return
        if data is not None:
            self.heard += data
        if self.end_state == "idle":
            # The recording went on after a pause that was taken for its end.
            self.rec.event(self.n, "resumed", frame=index)
            self.end_state = None
        self.answered_frames += 1
        if (self.dropping("mid") or self.args.mode == "close-mid" and self.n == 1) \
                and self.answered_frames >= self.args.close_after:
            self.closing = True
            await self.drop()
            return
        if is_short:
            self.end_state = "end-frame"
            self.rec.event(self.n, "end", reason="frame %d is the end frame" % index)
            if self.dropping("end"):
                await self.drop()
                return
            await self.send_final()
        elif self.args.transcribe and self.args.segments > 0:
            if self.answered_frames % self.args.segments == 0:
                await self.send_segment()
        elif self.service.every > 0 and self.answered_frames % self.service.every == 0 \
                and self.service.partials:
            partials = self.service.partials
            text = partials[min(self.partials_sent, len(partials) - 1)]
            self.partials_sent += 1
            await self.send("partial", self.recognition(text, final=False))

    async def send_segment(self):
        """The words heard in full since the last segment (the last word heard may go on), as a
        final segment; a blank joins it to the segment before."""
        words = common.words_of(self.heard).split()
        finished = words[self.segmented:-1]
        if not finished:
            return
        text = common.continued(" ".join(finished), self.segmented)
        self.segmented += len(finished)
        # Counted with the partial replies: it does not complete the recognition.
        await self.send("partial", self.recognition(text, final=False, segment=True))

    def dropping(self, moment):
        """Mode drop ends this connection at `moment`."""
        return self.args.mode == "drop" and self.n == 1 and self.args.drop_at == moment

    async def drop(self):
        """Ends the connection in mid-session as --close-with says (once --drop-when exists)."""
        self.closing = True
        if self.args.mode == "drop":
            await common.wait_for_file(self.args.drop_when)
        self.rec.event(self.n, "drop", kind=self.args.close_with)
        self.log.info("connection %d: dropping (%s) after %d audio frames", self.n,
                      self.args.close_with, self.answered_frames)
        await common.drop_connection(self.ws, self.args.close_with)

    async def send_final(self):
        if self.args.transcribe:
            rest = " ".join(common.words_of(self.heard).split()[self.segmented:])
            final = common.continued(rest, self.segmented)
        else:
            final = self.service.final_of(self.n)
        if self.args.mode == "stall-after-end":
            self.rec.event(self.n, "stalled")
            self.log.info("connection %d: no reply after the end of the audio", self.n)
            return
        if self.args.mode == "partial-after-end" or self.dropping("after-partial"):
            await self.send("partial", self.recognition(final, final=False))
            if self.dropping("after-partial"):
                await self.drop()
            return
        await self.send("final", self.recognition(final, final=True))
        if self.dropping("after-final"):
            await self.drop()
        if self.args.mode == "final-twice":
            await self.send("final", self.recognition(final, final=True))
        elif self.args.mode == "reset-after-final":
            await asyncio.sleep(self.args.delay)
            self.reset()

    def reset(self):
        """Drops the connection with a TCP reset: no close frame, no orderly end of stream."""
        sock = self.ws.transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.rec.event(self.n, "reset")
        self.log.info("connection %d: reset", self.n)
        self.ws.transport.abort()

    def recognition(self, transcript, final, segment=False):
        code = self.args.error_code if self.args.mode == "error-code" else 0
        completed = "1" if final else "0"
        is_final = "1" if final or segment else "0"
        content = json.dumps({"code": code, "messageId": "1008", "transcript": transcript,
                              "confidence": "0.92", "isFinal": is_final, "lang": self.lang,
                              "completed": completed, "msg": "success"}, ensure_ascii=False)
        reply = {"cmd": 26, "flags": 16, "sessionId": 0,
                 "bodyLength": len(content.encode("utf-8")), "body": {"content": content}}
        return json.dumps(reply, ensure_ascii=False)


class Service:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.recorder = Recorder(args.record, log)
        script = dict(DEFAULT_SCRIPT)
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                loaded = json.load(f)
            if not isinstance(loaded, dict):
                raise SystemExit("--script: a JSON object expected")
            script.update(loaded)
        self.partials = [str(p) for p in script["partials"]]
        self.final = str(script["final"])
        self.finals = [str(f) for f in script.get("finals", [])]
        self.every = int(script["every"])
        self.handshakes = 0

    def final_of(self, n):
        """The final text of the n-th connection."""
        return self.finals[n - 1] if n <= len(self.finals) else self.final

    async def handler(self, ws):
        headers = [[k, v] for k, v in ws.request_headers.raw_items()]
        n = self.recorder.new_connection(ws.path, headers)
        self.log.info("connection %d opened from %s:%d path %s", n, *ws.remote_address[:2],
                      ws.path)
        await Session(self, ws, n).run()

    async def process_request(self, path, headers):
        self.handshakes += 1
        answer = await common.next_handshake(self.args, self.handshakes, self.log)
        if answer is not None:
            return answer
        if self.args.mode == "delay-open":
            self.log.info("holding the opening handshake for %.3g s", self.args.delay)
            await asyncio.sleep(self.args.delay)
        return None

    async def serve(self, tls=None):
        stop = asyncio.get_running_loop().create_future()
        for sig in (signal.SIGTERM, signal.SIGINT):
            asyncio.get_running_loop().add_signal_handler(
                sig, lambda: stop.done() or stop.set_result(None))
        async with websockets.serve(self.handler, common.HOST, self.args.port,
                                    process_request=self.process_request,
                                    ping_interval=None, ssl=tls) as server:
            port = server.sockets[0].getsockname()[1]
            common.announce(port)
            self.log.info("listening on %s:%d (%s), mode %s", common.HOST, port,
                          "wss" if tls else "ws", self.args.mode)
            await stop
        self.log.info("stopped")


def main():
    parser = common.make_parser(__doc__.strip().splitlines()[0], MODES)
    parser.add_argument("--app-key", default=DEFAULT_APP_KEY, help="expected appKey")
    parser.add_argument("--secret", default=DEFAULT_SECRET, help="signing secret")
    parser.add_argument("--script", metavar="FILE",
                        help='transcript script, JSON: {"partials": ["hello", "hello world"], '
                             '"final": "hello world.", "every": 5} (these are the defaults); '
                             '"finals": [...] gives the n-th connection its own final text')
    parser.add_argument("--end-idle", type=float, default=1.5,
                        help="seconds without audio after full frames that end the recording "
                             "(default: %(default)s)")
    parser.add_argument("--error-code", type=int, default=10005,
                        help="code of recognition replies in mode error-code (default: %(default)s)")
    parser.add_argument("--close-after", type=int, default=3,
                        help="audio frames after which mode close-mid ends the first connection "
                             "(default: %(default)s)")
    parser.add_argument("--close-with", type=common.close_kind, default=1001,
                        help="how mode close-mid ends it: a close code, non-utf8 (a text frame "
                             "that is not UTF-8) or fin (the TCP stream ends without a close "
                             "frame) (default: %(default)s)")
    parser.add_argument("--transcribe", action="store_true",
                        help="the final text is the words the connection's audio spells")
    parser.add_argument("--segments", type=int, default=0, metavar="N",
                        help="with --transcribe: every N audio frames a final segment of the words "
                             "heard in full so far (default: none)")
    parser.add_argument("--delay", type=float, default=2.0,
                        help="seconds the opening handshake waits in mode delay-open, and the "
                             "final reply stands before the reset in mode reset-after-final "
                             "(default: %(default)s)")
    common.add_drop_options(parser, DROP_MOMENTS)
    parser.add_argument("--record", metavar="DIR",
                        help="write conn-<n>.jsonl, conn-<n>.pcm and summary.json into DIR")
    parser.add_argument("--tls", action="store_true",
                        help="speak wss, with a certificate signed by the CA of --cert-dir")
    parser.add_argument("--cert-dir", metavar="DIR",
                        help="with --tls: directory of ca.pem, ca.key, server.pem, server.key; made "
                             "there when missing (default: a temporary directory removed at exit)")
    args = parser.parse_args()
    if args.cert_dir and not args.tls:
        parser.error("--cert-dir needs --tls")
    log = common.setup_logging("speech_ws", args.verbose)
    logging.getLogger("websockets").setLevel(logging.DEBUG if args.verbose else logging.WARNING)
    certs = common.CertDir(args.cert_dir) if args.tls else None
    try:
        asyncio.run(Service(args, log).serve(certs.context() if certs else None))
    except KeyboardInterrupt:
        pass
    finally:
        if certs:
            certs.cleanup()


if __name__ == "__main__":
    main()
