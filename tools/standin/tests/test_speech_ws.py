"""The speech WebSocket stand-in, driven by a websockets client as the application would."""

import asyncio
import base64
import copy
import hashlib
import json
import os
import tempfile
import time
import unittest

import websockets
import websockets.exceptions

from standin_testing import Standin

APP_KEY = "gxxlcurf_zcc_Fiwf"
SECRET = "4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f"
FULL = 3840


def auth_frame(device_id="SN0001", lang="1", salt="2024-03-05 14:07:09", message_id="1008"):
    device_text = "(null)" if device_id is None else device_id
    sign = hashlib.md5((APP_KEY + device_text + "1" + lang + salt + SECRET).encode("utf-8")) \
        .hexdigest().upper()
    body = {"salt": salt, "sign": sign, "appKey": APP_KEY, "lang": lang, "encoding": "1",
            "messageId": message_id, "state": 0}
    if device_id is not None:
        body["deviceId"] = device_id
    return {"body": {"body": body}, "cmd": 27, "flags": 16, "lrc": 0, "sessionId": 100}


def audio_frame(data=None, buffer=None):
    if buffer is None:
        buffer = base64.b64encode(data).decode("ascii")
    return {"body": {"audiobuffer": buffer}, "cmd": 26, "flags": 16, "lrc": 0, "sessionId": 0}


def pcm(n, seed=0):
    return bytes((i * 7 + seed) % 256 for i in range(n))


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, 20))


async def recv_json(ws, timeout=5):
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


def content_of(reply):
    return json.loads(reply["body"]["content"])


class SpeechServiceTest(unittest.TestCase):
    def test_valid_session_gets_partials_then_a_final(self):
        frames = [pcm(FULL, i) for i in range(12)] + [pcm(1000, 99)]

        async def session(s):
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(auth_frame(lang="3")))
                reply = await recv_json(ws)
                self.assertEqual(reply["cmd"], 27)
                self.assertEqual((reply["flags"], reply["sessionId"]), (16, 100))
                self.assertEqual(content_of(reply), {"code": 8000, "messageId": "1008"})
                replies = []
                for i, data in enumerate(frames):
                    await ws.send(json.dumps(audio_frame(data)))
                    if i in (4, 9, 12):
                        replies.append(await recv_json(ws))
                await ws.close(1000)
                return replies

        with Standin("speech_ws.py", record="dir") as s:
            replies = run(session(s))
            contents = [content_of(r) for r in replies]
            self.assertEqual([(c["transcript"], c["isFinal"], c["completed"]) for c in contents],
                             [("hello", "0", "0"), ("hello world", "0", "0"),
                              ("hello world.", "1", "1")])
            for reply, content in zip(replies, contents):
                self.assertEqual((reply["cmd"], reply["flags"], reply["sessionId"]), (26, 16, 0))
                self.assertEqual(reply["bodyLength"], len(reply["body"]["content"].encode()))
                self.assertEqual((content["code"], content["messageId"], content["lang"],
                                  content["confidence"], content["msg"]),
                                 (0, "1008", "3", "0.92", "success"))
            summary = s.wait_summary(lambda m: m["conns"][0]["close"] is not None)
            conn = summary["conns"][0]
            self.assertEqual(summary["violations"], 0, conn["violations"])
            self.assertEqual(conn["auth"]["verdict"], "ok")
            self.assertEqual(conn["frames"], 13)
            self.assertEqual(conn["frame_lengths"], [FULL] * 12 + [1000])
            self.assertEqual(conn["replies"], {"auth": 1, "partial": 2, "final": 1, "non-json": 0})
            self.assertEqual((conn["close"]["code"], conn["close"]["initiator"]), (1000, "client"))
            with open(os.path.join(s.record, "conn-1.pcm"), "rb") as f:
                self.assertEqual(f.read(), b"".join(frames))
            with open(os.path.join(s.record, "conn-1.jsonl"), encoding="utf-8") as f:
                events = [json.loads(line)["event"] for line in f]
            self.assertEqual(events[:2], ["open", "auth"])
            self.assertEqual(events[-1], "close")

    def test_each_authentication_check_refuses_its_fault(self):
        def change(key, value, where="body"):
            def apply(frame):
                target = frame["body"]["body"] if where == "body" else frame
                if value is DELETE:
                    del target[key]
                else:
                    target[key] = value
            return apply

        DELETE = object()
        good = auth_frame()
        accepted = [("device id absent, signed with (null)", auth_frame(device_id=None)),
                    ("other language and device", auth_frame(device_id="ABC-9", lang="12"))]
        refused = [
            ("sign of another salt", change("sign", auth_frame(salt="2024-03-05 14:07:10")
                                            ["body"]["body"]["sign"])),
            ("lower-case sign", change("sign", good["body"]["body"]["sign"].lower())),
            ("device id absent, signed with it", change("deviceId", DELETE)),
            ("device id null", change("deviceId", None)),
            ("salt in another format", change("salt", "2024-03-05T14:07:09")),
            ("lang not digits", change("lang", "zh")),
            ("lang as a number", change("lang", 1)),
            ("encoding as a number", change("encoding", 1)),
            ("state as text", change("state", "0")),
            ("state 1", change("state", 1)),
            ("messageId missing", change("messageId", DELETE)),
            ("other application key", change("appKey", "gxxlcurf_zcc_Fiwg")),
            ("flags as text", change("flags", "16", where="top")),
            ("lrc 1", change("lrc", 1, where="top")),
            ("sessionId 0", change("sessionId", 0, where="top")),
            ("unknown key", change("extra", 1)),
        ]
        cases = [(name, frame, 8000) for name, frame in accepted]
        for name, mutate in refused:
            frame = copy.deepcopy(good)
            mutate(frame)
            cases.append((name, frame, 8001))

        async def authenticate(s, frame):
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(frame))
                return content_of(await recv_json(ws))["code"]

        with Standin("speech_ws.py", record="dir") as s:
            for name, frame, code in cases:
                with self.subTest(name):
                    self.assertEqual(run(authenticate(s, frame)), code)
            summary = s.wait_summary(lambda m: m["connections"] == len(cases))
            verdicts = [c["auth"]["verdict"] for c in summary["conns"]]
            self.assertEqual(verdicts, ["ok"] * len(accepted) + ["failed-checks"] * len(refused))
            self.assertTrue(all(c["auth"]["failures"] for c in summary["conns"][len(accepted):]))

    def test_audio_violations_are_recorded_and_the_service_goes_on(self):
        one_line = base64.b64encode(pcm(FULL)).decode()
        with_newlines = base64.encodebytes(pcm(FULL)).decode()
        frames = [
            audio_frame(pcm(FULL)),                         # 0 fine
            audio_frame(buffer="@@@@" + one_line[4:]),      # 1 not Base64
            audio_frame(buffer=with_newlines),              # 2 line breaks
            audio_frame(buffer=one_line.rstrip("=")[:-1]),  # 3 not padded
            audio_frame(pcm(FULL + 1)),                     # 4 too long
            audio_frame(pcm(100)),                          # 5 short, not the last
            audio_frame(pcm(FULL)),                         # 6
            dict(audio_frame(pcm(FULL)), sessionId=100),    # 7 header wrong
            audio_frame(pcm(FULL)),                         # 8
        ]

        async def session(s):
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(audio_frame(pcm(FULL))))
                await ws.send(json.dumps(auth_frame()))
                self.assertEqual(content_of(await recv_json(ws))["code"], 8000)
                for frame in frames:
                    await ws.send(json.dumps(frame))
                await ws.send(b"binary")
                await ws.send(json.dumps(auth_frame()))

        with Standin("speech_ws.py", "--end-idle", "30", record="dir") as s:
            run(session(s))
            summary = s.wait_summary(lambda m: m["connections"] == 1
                                     and m["conns"][0]["close"] is not None)
            found = [(v["frame"], v["kind"]) for v in summary["conns"][0]["violations"]]
            self.assertEqual(found, [(0, "audio-before-auth"),
                                     (2, "bad-base64"), (3, "bad-base64"), (4, "bad-base64"),
                                     (5, "frame-too-long"),
                                     (6, "short-frame-not-last"),
                                     (8, "bad-frame"),
                                     (None, "binary-message"), (None, "second-auth")])
            self.assertIn("sessionId", summary["conns"][0]["violations"][6]["detail"])
            self.assertEqual(summary["conns"][0]["frame_lengths"],
                             [FULL, FULL, None, None, None, FULL + 1, 100, FULL, FULL, FULL])
            # The service still serves a clean session afterwards.

            async def clean(s):
                async with websockets.connect("ws://%s/" % s.address) as ws:
                    await ws.send(json.dumps(auth_frame()))
                    await recv_json(ws)
                    await ws.send(json.dumps(audio_frame(pcm(10))))
                    return content_of(await recv_json(ws))

            self.assertEqual(run(clean(s))["completed"], "1")

    def test_recording_of_exact_frames_ends_after_quiet(self):
        async def session(s):
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(auth_frame()))
                await recv_json(ws)
                for i in range(3):
                    await ws.send(json.dumps(audio_frame(pcm(FULL, i))))
                start = time.monotonic()
                partial = content_of(await recv_json(ws))
                final = content_of(await recv_json(ws))
                return partial, final, time.monotonic() - start

        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "script.json")
            with open(script, "w", encoding="utf-8") as f:
                json.dump({"partials": ["打开"], "final": "打开浏览器", "every": 2}, f)
            with Standin("speech_ws.py", "--script", script, "--end-idle", "0.3") as s:
                partial, final, waited = run(session(s))
        self.assertEqual((partial["transcript"], partial["completed"]), ("打开", "0"))
        self.assertEqual((final["transcript"], final["completed"], final["isFinal"]),
                         ("打开浏览器", "1", "1"))
        self.assertGreaterEqual(waited, 0.25)

    def test_each_connection_gets_its_own_final_while_the_list_lasts(self):
        async def session(s):
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(auth_frame()))
                await recv_json(ws)
                await ws.send(json.dumps(audio_frame(pcm(100))))  # the end frame
                return content_of(await recv_json(ws))["transcript"]

        async def three(s):
            return [await session(s) for _ in range(3)]

        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "script.json")
            with open(script, "w", encoding="utf-8") as f:
                json.dump({"finals": ["Note 1", "Note 2"], "final": "later", "every": 0}, f)
            with Standin("speech_ws.py", "--script", script) as s:
                self.assertEqual(run(three(s)), ["Note 1", "Note 2", "later"])

    def test_fault_modes(self):
        async def session(s, frames=3):
            """Authenticates, sends full frames and an end frame; returns every reply."""
            replies = []
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(auth_frame()))
                try:
                    for i in range(frames):
                        await ws.send(json.dumps(audio_frame(pcm(FULL, i))))
                    await ws.send(json.dumps(audio_frame(pcm(20))))
                    while True:
                        text = await asyncio.wait_for(ws.recv(), 0.5)
                        try:
                            replies.append(json.loads(text))
                        except ValueError:
                            replies.append(text)
                            continue
                        if replies[-1]["cmd"] == 26 and content_of(replies[-1])["completed"] == "1":
                            break
                except asyncio.TimeoutError:
                    pass
                except websockets.exceptions.ConnectionClosed as closed:
                    replies.append(("closed", closed.code))
            return replies

        script = ["--end-idle", "30"]
        with self.subTest("refuse"), Standin("speech_ws.py", "--mode", "refuse", *script) as s:
            replies = run(session(s))
            self.assertEqual(content_of(replies[0])["code"], 8001)
            self.assertEqual(content_of(replies[-1])["completed"], "1")
        with self.subTest("error-code"), Standin("speech_ws.py", "--mode", "error-code",
                                                 "--error-code", "10010", *script) as s:
            replies = run(session(s))
            self.assertEqual(content_of(replies[0])["code"], 8000)
            self.assertEqual(content_of(replies[-1])["code"], 10010)
        with self.subTest("non-json"), Standin("speech_ws.py", "--mode", "non-json",
                                               *script) as s:
            replies = run(session(s))
            self.assertIsInstance(replies[1], str)
            self.assertEqual(content_of(replies[2])["completed"], "1")
        with self.subTest("silence"), Standin("speech_ws.py", "--mode", "silence", *script,
                                              record="dir") as s:
            self.assertEqual(run(session(s)), [])
            self.assertEqual(s.summary()["conns"][0]["auth"]["verdict"], "ok")
        with self.subTest("stall-after-end"), Standin("speech_ws.py", "--mode", "stall-after-end",
                                                      *script) as s:
            replies = run(session(s, frames=5))
            self.assertEqual([content_of(r)["transcript"] for r in replies[1:]], ["hello"])
        with self.subTest("partial-after-end"), Standin("speech_ws.py", "--mode",
                                                        "partial-after-end", *script) as s:
            replies = run(session(s, frames=5))
            self.assertEqual([(content_of(r)["transcript"], content_of(r)["completed"])
                              for r in replies[1:]], [("hello", "0"), ("hello world.", "0")])
        with self.subTest("close-mid"), Standin("speech_ws.py", "--mode", "close-mid",
                                                "--close-after", "2", *script,
                                                record="dir") as s:
            self.assertEqual(run(session(s))[1:], [("closed", 1001)])
            self.assertEqual(content_of(run(session(s))[-1])["completed"], "1")
            conns = s.wait_summary(lambda m: m["connections"] == 2
                                   and m["conns"][1]["close"] is not None)["conns"]
            self.assertEqual((conns[0]["close"]["sent_code"], conns[0]["close"]["initiator"]),
                             (1001, "server"))
            self.assertEqual(conns[1]["close"]["initiator"], "client")
        with self.subTest("delay-open"), Standin("speech_ws.py", "--mode", "delay-open",
                                                 "--delay", "0.4", *script) as s:
            start = time.monotonic()
            replies = run(session(s, frames=0))
            self.assertGreaterEqual(time.monotonic() - start, 0.4)
            self.assertEqual(content_of(replies[-1])["completed"], "1")

    def test_close_mid_ends_the_first_connection_the_way_asked(self):
        async def session(s):
            """Sends frames until the service ends the connection; returns the close code."""
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(auth_frame()))
                await recv_json(ws)
                try:
                    for i in range(5):
                        await ws.send(json.dumps(audio_frame(pcm(FULL, i))))
                    while True:
                        await asyncio.wait_for(ws.recv(), 5)
                except websockets.exceptions.ConnectionClosed as closed:
                    # The code of the service's close frame, else of the client's own.
                    return (closed.rcvd or closed.sent).code if closed.rcvd or closed.sent \
                        else None

        # (--close-with, the code): a text frame that is not UTF-8 makes the client fail the
        # connection (1007), and a stream that ends without a close frame has none.
        for kind, code in (("1000", 1000), ("1011", 1011), ("3000", 3000), ("4000", 4000),
                           ("non-utf8", 1007), ("fin", None)):
            with self.subTest(kind), Standin("speech_ws.py", "--mode", "close-mid",
                                             "--close-after", "2", "--close-with", kind,
                                             "--end-idle", "30", record="dir") as s:
                self.assertEqual(run(session(s)), code)
                first = s.wait_summary(lambda m: m["conns"][0]["close"] is not None)["conns"][0]
                self.assertEqual(first["frames"], 2)
                if kind.isdigit():
                    self.assertEqual(first["close"]["sent_code"], code)

    def test_transcribe_makes_the_final_text_of_the_words_the_audio_spells(self):
        audio = b"one " * 960 + b"two  two " * 400 + b"two " * 60 + b"three"

        async def session(s):
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(auth_frame()))
                await recv_json(ws)
                for at in range(0, len(audio), FULL):
                    await ws.send(json.dumps(audio_frame(audio[at:at + FULL])))
                while True:
                    reply = content_of(await recv_json(ws))
                    if reply["completed"] == "1":
                        return reply["transcript"]

        with Standin("speech_ws.py", "--transcribe", "--end-idle", "30") as s:
            self.assertEqual(run(session(s)), "one two three")

    def test_segments_give_each_word_heard_in_full_once_per_connection(self):
        # "one" fills the first frame and ends in the second; "two" goes on into the end frame.
        audio = b"one " * 1000 + b"two " * 1000 + b"three " * 100

        async def session(s):
            """The (transcript, isFinal, completed) of every recognition reply."""
            replies = []
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(auth_frame()))
                await recv_json(ws)
                for at in range(0, len(audio), FULL):
                    await ws.send(json.dumps(audio_frame(audio[at:at + FULL])))
                while not replies or replies[-1][2] != "1":
                    c = content_of(await recv_json(ws))
                    replies.append((c["transcript"], c["isFinal"], c["completed"]))
            return replies

        with Standin("speech_ws.py", "--transcribe", "--segments", "1", "--end-idle", "30") as s:
            expected = [("one", "1", "0"), (" two three", "1", "1")]
            self.assertEqual(run(session(s)), expected)
            self.assertEqual(run(session(s)), expected, "a second connection recognises anew")

    def test_what_follows_the_final_reply(self):
        async def session(s):
            """Authenticates, sends full frames and an end frame; returns every reply and how
            the connection ended, until a second of quiet."""
            replies = []
            async with websockets.connect("ws://%s/" % s.address) as ws:
                await ws.send(json.dumps(auth_frame()))
                for i in range(3):
                    await ws.send(json.dumps(audio_frame(pcm(FULL, i))))
                await ws.send(json.dumps(audio_frame(pcm(20))))
                try:
                    while True:
                        replies.append(json.loads(await asyncio.wait_for(ws.recv(), 1.0)))
                except asyncio.TimeoutError:
                    replies.append("quiet")
                except websockets.exceptions.ConnectionClosed as closed:
                    replies.append(("closed", closed.code))
            return replies

        def finals(replies):
            return [r for r in replies if isinstance(r, dict) and r["cmd"] == 26
                    and content_of(r)["completed"] == "1"]

        script = ["--end-idle", "30"]
        with Standin("speech_ws.py", "--mode", "final-twice", *script) as s:
            replies = run(session(s))
            self.assertEqual(len(finals(replies)), 2)
            self.assertEqual(replies[-1], "quiet")
        with Standin("speech_ws.py", "--mode", "reset-after-final", "--delay", "0.2",
                     *script) as s:
            replies = run(session(s))
            self.assertEqual(len(finals(replies)), 1)
            self.assertEqual(finals(replies)[0], replies[-2])
            self.assertEqual(replies[-1], ("closed", 1006))


if __name__ == "__main__":
    unittest.main()
