"""The vendor's HTTPS stand-in, driven over TLS as the application would, with requests signed
here by the test's own code (not the stand-in's)."""

import base64
import email.utils
import hashlib
import hmac
import http.client
import json
import os
import ssl
import tempfile
import time
import unittest
import urllib.parse

from standin_testing import Standin

APP_ID = "a7d3e1f5"
API_KEY = "8e2b5d90c4a71f6e03b9d2c85a17e4f0"
API_SECRET = "4c1e9a07b2d85f3360ea9d1bc47f2a58"
AIUI_KEY = "2d7f0b93e65a1c48b9e04f7a3c8d156e"
FILE_SECRET = "f03a6c2e91b7d4585e1c0ba9d6e2734b"

CERTS = tempfile.TemporaryDirectory(prefix="vendor-test-certs-")


def tearDownModule():
    CERTS.cleanup()


def imf_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def b64(data):
    return base64.b64encode(data).decode()


def ots_request(host, text="你好", to="en", date=None, secret=API_SECRET, api_key=API_KEY,
                signed_host=None, headers_pair="host date request-line digest", app_id=APP_ID):
    """(body bytes, headers) of a signed translation request."""
    body = json.dumps({"common": {"app_id": app_id}, "business": {"from": "cn", "to": to},
                       "data": {"text": b64(text.encode())}}, ensure_ascii=False).encode()
    date = date or imf_date(time.time())
    digest = "SHA-256=" + b64(hashlib.sha256(body).digest())
    signing = "host: %s\ndate: %s\nPOST /v2/ots HTTP/1.1\ndigest: %s" % (
        signed_host or host, date, digest)
    signature = b64(hmac.new(secret.encode(), signing.encode(), hashlib.sha256).digest())
    authorization = 'api_key="%s", algorithm="hmac-sha256", headers="%s", signature="%s"' % (
        api_key, headers_pair, signature)
    return body, {"Host": host, "Date": date, "Digest": digest, "Authorization": authorization,
                  "Content-Type": "application/json"}


def aiui_request(data_type="audio", cur_time=None, key=AIUI_KEY, app_id=APP_ID, param=None):
    if param is None:
        param = {"scene": "main", "auth_id": "0123456789abcdefabcdefghijklmn00",
                 "data_type": data_type}
        if data_type == "audio":
            param.update(aue="raw", sample_rate="16000")
    x_param = b64(json.dumps(param).encode())
    cur_time = cur_time or str(int(time.time()))
    checksum = hashlib.md5((key + cur_time + x_param).encode()).hexdigest()
    return {"X-Appid": app_id, "X-CurTime": cur_time, "X-Param": x_param, "X-CheckSum": checksum}


def signa(ts, secret=FILE_SECRET):
    md5 = hashlib.md5((APP_ID + ts).encode()).hexdigest()
    return b64(hmac.new(secret.encode(), md5.encode(), hashlib.sha1).digest())


def vendor(*args, record="file"):
    return Standin("vendor_http.py", "--cert-dir", CERTS.name, *args, record=record)


def trusting_context():
    """A client that trusts the stand-in's CA and nothing else, with every check on."""
    return ssl.create_default_context(cafile=os.path.join(CERTS.name, "ca.pem"))


def post(s, path, body, headers, host="127.0.0.1"):
    """(status, parsed JSON or raw bytes) of one HTTPS POST with exactly the given headers."""
    connection = http.client.HTTPSConnection(host, s.port, timeout=10,
                                             context=trusting_context())
    try:
        connection.putrequest("POST", path, skip_host=True, skip_accept_encoding=True)
        for name, value in headers.items():
            connection.putheader(name, value)
        connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        raw = response.read()
        try:
            return response.status, json.loads(raw)
        except ValueError:
            return response.status, raw
    finally:
        connection.close()


class TextTranslationTest(unittest.TestCase):
    def test_signed_requests_accepted_and_tampered_ones_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as script:
            json.dump({"ots": {"你好": "hello"}}, script, ensure_ascii=False)
            script.flush()
            with vendor("--script", script.name) as s:
                host = s.address
                for name, text, to, extra, dst in (
                        ("scripted", "你好", "en", {}, "hello"),
                        ("unscripted", "good day", "fr", {}, "[fr] good day"),
                        ("date 200 s ahead", "good", "en",
                         {"date": imf_date(time.time() + 200)}, "[en] good")):
                    with self.subTest(name):
                        body, headers = ots_request(host, text, to, **extra)
                        status, reply = post(s, "/v2/ots", body, headers)
                        self.assertEqual(status, 200, reply)
                        self.assertEqual(reply["code"], 0)
                        self.assertEqual(reply["message"], "success")
                        self.assertTrue(reply["sid"].startswith("ots"))
                        self.assertEqual(reply["data"], {"result": {
                            "from": "cn", "to": to,
                            "trans_result": {"src": text, "dst": dst}}})

                def one_body_character(body, headers):
                    return body.replace(b'"en"', b'"em"'), headers

                def redigested(body, headers):
                    body = body.replace(b'"en"', b'"em"')
                    digest = "SHA-256=" + b64(hashlib.sha256(body).digest())
                    return body, dict(headers, Digest=digest)

                stale = imf_date(time.time() - 400)
                no_blank = imf_date(time.time()).replace(", ", ",")
                now = imf_date(time.time())
                days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
                wrong_weekday = days[(days.index(now[:3]) + 1) % 7] + now[3:]
                plain = lambda body, headers: (body, headers)
                cases = [
                    ("one body character changed", {}, one_body_character, 401,
                     "digest mismatch"),
                    ("body and digest changed after signing", {}, redigested, 401,
                     "signature mismatch"),
                    ("stale date", {"date": stale}, plain, 401, "date out of range"),
                    ("no blank after the comma", {"date": no_blank}, plain, 401,
                     "bad date format"),
                    ("weekday not the date's", {"date": wrong_weekday}, plain, 401,
                     "bad date format"),
                    ("wrong secret", {"secret": API_SECRET[::-1]}, plain, 401,
                     "signature mismatch"),
                    ("wrong key", {"api_key": API_KEY[::-1]}, plain, 401, "api_key unknown"),
                    ("other host signed", {"signed_host": "localhost:%d" % s.port}, plain, 401,
                     "signature mismatch"),
                    ("headers pair without digest", {"headers_pair": "host date request-line"},
                     plain, 401, "headers not"),
                    ("other application", {"app_id": "a7d3e1f6"}, plain, 400,
                     "common.app_id unknown"),
                ]
                for name, extra, tamper, status_expected, message in cases:
                    with self.subTest(name):
                        body, headers = tamper(*ots_request(host, "hi", "en", **extra))
                        status, reply = post(s, "/v2/ots", body, headers)
                        self.assertEqual(status, status_expected, reply)
                        self.assertIn(message, reply["message"])
                        if status == 401:
                            self.assertEqual(reply["code"], 401)
                records = s.records()
                self.assertEqual([r["verdict"] for r in records], ["ok"] * 3 + ["rejected"] * 10)
                self.assertEqual(records[0]["text"], "你好")
                self.assertEqual(records[3]["failures"], ["digest mismatch"])
                self.assertEqual(records[0]["headers"]["Host"], host)

    def test_dates_judged_against_a_fixed_clock(self):
        # Sun, 06 Dec 2026 02:57:15 GMT: the date a client on a manual clock would sign.
        with vendor("--now", "1796525835") as s:
            for date, status_expected in (("Sun, 06 Dec 2026 02:57:15 GMT", 200),
                                          ("Sun, 06 Dec 2026 03:02:15 GMT", 200),
                                          ("Sun, 06 Dec 2026 03:02:16 GMT", 401),
                                          ("Sun,06 Dec 2026 02:57:15 GMT", 401),
                                          ("Sun, 6 Dec 2026 02:57:15 GMT", 401),
                                          ("Sun, 06 Dec 2026 02:57:15 UTC", 401)):
                with self.subTest(date=date):
                    status, _ = post(s, "/v2/ots", *ots_request(s.address, date=date))
                    self.assertEqual(status, status_expected)
            status, _ = post(s, "/v2/aiui", b"hi", aiui_request("text", cur_time="1796525835"))
            self.assertEqual(status, 200)

    def test_certificate_is_trusted_only_through_its_ca(self):
        with vendor() as s:
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(host=host):
                    body, headers = ots_request("%s:%d" % (host, s.port), "hi")
                    self.assertEqual(post(s, "/v2/ots", body, headers, host=host)[0], 200)
            strict = http.client.HTTPSConnection("127.0.0.1", s.port, timeout=10,
                                                 context=ssl.create_default_context())
            with self.assertRaises(ssl.SSLCertVerificationError):
                strict.request("POST", "/v2/ots", b"{}")
            strict.close()
            self.assertEqual(post(s, "/v2/tts", b"{}", {"Host": s.address})[0], 404)

    def test_fault_modes(self):
        for mode, status_expected, check in (
                ("error-code", 200, lambda r: self.assertEqual(r["code"], 10010)),
                ("http-error", 500, None),
                ("not-json", 200, lambda r: self.assertIsInstance(r, bytes))):
            with self.subTest(mode=mode), vendor("--mode", mode) as s:
                status, reply = post(s, "/v2/ots", *ots_request(s.address))
                self.assertEqual(status, status_expected)
                if check:
                    check(reply)
                # The request is still checked and its verdict recorded.
                self.assertEqual(s.records()[0]["verdict"], "ok")


class AssistantTest(unittest.TestCase):
    def test_answers_follow_the_script_and_checks_refuse_faults(self):
        answers = [[{"sub": "iat", "text": "今天天气"}],
                   [{"sub": "nlp", "intent": {"rc": 0, "service": "weather", "text": "天气"},
                     "auth_id": "given", "result_id": "7"}]]
        with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as script:
            json.dump({"aiui": answers}, script, ensure_ascii=False)
            script.flush()
            with vendor("--script", script.name) as s:
                got = []
                for _ in range(3):
                    status, reply = post(s, "/v2/aiui", b"\x01\x02" * 800, aiui_request())
                    self.assertEqual((status, reply["code"], reply["desc"]),
                                     (200, "0", "success"), reply)
                    got.append(reply["data"])
                auth_id = "0123456789abcdefabcdefghijklmn00"
                self.assertEqual(got[0], [{"sub": "iat", "text": "今天天气", "auth_id": auth_id,
                                           "result_id": "1"}])
                self.assertEqual(got[1], answers[1])
                self.assertEqual(got[2], answers[1])

        with vendor() as s:
            status, reply = post(s, "/v2/aiui", "打开计算器".encode(), aiui_request("text"))
            self.assertEqual(status, 200, reply)
            self.assertEqual([item["sub"] for item in reply["data"]], ["iat", "nlp"])
            self.assertEqual(reply["data"][1]["intent"]["service"], "app")
            self.assertEqual(s.records()[0]["text"], "打开计算器")

            fresh = aiui_request()
            stale_time = str(int(time.time()) - 400)
            cases = [
                ("checksum of another time", dict(fresh, **{"X-CurTime": str(
                    int(fresh["X-CurTime"]) + 1)}), 401, "checksum mismatch"),
                ("wrong key", aiui_request(key=AIUI_KEY[::-1]), 401, "checksum mismatch"),
                ("stale time", aiui_request(cur_time=stale_time), 401, "X-CurTime out of range"),
                ("other application", aiui_request(app_id="x"), 401, "X-Appid unknown"),
                ("audio without aue", aiui_request(param={
                    "scene": "main", "auth_id": "a", "data_type": "audio",
                    "sample_rate": "16000"}), 400, 'aue not "raw"'),
                ("text with a sample rate", aiui_request(param={
                    "scene": "main", "auth_id": "a", "data_type": "text",
                    "sample_rate": "16000"}), 400, "sample_rate sent"),
            ]
            for name, headers, status_expected, message in cases:
                with self.subTest(name):
                    status, reply = post(s, "/v2/aiui", b"\x00" * 32, headers)
                    self.assertEqual(status, status_expected, reply)
                    self.assertIn(message, reply.get("message", reply.get("desc")))


class FileTranscriptionTest(unittest.TestCase):
    def test_five_steps(self):
        def step(s, name, fields, form=False):
            if form:
                body = urllib.parse.urlencode(fields).encode()
                content_type = "application/x-www-form-urlencoded"
            else:
                body, content_type = json.dumps(fields).encode(), "application/json"
            return post(s, "/api/" + name, body, {"Host": s.address,
                                                  "Content-Type": content_type})

        with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as script:
            json.dump({"lfasr": "一段转写"}, script, ensure_ascii=False)
            script.flush()
            with vendor("--script", script.name) as s:
                for form in (False, True):
                    with self.subTest(form=form):
                        ts = str(int(time.time()))
                        status, reply = step(s, "prepare", {
                            "app_id": APP_ID, "signa": signa(ts), "ts": ts, "file_len": "320000",
                            "file_name": "take.wav", "slice_num": 1}, form)
                        self.assertEqual((status, reply["code"], reply["desc"]),
                                         (200, 0, "success"), reply)
                        task = reply["data"]
                        task_fields = {"app_id": APP_ID, "task_id": task}
                        status, reply = step(s, "getProgress", task_fields, form)
                        self.assertEqual(json.loads(reply["data"])["status"], 1)
                        for name, extra in (("upload", {"slice_id": "aaaaaaaaaa",
                                                        "content": b64(b"\0" * 30)}),
                                            ("merge", {"signa": signa(ts), "ts": ts})):
                            status, reply = step(s, name, dict(task_fields, **extra), form)
                            self.assertEqual((status, reply["code"]), (200, 0), reply)
                        status, reply = step(s, "getProgress", task_fields, form)
                        self.assertEqual(json.loads(reply["data"])["status"], 9)
                        status, reply = step(s, "getResult", task_fields, form)
                        self.assertEqual((status, reply["data"]), (200, "一段转写"))

                ts = str(int(time.time()))
                for name, fields, status_expected, message in (
                        ("wrong secret", {"app_id": APP_ID, "ts": ts,
                                          "signa": signa(ts, FILE_SECRET[::-1]),
                                          "file_len": "1", "file_name": "a", "slice_num": 1},
                         401, "signa mismatch"),
                        ("stale ts", {"app_id": APP_ID, "ts": str(int(ts) - 400),
                                      "signa": signa(str(int(ts) - 400)), "file_len": "1",
                                      "file_name": "a", "slice_num": 1}, 401, "ts out of range"),
                        ("unsigned", {"app_id": APP_ID, "file_len": "1", "file_name": "a",
                                      "slice_num": 1}, 401, "signa missing")):
                    with self.subTest(name):
                        status, reply = step(s, "prepare", fields)
                        self.assertEqual(status, status_expected, reply)
                        self.assertIn(message, reply["message"])
                status, reply = step(s, "merge", {"app_id": APP_ID, "task_id": "nope"})
                self.assertEqual(status, 400)
                self.assertIn("task_id unknown", reply["desc"])
                uploads = [r for r in s.records() if r["path"] == "/api/upload"]
                self.assertEqual(uploads[0]["body"]["content"], "<40 characters>")


if __name__ == "__main__":
    unittest.main()
