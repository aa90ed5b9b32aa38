"""The translation stand-in: every check of a request, driven over HTTP as the application would."""

import copy
import hashlib
import json
import os
import tempfile
import unittest

from standin_testing import Standin

APP_KEY = "gxxlcurf_zcc_Fiwf"
SECRET = "4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f"
JSON_TYPE = "application/json;charset=utf-8"


def signed_request(content="hello", source=3, target=1, salt="1700000000123"):
    sign = hashlib.md5((APP_KEY + content + salt + str(source) + str(target) + SECRET)
                       .encode("utf-8")).hexdigest()
    return {"body": {"salt": salt, "sign": sign, "appKey": APP_KEY, "content": content,
                     "sourceTid": source, "targetTid": target},
            "sysVer": "1.0.0", "sys": "osx", "ver": "1.0"}


def post(s, request, content_type=JSON_TYPE, raw=None):
    body = raw if raw is not None else json.dumps(request, ensure_ascii=False).encode("utf-8")
    status, headers, reply = s.request("POST", "/apitranslat", body,
                                       {"Content-Type": content_type, "Accept": "application/json"})
    return status, headers, reply


class TranslationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.phrases = os.path.join(cls.tmp.name, "phrases.json")
        with open(cls.phrases, "w", encoding="utf-8") as f:
            json.dump({"你好世界": "hello world"}, f, ensure_ascii=False)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_signed_requests_are_translated_and_recorded(self):
        with Standin("translation.py", "--phrases", self.phrases, record="file") as s:
            for request, translated in ((signed_request("hello", 3, 1), "[1] hello"),
                                        (signed_request("你好世界", 1, 2), "hello world")):
                with self.subTest(content=request["body"]["content"]):
                    status, headers, body = post(s, request)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers.get_content_type(), "application/json")
                    self.assertEqual(json.loads(body), {"code": 8000, "msg": "success",
                                                        "body": {"translatedText": translated}})
            records = s.records()
            self.assertEqual([r["verdict"] for r in records], ["ok", "ok"])
            self.assertEqual(records[1]["body"]["body"]["content"], "你好世界")
            self.assertEqual(records[0]["accept"], "application/json")
            self.assertEqual(s.request("GET", "/apitranslat")[0], 404)
            self.assertEqual(post(s, signed_request())[0], 200)

    def test_each_check_rejects_its_fault(self):
        def change(path, value):
            def apply(request):
                target = request
                for key in path[:-1]:
                    target = target[key]
                if value is DELETE:
                    del target[path[-1]]
                else:
                    target[path[-1]] = value
            return apply

        DELETE = object()
        good = signed_request()
        other_sign = signed_request(salt="1700000000124")["body"]["sign"]
        cases = [
            ("wrong sign", change(("body", "sign"), other_sign), "sign does not match"),
            ("upper-case sign", change(("body", "sign"), good["body"]["sign"].upper()),
             "sign is not 32 lower-case hex"),
            ("salt of 12 digits", change(("body", "salt"), "170000000012"), "salt"),
            ("salt as a number", change(("body", "salt"), 1700000000123), "salt"),
            ("source id as text", change(("body", "sourceTid"), "3"), "sourceTid"),
            ("target id as boolean", change(("body", "targetTid"), True), "targetTid"),
            ("glossary sent", change(("body", "glossary"), ""), "glossary"),
            ("other application key", change(("body", "appKey"), "gxxlcurf_zcc_Fiwg"), "appKey"),
            ("content as a number", change(("body", "content"), 5), "content"),
            ("content missing", change(("body", "content"), DELETE), "content missing"),
            ("sysVer missing", change(("sysVer",), DELETE), "sysVer missing"),
            ("sys as a number", change(("sys",), 1), "sys is not a string"),
            ("body missing", change(("body",), DELETE), "body missing"),
            ("unknown key", change(("extra",), 1), "unexpected top-level key"),
        ]
        with Standin("translation.py", record="file") as s:
            for name, mutate, message in cases:
                with self.subTest(name):
                    request = copy.deepcopy(good)
                    mutate(request)
                    status, _, body = post(s, request)
                    reply = json.loads(body)
                    self.assertEqual((status, reply["code"]), (200, 8001))
                    self.assertIn(message, reply["msg"])
                    self.assertEqual(reply["body"], {"translatedText": ""})
            for name, content_type, raw, message in (
                    ("form content type", "application/x-www-form-urlencoded", None,
                     "Content-Type"),
                    ("not JSON", JSON_TYPE, b"{", "not JSON"),
                    ("not UTF-8", JSON_TYPE, b'{"a":"\xff"}', "UTF-8"),
                    ("array", JSON_TYPE, b"[]", "not a JSON object")):
                with self.subTest(name):
                    status, _, body = post(s, good, content_type, raw)
                    reply = json.loads(body)
                    self.assertEqual(reply["code"], 8001)
                    self.assertIn(message, reply["msg"])
            self.assertTrue(all(r["verdict"] == "rejected" for r in s.records()))

    def test_fault_modes(self):
        with Standin("translation.py", "--mode", "error", record="file") as s:
            status, _, body = post(s, signed_request())
            self.assertEqual((status, json.loads(body)),
                             (200, {"code": 8005, "msg": "service error",
                                    "body": {"translatedText": ""}}))
            # The request is still checked and its verdict recorded.
            self.assertEqual(s.records()[0]["verdict"], "ok")
        with Standin("translation.py", "--mode", "http-error") as s:
            self.assertEqual(post(s, signed_request())[0], 500)
        with Standin("translation.py", "--mode", "not-json") as s:
            status, headers, body = post(s, signed_request())
            self.assertEqual((status, headers.get_content_type()), (200, "text/html"))
            self.assertRaises(ValueError, json.loads, body)


if __name__ == "__main__":
    unittest.main()
