"""Starts a stand-in service as its own process and reads where it listens."""

import json
import os
import select
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

STANDIN_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Standin:
    """A running stand-in: `with Standin("version.py", "--mode", "no-ver") as s: s.url(...)`."""

    def __init__(self, script, *args, record=None):
        self.script = script
        self.args = list(args)
        self.tmp = tempfile.TemporaryDirectory(prefix="standin-test-")
        self.record = None
        if record == "file":
            self.record = os.path.join(self.tmp.name, "record.jsonl")
        elif record == "dir":
            self.record = os.path.join(self.tmp.name, "record")
        if self.record:
            self.args += ["--record", self.record]

    def __enter__(self):
        self.stderr = open(os.path.join(self.tmp.name, "stderr.log"), "w+")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(STANDIN_DIR, self.script), "--port", "0"] + self.args,
            stdout=subprocess.PIPE, stderr=self.stderr)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("listening 127.0.0.1:"):
            self.__exit__(None, None, None)
            raise AssertionError("%s did not start: %r\n%s" % (self.script, line, self.log()))
        self.address = line.split()[1]
        self.port = int(self.address.rsplit(":", 1)[1])
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.stderr.close()
        self.tmp.cleanup()

    def log(self):
        self.stderr.flush()
        with open(self.stderr.name) as f:
            return f.read()

    def url(self, path):
        return "http://%s%s" % (self.address, path)

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body bytes) of one HTTP request; error statuses are returned too."""
        req = urllib.request.Request(self.url(path), data=body, method=method,
                                     headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=10) as resp:
                return resp.status, resp.headers, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def records(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def summary(self):
        with open(os.path.join(self.record, "summary.json"), encoding="utf-8") as f:
            return json.load(f)

    def wait_summary(self, predicate, timeout=5.0):
        """Polls summary.json until predicate(summary) holds; returns the summary."""
        deadline = time.monotonic() + timeout
        while True:
            summary = self.summary()
            if predicate(summary):
                return summary
            if time.monotonic() > deadline:
                raise AssertionError("summary never matched: %s" % json.dumps(summary, indent=1))
            time.sleep(0.02)
