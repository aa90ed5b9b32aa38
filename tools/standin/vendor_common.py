"""Pieces shared by the speech vendor's stand-ins: keys, signatures, dates, scripts.

Every signature here is recomputed from the request as received; nothing is taken on trust from
the client. Secrets are only ever used as HMAC keys: they are never logged or recorded.
"""

import base64
import binascii
import calendar
import hashlib
import hmac
import json
import os
import re
import time
import uuid

from standin_common import CertDir, ensure_certificates, server_context  # noqa: F401

DEFAULT_APP_ID = "a7d3e1f5"
DEFAULT_API_KEY = "8e2b5d90c4a71f6e03b9d2c85a17e4f0"
DEFAULT_API_SECRET = "4c1e9a07b2d85f3360ea9d1bc47f2a58"
DEFAULT_AIUI_KEY = "2d7f0b93e65a1c48b9e04f7a3c8d156e"
DEFAULT_FILE_SECRET = "f03a6c2e91b7d4585e1c0ba9d6e2734b"
DEFAULT_SKEW = 300

WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DATE_PATTERN = re.compile(r"(%s), ([0-9]{2}) (%s) ([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT"
                          % ("|".join(WEEKDAYS), "|".join(MONTHS)))
PAIR_PATTERN = re.compile(r'([a-z_]+)="([^"]*)"')

# ---------------------------------------------------------------- options

def add_vendor_options(parser):
    """Keys, clock tolerance, script and certificate options shared by both programs."""
    parser.add_argument("--app-id", default=DEFAULT_APP_ID, help="application id (%(default)s)")
    parser.add_argument("--api-key", default=DEFAULT_API_KEY, help="API key of the signatures")
    parser.add_argument("--api-secret", default=DEFAULT_API_SECRET,
                        help="API secret of the HMAC-SHA256 signatures")
    parser.add_argument("--aiui-key", default=DEFAULT_AIUI_KEY,
                        help="key of the assistant's MD5 checksum")
    parser.add_argument("--file-secret", default=DEFAULT_FILE_SECRET,
                        help="secret of the file-transcription signa")
    parser.add_argument("--skew", type=int, default=DEFAULT_SKEW,
                        help="seconds a signed date or timestamp may differ from this clock "
                             "(default: %(default)s)")
    parser.add_argument("--now", type=int, metavar="SECONDS",
                        help="judge dates and timestamps against this fixed Unix time instead of "
                             "the clock (for clients on a manual clock)")
    parser.add_argument("--script", metavar="FILE",
                        help='JSON object with optional sections "ots" (text to translation), '
                             '"aiui" (list of answers, each a list of items), "iat" (list of '
                             'results) and "lfasr" (transcript text)')
    parser.add_argument("--cert-dir", metavar="DIR",
                        help="directory of ca.pem, ca.key, server.pem, server.key; made there when "
                             "missing (default: a temporary directory removed at exit)")
    parser.add_argument("--record", metavar="FILE",
                        help="append one JSON line per request (or per frame)")


def load_script(path):
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        script = json.load(f)
    if not isinstance(script, dict):
        raise SystemExit("--script: a JSON object expected")
    if not isinstance(script.get("ots", {}), dict):
        raise SystemExit('--script: "ots" must be an object of text to translation')
    for name in ("aiui", "iat"):
        if not isinstance(script.get(name, []), list):
            raise SystemExit('--script: "%s" must be a list' % name)
    if not all(isinstance(answer, list) for answer in script.get("aiui", [])):
        raise SystemExit('--script: every "aiui" answer must be a list of items')
    if not isinstance(script.get("lfasr", ""), str):
        raise SystemExit('--script: "lfasr" must be a text')
    return script


def new_sid(prefix):
    return prefix + uuid.uuid4().hex[:20]


# ---------------------------------------------------------------- digests and signatures

def b64(data):
    return base64.b64encode(data).decode("ascii")


def md5_hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def body_digest(body):
    """The Digest header of a body: "SHA-256=" and the Base64 of its SHA-256."""
    return "SHA-256=" + b64(hashlib.sha256(body).digest())


def hmac_sha256_b64(secret, text):
    return b64(hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).digest())


def ots_signing_text(host, date, request_line, digest):
    return "host: %s\ndate: %s\n%s\ndigest: %s" % (host, date, request_line, digest)


def iat_signing_text(host, date, request_line="GET /v2/iat HTTP/1.1"):
    return "host: %s\ndate: %s\n%s" % (host, date, request_line)


def aiui_checksum(aiui_key, cur_time, param):
    return md5_hex(aiui_key + cur_time + param)


def lfasr_signa(file_secret, app_id, ts):
    """Base64 of HMAC-SHA1 under the secret of the lower-case hex MD5 of app id and timestamp."""
    message = md5_hex(app_id + ts).encode("utf-8")
    return b64(hmac.new(file_secret.encode("utf-8"), message, hashlib.sha1).digest())


def authorization_value(api_key, headers, signature):
    return 'api_key="%s", algorithm="hmac-sha256", headers="%s", signature="%s"' % (
        api_key, headers, signature)


def check_authorization(value, api_key, headers, expected_signature):
    """Failures of an Authorization text: four name="value" pairs in their order, then values."""
    if value is None:
        return ["authorization missing"]
    pairs = PAIR_PATTERN.findall(value)
    names = [name for name, _ in pairs]
    rebuilt = ", ".join('%s="%s"' % pair for pair in pairs)
    if rebuilt != value or names != ["api_key", "algorithm", "headers", "signature"]:
        return ["authorization malformed"]
    fields = dict(pairs)
    failures = []
    if fields["api_key"] != api_key:
        failures.append("api_key unknown")
    if fields["algorithm"] != "hmac-sha256":
        failures.append("algorithm not hmac-sha256")
    if fields["headers"] != headers:
        failures.append('headers not "%s"' % headers)
    if not failures and not hmac.compare_digest(fields["signature"], expected_signature):
        failures.append("signature mismatch")
    return failures


def decode_strict_base64(text):
    """Bytes of a padded standard Base64 text without whitespace, or None."""
    if not isinstance(text, str) or not re.fullmatch(r"[A-Za-z0-9+/]*={0,2}", text) \
            or len(text) % 4:
        return None
    try:
        data = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None
    return data if b64(data) == text else None


# ---------------------------------------------------------------- dates and times

def http_date(seconds):
    """The IMF-fixdate text of a Unix time: "Sun, 06 Dec 2026 02:57:15 GMT"."""
    t = time.gmtime(int(seconds))
    return "%s, %02d %s %04d %02d:%02d:%02d GMT" % (
        WEEKDAYS[t.tm_wday], t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year,
        t.tm_hour, t.tm_min, t.tm_sec)


def parse_http_date(text):
    """Unix time of an IMF-fixdate text, or None when the text is not exactly one."""
    match = DATE_PATTERN.fullmatch(text or "")
    if not match:
        return None
    weekday, day, month, year, hour, minute, second = match.groups()
    try:
        t = time.strptime("%s %s %s %s %s %s" % (year, MONTHS.index(month) + 1, day, hour,
                                                  minute, second), "%Y %m %d %H %M %S")
    except ValueError:
        return None
    if WEEKDAYS[t.tm_wday] != weekday:
        return None
    return calendar.timegm(t)


def check_date(text, skew, now=None):
    """Failures of a signed Date text: its form and its distance from this clock."""
    if text is None:
        return ["date missing"]
    seconds = parse_http_date(text)
    if seconds is None:
        return ["bad date format"]
    if abs(seconds - (time.time() if now is None else now)) > skew:
        return ["date out of range"]
    return []


def check_unix_seconds(text, name, skew, now=None):
    """Failures of a decimal Unix-seconds text (X-CurTime, ts)."""
    if text is None:
        return ["%s missing" % name]
    if not isinstance(text, str) or not re.fullmatch(r"[0-9]{1,12}", text):
        return ["bad %s format" % name]
    if abs(int(text) - (time.time() if now is None else now)) > skew:
        return ["%s out of range" % name]
    return []
