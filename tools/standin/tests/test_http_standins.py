"""The speech-address and product-update stand-ins, driven over HTTP as the application would."""

import http.client
import json
import os
import socket
import ssl
import tempfile
import time
import unittest

from standin_testing import Standin

VERSION_PATH = "/api/admin/product/Product/get_product_update?fr_id=9"


class SpeechAddressTest(unittest.TestCase):
    ADDRESSES = "127.0.0.1:9001, 127.0.0.1:9002"

    def test_normal_answers_the_list_and_records_requests(self):
        with Standin("speech_address.py", "--addresses", self.ADDRESSES, record="file") as s:
            status, headers, body = s.request("GET", "/websocket")
            self.assertEqual(status, 200)
            self.assertEqual(headers.get_content_type(), "text/plain")
            self.assertEqual(body, self.ADDRESSES.encode())
            # Only GET /websocket is the endpoint.
            self.assertEqual(s.request("GET", "/websockets")[0], 404)
            self.assertEqual(s.request("POST", "/websocket", b"")[0], 404)
            self.assertEqual([(r["method"], r["path"], r["status"]) for r in s.records()],
                             [("GET", "/websocket", 200), ("GET", "/websockets", 404),
                              ("POST", "/websocket", 404)])

    def test_fault_modes(self):
        for mode, status, check in (
                ("http-error", 500, None),
                ("empty", 200, lambda body: self.assertEqual(body, b"")),
                ("bad-utf8", 200, lambda body: self.assertRaises(UnicodeDecodeError,
                                                                 body.decode, "utf-8"))):
            with self.subTest(mode=mode), \
                    Standin("speech_address.py", "--addresses", self.ADDRESSES,
                            "--mode", mode) as s:
                got_status, _, body = s.request("GET", "/websocket")
                self.assertEqual(got_status, status)
                if check:
                    check(body)

    def test_slow_mode_holds_the_answer(self):
        with Standin("speech_address.py", "--addresses", self.ADDRESSES, "--mode", "slow",
                     "--delay", "0.4") as s:
            start = time.monotonic()
            status, _, body = s.request("GET", "/websocket")
            self.assertGreaterEqual(time.monotonic() - start, 0.4)
            self.assertEqual((status, body), (200, self.ADDRESSES.encode()))


class VersionTest(unittest.TestCase):
    def test_normal_answers_only_the_update_request(self):
        with Standin("version.py", "--version", "1.1") as s:
            status, headers, body = s.request("POST", VERSION_PATH, b"")
            self.assertEqual(status, 200)
            self.assertEqual(headers.get_content_type(), "application/json")
            self.assertEqual(json.loads(body),
                             {"code": 0, "msg": "success", "data": {"ver": "1.1"}})
            for method, path in (("GET", VERSION_PATH),
                                 ("POST", "/api/admin/product/Product/get_product_update"),
                                 ("POST", "/api/admin/product/Product/get_product_update?fr_id=8"),
                                 ("POST", VERSION_PATH + "&x=1"),
                                 ("POST", "/get_product_update?fr_id=9")):
                with self.subTest(method=method, path=path):
                    self.assertEqual(s.request(method, path, b"" if method == "POST" else None)[0],
                                     404)

    def test_fault_modes(self):
        with Standin("version.py", "--mode", "no-ver") as s:
            status, _, body = s.request("POST", VERSION_PATH, b"")
            self.assertEqual(status, 200)
            self.assertNotIn("ver", json.loads(body)["data"])
        with Standin("version.py", "--mode", "http-error") as s:
            self.assertEqual(s.request("POST", VERSION_PATH, b"")[0], 500)


class WebPagesTest(unittest.TestCase):
    def test_serves_the_four_pages_and_nothing_else(self):
        with Standin("web_pages.py", record="file") as s:
            for page, marker in (("product.html", "Norvo 产品说明"), ("product_tw.html", "Norvo 產品說明"),
                                 ("product_eng.html", "Norvo product guide"),
                                 ("mac_permission_addition.html", "Norvo permissions")):
                with self.subTest(page=page):
                    status, headers, body = s.request("GET", "/" + page)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers.get_content_type(), "text/html")
                    self.assertIn("<title>%s</title>" % marker, body.decode("utf-8"))
            self.assertEqual(s.request("GET", "/favicon.ico")[0], 404)
            self.assertEqual(s.request("GET", "/../web_pages.py")[0], 404)
            self.assertEqual(s.request("POST", "/product.html", b"")[0], 404)
            self.assertEqual([(r["method"], r["path"], r["status"]) for r in s.records()][-3:],
                             [("GET", "/favicon.ico", 404), ("GET", "/../web_pages.py", 404),
                              ("POST", "/product.html", 404)])

    def test_tls_serves_a_client_that_trusts_its_authority(self):
        with tempfile.TemporaryDirectory() as certs, \
                Standin("web_pages.py", "--tls", "--cert-dir", certs, record="file") as s:
            host, port = s.address.split(":")
            # A client that never starts its handshake holds up no other.
            stalled = socket.create_connection((host, int(port)), timeout=10)
            try:
                # Without the authority the handshake fails and nothing is asked.
                with self.assertRaises(ssl.SSLCertVerificationError):
                    http.client.HTTPSConnection(host, int(port), timeout=10,
                                                context=ssl.create_default_context()).request(
                                                    "GET", "/product_eng.html")
                trusting = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
                for name in (host, "localhost"):
                    with self.subTest(host=name):
                        connection = http.client.HTTPSConnection(name, int(port), timeout=10,
                                                                 context=trusting)
                        connection.request("GET", "/product_eng.html")
                        response = connection.getresponse()
                        self.assertEqual(response.status, 200)
                        self.assertIn("<title>Norvo product guide</title>",
                                      response.read().decode("utf-8"))
                        connection.close()
            finally:
                stalled.close()
            self.assertEqual([r["path"] for r in s.records()], ["/product_eng.html"] * 2)


if __name__ == "__main__":
    unittest.main()
