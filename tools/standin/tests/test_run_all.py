"""run_all.py starts every stand-in, wires the address service to the speech service, and stops
them all on SIGTERM; with --speech-tls the speech service speaks wss under a CA made at start."""

import asyncio
import json
import os
import plistlib
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request

import websockets

from standin_testing import STANDIN_DIR
from test_speech_ws import auth_frame


class RunAllTest(unittest.TestCase):
    def test_starts_wires_and_stops_every_service(self):
        with tempfile.TemporaryDirectory() as tmp:
            env_file = os.path.join(tmp, "standins.env")
            process = subprocess.Popen(
                [sys.executable, os.path.join(STANDIN_DIR, "run_all.py"), "--env", env_file],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            # A start that hangs is ended, so the reads below see the end of the output.
            watchdog = threading.Timer(10, process.kill)
            watchdog.start()
            try:
                where = {}
                while len(where) < 4:
                    line = process.stdout.readline()
                    self.assertTrue(line, "run_all.py printed %r before it stopped" % where)
                    name, address = line.split()
                    where[name] = address
                self.assertEqual(sorted(where), ["address", "speech", "translation", "version"])
                with urllib.request.urlopen("http://%s/websocket" % where["address"],
                                            timeout=5) as resp:
                    self.assertEqual(resp.read().decode(), where["speech"])
                with open(env_file, encoding="utf-8") as f:
                    env = dict(line.rstrip("\n").split("=", 1) for line in f)
                self.assertEqual(env["NORVO_TRANSLATION_URL"],
                                 "http://%s/apitranslat" % where["translation"])
                self.assertEqual(env["NORVO_SPEECH_WS_ADDRESS"], where["speech"])
            finally:
                watchdog.cancel()
                process.terminate()
                self.assertEqual(process.wait(timeout=10), 0)
                process.stdout.close()

    def test_speech_over_wss_is_trusted_only_through_the_ca_it_names(self):
        with tempfile.TemporaryDirectory() as tmp:
            settings = os.path.join(tmp, "settings.plist")
            process = subprocess.Popen(
                [sys.executable, os.path.join(STANDIN_DIR, "run_all.py"), "--speech-tls",
                 "--cert-dir", os.path.join(tmp, "certs"), "--settings", settings],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            watchdog = threading.Timer(30, process.kill)
            watchdog.start()
            try:
                where = {}
                while len(where) < 5:
                    line = process.stdout.readline()
                    self.assertTrue(line, "run_all.py printed %r before it stopped" % where)
                    name, value = line.split()
                    where[name] = value
                self.assertEqual(where["ca"], os.path.join(tmp, "certs", "ca.pem"))
                with open(settings, "rb") as f:
                    values = plistlib.load(f)
                self.assertEqual(values["NorvoSpeechWebSocketScheme"], "wss")
                self.assertEqual(values["HLHttpExtraCAFile"], where["ca"])

                async def authenticate(context):
                    async with websockets.connect("wss://%s/" % where["speech"], ssl=context) as ws:
                        await ws.send(json.dumps(auth_frame()))
                        return json.loads(await ws.recv())

                trusting = ssl.create_default_context(cafile=where["ca"])
                reply = asyncio.run(authenticate(trusting))
                self.assertEqual(json.loads(reply["body"]["content"])["code"], 8000)
                with self.assertRaises(ssl.SSLCertVerificationError):
                    asyncio.run(authenticate(ssl.create_default_context()))
            finally:
                watchdog.cancel()
                process.terminate()
                self.assertEqual(process.wait(timeout=10), 0)
                process.stdout.close()


if __name__ == "__main__":
    unittest.main()
