#!/usr/bin/python3
"""Stand-in of the speech vendor's streaming-dictation service (WSS, path /v2/iat).

The opening handshake must carry a signed query of exactly host, date and authorization
(percent-encoded); the signature is recomputed and a failed check refuses the handshake with
HTTP 401. Then JSON text frames: a first frame (data.status 0) with common and business, middle
frames (1) and one last frame (2) with data only. Each frame is checked and recorded. After the
last frame the scripted results go out as replies, the last one with data.status 2, and the
service closes normally.

With --hold-open FILE the opening handshake is answered only once FILE exists, so that a test
decides when the connection opens. Mode close-mid ends the first connection after --close-after
frames the way --close-with says (a close code, "non-utf8" or "fin"); with --transcribe the
replies are one result of the words the connection's audio spells. After the last frame, mode
bad-code answers twice with a result of code 10165, mode no-record twice with a reply without
"data", and mode bad-json once with text that is not JSON. Mode bad-code-open answers every
connection at its opening with a result of code 10165 and closes it. With --segments as well, after
each frame the words heard in full since the last result go out as a result of their own ("apd",
sentence numbers from 1 on each connection), and the last result carries only the words after
them: a connection that hears the recording again from its start recognises it again.
Mode drop ends the first connection as --close-with says, at the moment --drop-at names: "mid"
(after --close-after frames, as close-mid), "end" (when the last frame arrives, before any reply to
it) or "after-partial" (once the last frame is answered with one result that is not the last);
with --drop-when FILE only once FILE exists. --next says how every later opening handshake is met:
answered, held for good, or refused (HTTP 503).
"""

import asyncio
import http
import json
import logging
import os
import re
import signal
import urllib.parse

import websockets
import websockets.exceptions

import standin_common as common
import vendor_common as vc

MODES = ["normal", "close-after-first", "close-mid", "bad-code", "no-record", "bad-json", "drop",
         "bad-code-open"]
DROP_MOMENTS = ["mid", "end", "after-partial"]
FORMAT = "audio/L16;rate=16000"
QUERY_PATTERN = re.compile(r"(?:[A-Za-z0-9._~-]|%[0-9A-F]{2})*")
DEFAULT_RESULTS = [
    {"sn": 1, "ls": False, "pgs": "apd", "words": ["hello"]},
    {"sn": 2, "ls": False, "pgs": "rpl", "rg": [1, 1], "words": ["hello", " world"]},
    {"sn": 3, "ls": True, "pgs": "apd", "words": ["."]},
]


def check_query(path, host_header, args):
    """Failures of the signed URL of an opening handshake."""
    split = urllib.parse.urlsplit(path)
    pairs = [part.split("=", 1) for part in split.query.split("&")] if split.query else []
    if any(len(pair) != 2 or not QUERY_PATTERN.fullmatch(pair[0])
           or not QUERY_PATTERN.fullmatch(pair[1]) for pair in pairs):
        return ["query not percent-encoded"]
    names = [urllib.parse.unquote(name) for name, _ in pairs]
    if sorted(names) != ["authorization", "date", "host"]:
        return ["query keys %s, not host, date, authorization" % ",".join(names)]
    query = {urllib.parse.unquote(name): urllib.parse.unquote(value) for name, value in pairs}
    failures = []
    host = query["host"]
    if host != host_header:
        failures.append("host not the Host header")
    failures += vc.check_date(query["date"], args.skew, args.now)
    decoded = vc.decode_strict_base64(query["authorization"])
    try:
        authorization = decoded.decode("utf-8") if decoded is not None else None
    except UnicodeDecodeError:
        authorization = None
    if authorization is None:
        failures.append("authorization not Base64")
    else:
        expected = vc.hmac_sha256_b64(args.api_secret, vc.iat_signing_text(host, query["date"]))
        failures += vc.check_authorization(authorization, args.api_key,
                                           "host date request-line", expected)
    return failures


def check_frame(frame, index, app_id):
    """(status, audio byte count, failures) of one parsed frame; index counts from 0."""
    failures = []
    data = frame.get("data")
    if not isinstance(data, dict):
        return None, None, ["data missing"]
    status = data.get("status")
    if status not in (0, 1, 2) or isinstance(status, bool):
        failures.append("data.status not 0, 1 or 2")
    elif index == 0 and status != 0:
        failures.append("first frame has status %d" % status)
    elif index > 0 and status == 0:
        failures.append("second frame of status 0")
    if data.get("format") != FORMAT:
        failures.append('data.format not "%s"' % FORMAT)
    if data.get("encoding") != "raw":
        failures.append('data.encoding not "raw"')
    audio = data.get("audio")
    audio_bytes = None
    if audio is None:
        audio_bytes = 0
        if status != 2:
            failures.append("data.audio missing")
    else:
        decoded = vc.decode_strict_base64(audio)
        if decoded is None:
            failures.append("data.audio not Base64")
        else:
            audio_bytes = len(decoded)
    if status == 0:
        common_part = frame.get("common")
        if not isinstance(common_part, dict) or common_part.get("app_id") != app_id:
            failures.append("common.app_id missing" if not isinstance(common_part, dict)
                            or "app_id" not in common_part else "common.app_id unknown")
        business = frame.get("business")
        if not isinstance(business, dict):
            failures.append("business missing")
        else:
            if not isinstance(business.get("language"), str):
                failures.append("business.language missing")
            if business.get("domain") != "iat":
                failures.append('business.domain not "iat"')
    else:
        failures += ["%s on a status %s frame" % (key, status)
                     for key in ("common", "business") if key in frame]
    failures += ["unexpected key %s" % key
                 for key in sorted(set(frame) - {"common", "business", "data"})]
    return status, audio_bytes, failures


def result_reply(sid, result, last):
    body = {"sn": result["sn"], "ls": bool(result["ls"]), "bg": 0, "ed": 0}
    for key in ("pgs", "rg"):
        if key in result:
            body[key] = result[key]
    body["ws"] = [{"bg": 0, "cw": [{"w": word}]} for word in result["words"]]
    return {"code": 0, "message": "success", "sid": sid,
            "data": {"status": 2 if last else 1, "result": body}}


class Service:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.record = common.JsonLines(args.record)
        script = vc.load_script(args.script)
        self.results = script.get("iat") or DEFAULT_RESULTS
        for result in self.results:
            if not (isinstance(result, dict) and isinstance(result.get("words"), list)
                    and "sn" in result and "ls" in result):
                raise SystemExit('--script: every "iat" result needs "sn", "ls" and "words"')
        self.connections = 0
        self.handshakes = 0

    async def process_request(self, path, headers):
        split = urllib.parse.urlsplit(path)
        if split.path != "/v2/iat":
            return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found\n"
        failures = check_query(path, headers.get("Host"), self.args)
        if failures:
            self.log.warning("handshake refused: %s", "; ".join(failures))
            body = json.dumps({"code": 401, "message": "; ".join(failures)}).encode()
            return (http.HTTPStatus.UNAUTHORIZED,
                    [("Content-Type", "application/json; charset=utf-8")], body)
        self.handshakes += 1
        answer = await common.next_handshake(self.args, self.handshakes, self.log)
        if answer is not None:
            return answer
        if self.args.hold_open:
            self.log.info("holding the opening handshake until %s exists", self.args.hold_open)
            while not os.path.exists(self.args.hold_open):
                await asyncio.sleep(0.02)
        return None

    async def handler(self, ws):
        self.connections += 1
        n = self.connections
        sid = vc.new_sid("iat")
        self.log.info("connection %d opened", n)
        index = 0
        heard = bytearray()
        given = [0, 0]  # words of `heard` already sent as results, and results sent
        try:
            if self.args.mode == "bad-code-open":
                reply = result_reply(sid, {"sn": 1, "ls": True, "words": []}, True)
                reply.update({"code": 10165, "message": "invalid handle"})
                await ws.send(json.dumps(reply))
                await ws.close(1000)
                self.log.info("connection %d answered with code 10165 and closed", n)
                return
            async for message in ws:
                if isinstance(message, bytes):
                    frame, status, audio_bytes, failures = None, None, None, ["binary message"]
                else:
                    try:
                        frame = json.loads(message)
                    except ValueError:
                        frame = None
                    if isinstance(frame, dict):
                        status, audio_bytes, failures = check_frame(frame, index,
                                                                    self.args.app_id)
                    else:
                        frame, status, audio_bytes, failures = None, None, None, \
                            ["frame not a JSON object"]
                frame = frame or {}
                self.record.write({"conn": n, "frame": index, "status": status,
                                   "audio_bytes": audio_bytes, "has_common": "common" in frame,
                                   "has_business": "business" in frame,
                                   "business": frame.get("business"), "failures": failures})
                self.log.info("connection %d frame %d status %s, %s bytes%s", n, index, status,
                              audio_bytes, (" (%s)" % "; ".join(failures)) if failures else "")
                index += 1
                audio = frame.get("data", {}).get("audio") if isinstance(frame.get("data"), dict) \
                    else None
                if isinstance(audio, str) and vc.decode_strict_base64(audio) is not None:
                    heard += vc.decode_strict_base64(audio)
                if self.args.transcribe and self.args.segments and status in (0, 1) \
                        and not failures:
                    await self.send_segment(ws, sid, heard, given)
                if failures:
                    await ws.send(json.dumps({"code": 10160, "message": "; ".join(failures),
                                              "sid": sid}))
                    await ws.close(1000)
                    break
                if self.args.mode == "close-after-first":
                    await ws.close(1001, "going away")
                    break
                if (self.args.mode == "close-mid" and n == 1 or self.dropping(n, "mid")) \
                        and index >= self.args.close_after:
                    await self.drop(ws, n)
                    break
                if status == 2 and self.dropping(n, "end"):
                    await self.drop(ws, n)
                    break
                if status == 2 and self.dropping(n, "after-partial"):
                    words = common.words_of(heard).split() if self.args.transcribe else ["hello"]
                    result = {"sn": given[1] + 1, "ls": False, "pgs": "apd",
                              "words": [" ".join(words)]}
                    await ws.send(json.dumps(result_reply(sid, result, False), ensure_ascii=False))
                    await self.drop(ws, n)
                    break
                if status == 2:
                    await self.finish(ws, sid, heard, given)
                    break
        except websockets.exceptions.ConnectionClosed:
            pass
        self.log.info("connection %d closed (%s)", n, ws.close_code)

    def dropping(self, n, moment):
        """Mode drop ends connection `n` at `moment`."""
        return self.args.mode == "drop" and n == 1 and self.args.drop_at == moment

    async def drop(self, ws, n):
        if self.args.mode == "drop":
            await common.wait_for_file(self.args.drop_when)
        self.log.info("connection %d: dropping (%s)", n, self.args.close_with)
        await common.drop_connection(ws, self.args.close_with)
        await ws.wait_closed()

    async def send_segment(self, ws, sid, heard, given):
        """The words heard in full since the last result (the last word heard may go on)."""
        words = common.words_of(heard).split()
        finished = words[given[0]:-1]
        if not finished:
            return
        text = common.continued(" ".join(finished), given[0])
        given[0] += len(finished)
        given[1] += 1
        result = {"sn": given[1], "ls": False, "pgs": "apd", "words": [text]}
        await ws.send(json.dumps(result_reply(sid, result, False), ensure_ascii=False))

    async def finish(self, ws, sid, heard, given):
        if self.args.transcribe:
            rest = common.continued(" ".join(common.words_of(heard).split()[given[0]:]), given[0])
            result = {"sn": given[1] + 1, "ls": True, "pgs": "apd", "words": [rest]}
            await ws.send(json.dumps(result_reply(sid, result, True), ensure_ascii=False))
        elif self.args.mode == "bad-code":
            reply = result_reply(sid, {"sn": 1, "ls": True, "pgs": "apd", "words": []}, True)
            reply.update({"code": 10165, "message": "invalid handle"})
            for _ in range(2):
                await ws.send(json.dumps(reply))
        elif self.args.mode == "no-record":
            for _ in range(2):
                await ws.send(json.dumps({"code": 0, "message": "success", "sid": sid}))
        elif self.args.mode == "bad-json":
            await ws.send("{\"code\":0,\"data\":")
        else:
            for i, result in enumerate(self.results):
                reply = result_reply(sid, result, i == len(self.results) - 1)
                await ws.send(json.dumps(reply, ensure_ascii=False))
        await ws.close(1000)

    async def serve(self, context):
        stop = asyncio.get_running_loop().create_future()
        for sig in (signal.SIGTERM, signal.SIGINT):
            asyncio.get_running_loop().add_signal_handler(
                sig, lambda: stop.done() or stop.set_result(None))
        async with websockets.serve(self.handler, common.HOST, self.args.port, ssl=context,
                                    process_request=self.process_request,
                                    ping_interval=None) as server:
            port = server.sockets[0].getsockname()[1]
            common.announce(port)
            self.log.info("listening on wss://%s:%d/v2/iat, mode %s", common.HOST, port,
                          self.args.mode)
            await stop
        self.log.info("stopped")


def main():
    parser = common.make_parser(__doc__.strip().splitlines()[0], MODES)
    vc.add_vendor_options(parser)
    parser.add_argument("--hold-open", metavar="FILE",
                        help="answer opening handshakes only once FILE exists")
    parser.add_argument("--close-after", type=int, default=1,
                        help="frames after which mode close-mid ends the first connection "
                             "(default: %(default)s)")
    parser.add_argument("--close-with", type=common.close_kind, default=1001,
                        help="how mode close-mid ends it: a close code, non-utf8 or fin "
                             "(default: %(default)s)")
    common.add_drop_options(parser, DROP_MOMENTS)
    parser.add_argument("--transcribe", action="store_true",
                        help="reply with one result of the words the audio spells")
    parser.add_argument("--segments", action="store_true",
                        help="with --transcribe: a result of the words heard in full after each "
                             "frame")
    args = parser.parse_args()
    log = common.setup_logging("vendor_iat", args.verbose)
    logging.getLogger("websockets").setLevel(logging.DEBUG if args.verbose else logging.WARNING)
    service = Service(args, log)
    certs = vc.CertDir(args.cert_dir)
    try:
        asyncio.run(service.serve(certs.context()))
    except KeyboardInterrupt:
        pass
    finally:
        certs.cleanup()


if __name__ == "__main__":
    main()
