"""The vendor's streaming-dictation stand-in, driven over WSS by a websockets client with a URL
signed here by the test's own code."""

import asyncio
import base64
import email.utils
import hashlib
import hmac
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import websockets
import websockets.exceptions

from standin_testing import STANDIN_DIR, Standin

APP_ID = "a7d3e1f5"
API_KEY = "8e2b5d90c4a71f6e03b9d2c85a17e4f0"
API_SECRET = "4c1e9a07b2d85f3360ea9d1bc47f2a58"

CERTS = tempfile.TemporaryDirectory(prefix="vendor-test-certs-")


def tearDownModule():
    CERTS.cleanup()


def b64(data):
    return base64.b64encode(data).decode()


def signed_url(address, date=None, secret=API_SECRET, signed_host=None, quote=None, extra=""):
    date = date or email.utils.formatdate(time.time(), usegmt=True)
    signing = "host: %s\ndate: %s\nGET /v2/iat HTTP/1.1" % (signed_host or address, date)
    signature = b64(hmac.new(secret.encode(), signing.encode(), hashlib.sha256).digest())
    authorization = b64(('api_key="%s", algorithm="hmac-sha256", headers="host date '
                         'request-line", signature="%s"' % (API_KEY, signature)).encode())
    quote = quote or (lambda text: urllib.parse.quote(text, safe=""))
    query = "host=%s&date=%s&authorization=%s" % (quote(signed_host or address), quote(date),
                                                  quote(authorization))
    return "wss://%s/v2/iat?%s%s" % (address, query, extra)


def client_context(directory=None):
    return ssl.create_default_context(cafile=os.path.join(directory or CERTS.name, "ca.pem"))


def frame(status, audio, first_extra=None):
    message = {"data": {"status": status, "format": "audio/L16;rate=16000", "encoding": "raw"}}
    if audio is not None:
        message["data"]["audio"] = b64(audio)
    if status == 0:
        message["common"] = {"app_id": APP_ID}
        message["business"] = {"language": "zh_cn", "domain": "iat", "accent": "mandarin",
                               "vad_eos": 10000, "dwa": "wpgs", "ptt": 1}
    message.update(first_extra or {})
    return json.dumps(message)


async def exchange(url, frames, context=None):
    """Sends the frames and collects every reply until the service closes: (replies, code)."""
    async with websockets.connect(url, ssl=context or client_context()) as ws:
        replies = []
        try:
            for message in frames:
                await ws.send(message)
            async for reply in ws:
                replies.append(reply)
        except websockets.exceptions.ConnectionClosed:
            pass
        await ws.wait_closed()
        return replies, ws.close_code


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, 20))


def vendor(*args):
    return Standin("vendor_iat.py", "--cert-dir", CERTS.name, *args, record="file")


def words(reply):
    return "".join(cw["w"] for ws in reply["data"]["result"]["ws"] for cw in ws["cw"])


class DictationTest(unittest.TestCase):
    def test_a_signed_session_is_recorded_and_answered(self):
        pcm = bytes(i % 251 for i in range(20000))
        with vendor() as s:
            replies, code = run(exchange(signed_url(s.address), [
                frame(0, pcm[:8000]), frame(1, pcm[8000:16000]), frame(2, pcm[16000:])]))
            self.assertEqual(code, 1000)
            replies = [json.loads(r) for r in replies]
            self.assertEqual([(r["code"], r["message"], r["data"]["status"]) for r in replies],
                             [(0, "success", 1), (0, "success", 1), (0, "success", 2)])
            self.assertEqual(len({r["sid"] for r in replies}), 1)
            self.assertEqual([(r["data"]["result"]["pgs"], r["data"]["result"]["ls"], words(r))
                              for r in replies],
                             [("apd", False, "hello"), ("rpl", False, "hello world"),
                              ("apd", True, ".")])
            self.assertEqual(replies[1]["data"]["result"]["rg"], [1, 1])
            records = s.records()
            self.assertEqual([(r["status"], r["audio_bytes"], r["has_common"], r["has_business"],
                               r["failures"]) for r in records],
                             [(0, 8000, True, True, []), (1, 8000, False, False, []),
                              (2, 4000, False, False, [])])
            self.assertEqual(records[0]["business"]["domain"], "iat")

            # A one-chunk recording: its last frame may carry no audio at all.
            replies, code = run(exchange(signed_url(s.address),
                                         [frame(0, pcm[:100]), frame(2, None)]))
            self.assertEqual((len(replies), code), (3, 1000))
            self.assertEqual([(r["conn"], r["audio_bytes"]) for r in s.records()[3:]],
                             [(2, 100), (2, 0)])

    def test_handshake_refused_unless_signed_and_fresh(self):
        with vendor() as s:
            now = time.time()
            cases = [
                ("wrong secret", {"secret": API_SECRET[::-1]}, "signature mismatch"),
                ("stale date", {"date": email.utils.formatdate(now - 400, usegmt=True)},
                 "date out of range"),
                ("no blank after the comma",
                 {"date": email.utils.formatdate(now, usegmt=True).replace(", ", ",")},
                 "bad date format"),
                ("other host signed", {"signed_host": "localhost:%d" % s.port},
                 "host not the Host header"),
                ("colon and comma left unencoded",
                 {"quote": lambda t: urllib.parse.quote(t, safe=":,")},
                 "query not percent-encoded"),
                ("a fourth key", {"extra": "&param=x"}, "query keys"),
            ]
            for name, options, message in cases:
                with self.subTest(name):
                    with self.assertRaises(websockets.exceptions.InvalidStatusCode) as caught:
                        run(exchange(signed_url(s.address, **options), []))
                    self.assertEqual(caught.exception.status_code, 401)
                    refusals = [line for line in s.log().splitlines()
                                if "handshake refused" in line]
                    self.assertIn(message, refusals[-1])
            self.assertEqual(s.records(), [])

    def test_frame_faults_get_an_error_reply(self):
        with vendor() as s:
            for name, frames, message in (
                    ("middle frame first", [frame(1, b"\0" * 10)], "first frame has status 1"),
                    ("first frame without business",
                     [frame(0, b"\0" * 10, {"business": None})], "business missing"),
                    ("business again", [frame(0, b"\0"), frame(1, b"\0", {"business": {}})],
                     "business on a status 1 frame")):
                with self.subTest(name):
                    replies, code = run(exchange(signed_url(s.address), frames))
                    self.assertEqual(code, 1000)
                    reply = json.loads(replies[-1])
                    self.assertEqual(reply["code"], 10160)
                    self.assertIn(message, reply["message"])
                    self.assertIn(message, s.records()[-1]["failures"][0])

    def test_modes(self):
        frames = [frame(0, b"\1" * 8000), frame(1, b"\1" * 8000), frame(2, b"\1" * 10)]
        with vendor("--mode", "close-after-first") as s:
            replies, code = run(exchange(signed_url(s.address), frames))
            self.assertEqual((replies, code), ([], 1001))
            self.assertEqual([r["status"] for r in s.records()], [0])
        with vendor("--mode", "bad-code") as s:
            replies, code = run(exchange(signed_url(s.address), frames))
            self.assertEqual(([json.loads(r)["code"] for r in replies], code), ([10165, 10165], 1000))
            self.assertEqual(json.loads(replies[0])["data"]["status"], 2)
        with vendor("--mode", "bad-code-open") as s:
            for _ in range(2):  # every connection, before any frame
                replies, code = run(exchange(signed_url(s.address), []))
                self.assertEqual(([json.loads(r)["code"] for r in replies], code), ([10165], 1000))
        with vendor("--mode", "no-record") as s:
            replies, code = run(exchange(signed_url(s.address), frames))
            self.assertEqual(([sorted(json.loads(r)) for r in replies], code),
                             ([["code", "message", "sid"]] * 2, 1000))
        with vendor("--mode", "bad-json") as s:
            replies, code = run(exchange(signed_url(s.address), frames))
            self.assertEqual((len(replies), code), (1, 1000))
            self.assertRaises(ValueError, json.loads, replies[0])

    def test_close_mid_drops_the_first_connection_the_way_asked(self):
        frames = [frame(0, b"one " * 2000), frame(1, b"two " * 2000), frame(2, b"three")]

        async def dropped(url):
            """The close code the client received or sent (None: neither)."""
            async with websockets.connect(url, ssl=client_context()) as ws:
                try:
                    for message in frames:
                        await ws.send(message)
                    await asyncio.wait_for(ws.recv(), 5)
                except websockets.exceptions.ConnectionClosed as closed:
                    return (closed.rcvd or closed.sent).code if closed.rcvd or closed.sent \
                        else None

        for kind, code in (("1000", 1000), ("4000", 4000), ("non-utf8", 1007), ("fin", None)):
            with self.subTest(kind), vendor("--mode", "close-mid", "--close-after", "2",
                                            "--close-with", kind, "--transcribe") as s:
                self.assertEqual(run(dropped(signed_url(s.address))), code)
                # The second connection is answered with the words its audio spells.
                replies, close = run(exchange(signed_url(s.address), frames))
                self.assertEqual(close, 1000)
                self.assertEqual([words(json.loads(r)) for r in replies], ["one two three"])
                self.assertEqual([(r["conn"], r["frame"]) for r in s.records()],
                                 [(1, 0), (1, 1), (2, 0), (2, 1), (2, 2)])

    def test_segments_give_each_word_heard_in_full_once_per_connection(self):
        frames = [frame(0, b"one " * 2000), frame(1, b"two " * 2000), frame(1, b"two " * 10),
                  frame(2, b"three")]
        with vendor("--transcribe", "--segments") as s:
            for connection in (1, 2):
                with self.subTest(connection=connection):
                    replies, code = run(exchange(signed_url(s.address), frames))
                    self.assertEqual(code, 1000)
                    results = [json.loads(r)["data"]["result"] for r in replies]
                    self.assertEqual([(r["sn"], r["ls"], r["pgs"]) for r in results],
                                     [(1, False, "apd"), (2, True, "apd")])
                    # "two" goes on into the last frame: the last result has it.
                    self.assertEqual([words(json.loads(r)) for r in replies], ["one", " two three"])

    def test_scripted_results(self):
        results = [{"sn": 1, "ls": True, "pgs": "apd", "words": ["你好", "世界"]}]
        with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as script:
            json.dump({"iat": results}, script, ensure_ascii=False)
            script.flush()
            with vendor("--script", script.name) as s:
                replies, _ = run(exchange(signed_url(s.address), [frame(0, b"\0"), frame(2, None)]))
                self.assertEqual([(json.loads(r)["data"]["status"], words(json.loads(r)))
                                  for r in replies], [(2, "你好世界")])

    def test_two_services_started_at_once_share_one_certificate(self):
        with tempfile.TemporaryDirectory() as directory:
            children = [subprocess.Popen(
                [sys.executable, os.path.join(STANDIN_DIR, script), "--port", "0",
                 "--cert-dir", directory], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                for script in ("vendor_iat.py", "vendor_http.py")]
            try:
                addresses = [child.stdout.readline().decode().split()[1] for child in children]
                replies, code = run(exchange(signed_url(addresses[0]),
                                             [frame(0, b"\0"), frame(2, None)],
                                             client_context(directory)))
                self.assertEqual((len(replies), code), (3, 1000))
                context = client_context(directory)
                with context.wrap_socket(socket.create_connection(
                        ("127.0.0.1", int(addresses[1].split(":")[1]))),
                        server_hostname="127.0.0.1") as tls:
                    self.assertIsNotNone(tls.getpeercert())
            finally:
                for child in children:
                    child.terminate()
                    child.wait(5)
                    child.stdout.close()


if __name__ == "__main__":
    unittest.main()
