#!/usr/bin/python3
"""Stand-in of the maker's text-translation service.

POST /apitranslat with a JSON request. Each field of the request and its signature are checked;
a valid request answers {"code":8000,"msg":"success","body":{"translatedText":...}}, a request
that fails a check answers HTTP 200 with code 8001 and the failed checks in "msg".
Every other method or path answers 404.
"""

import hashlib
import json
import re
import urllib.parse

import standin_common as common

MODES = ["normal", "error", "http-error", "not-json"]
DEFAULT_APP_KEY = "gxxlcurf_zcc_Fiwf"
DEFAULT_SECRET = "4d56a3e60bd53f9f8a03c3c7b60c69b8b2e4958ce9b66b34db8194b3a3e19b9f"

TOP_KEYS = {"body", "sysVer", "sys", "ver"}
BODY_KEYS = {"salt", "sign", "appKey", "content", "sourceTid", "targetTid"}


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _reject_constant(name):
    raise ValueError("not JSON: " + name)


def parse_json(raw):
    """Strict JSON over UTF-8: returns (value, None) or (None, failure text)."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return None, "body is not valid UTF-8"
    try:
        return json.loads(text, parse_constant=_reject_constant), None
    except ValueError as e:
        return None, "body is not JSON (%s)" % e


def check_content_type(value):
    if value is None:
        return ["Content-Type header missing"]
    parts = [p.strip() for p in value.split(";")]
    if parts[0].lower() != "application/json":
        return ["Content-Type is %r, not application/json" % value]
    for param in parts[1:]:
        name, _, val = param.partition("=")
        if name.strip().lower() == "charset" and val.strip().strip('"').lower() not in ("utf-8", "utf8"):
            return ["Content-Type charset is %r, not utf-8" % val]
    return []


def check_request(request, app_key, secret):
    """Returns the list of failed checks of a parsed request (empty when valid)."""
    failures = []
    if not isinstance(request, dict):
        return ["request is not a JSON object"]
    for key in sorted(set(request) - TOP_KEYS):
        failures.append("unexpected top-level key %r" % key)
    for key in ("sysVer", "sys", "ver"):
        if key not in request:
            failures.append("%s missing" % key)
        elif not isinstance(request[key], str):
            failures.append("%s is not a string" % key)
    body = request.get("body")
    if body is None:
        failures.append("body missing")
        return failures
    if not isinstance(body, dict):
        failures.append("body is not an object")
        return failures
    if "glossary" in body:
        failures.append("body.glossary must not be sent")
    for key in sorted(set(body) - BODY_KEYS - {"glossary"}):
        failures.append("unexpected key body.%s" % key)
    for key in ("salt", "sign", "appKey", "content", "sourceTid", "targetTid"):
        if key not in body:
            failures.append("body.%s missing" % key)
    salt, sign = body.get("salt"), body.get("sign")
    app, content = body.get("appKey"), body.get("content")
    source, target = body.get("sourceTid"), body.get("targetTid")
    if "salt" in body and not (isinstance(salt, str) and re.fullmatch(r"[0-9]{13}", salt)):
        failures.append("body.salt is not a string of 13 digits")
    if "sign" in body and not (isinstance(sign, str) and re.fullmatch(r"[0-9a-f]{32}", sign)):
        failures.append("body.sign is not 32 lower-case hex digits")
    if "appKey" in body and app != app_key:
        failures.append("body.appKey is not the application key")
    if "content" in body and not isinstance(content, str):
        failures.append("body.content is not a string")
    for key, value in (("sourceTid", source), ("targetTid", target)):
        if key in body and not is_int(value):
            failures.append("body.%s is not a JSON integer" % key)
    if (not failures and isinstance(sign, str)):
        text = app_key + content + salt + str(source) + str(target) + secret
        expected = hashlib.md5(text.encode("utf-8")).hexdigest()
        if sign != expected:
            failures.append("body.sign does not match the signature")
    return failures


def load_phrases(path):
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        phrases = json.load(f)
    if not isinstance(phrases, dict) or not all(isinstance(v, str) for v in phrases.values()):
        raise SystemExit("--phrases: a JSON object of text to translation expected")
    return phrases


def main():
    parser = common.make_parser(__doc__.strip().splitlines()[0], MODES)
    parser.add_argument("--app-key", default=DEFAULT_APP_KEY, help="expected body.appKey")
    parser.add_argument("--secret", default=DEFAULT_SECRET, help="signing secret")
    parser.add_argument("--phrases", metavar="FILE",
                        help='JSON object {"text": "translation"}; other texts translate to '
                             '"[<targetTid>] <content>"')
    parser.add_argument("--record", metavar="FILE",
                        help="append one JSON line per request: method, path, headers, body, "
                             "verdict, failures, status, reply")
    args = parser.parse_args()
    log = common.setup_logging("translation", args.verbose)
    record = common.JsonLines(args.record)
    phrases = load_phrases(args.phrases)

    def translate(content, target):
        if content in phrases:
            return phrases[content]
        return "[%d] %s" % (target, content)

    class TranslationHandler(common.Handler):
        def handle_any(self):
            raw = self.read_body()
            entry = {"method": self.command, "path": self.path,
                     "content_type": self.headers.get("Content-Type"),
                     "accept": self.headers.get("Accept"), "mode": args.mode}
            status, reply, content_type = self.answer(raw, entry)
            entry["status"] = status
            # Recorded before the answer goes out, so a client that got it finds the record.
            record.write(entry)
            log.info("%s %s -> %d %s", self.command, self.path, status,
                     entry.get("verdict", ""))
            if isinstance(reply, dict):
                reply = json.dumps(reply, ensure_ascii=False)
            self.reply(status, reply, content_type)

        def answer(self, raw, entry):
            text = "text/plain; charset=utf-8"
            if self.command != "POST" or urllib.parse.urlsplit(self.path).path != "/apitranslat":
                entry["body"] = raw.decode("utf-8", "replace")
                return 404, "not found\n", text
            request, failure = parse_json(raw)
            failures = check_content_type(self.headers.get("Content-Type"))
            failures += [failure] if failure else check_request(request, args.app_key, args.secret)
            entry["body"] = request if failure is None else raw.decode("utf-8", "replace")
            entry["verdict"] = "ok" if not failures else "rejected"
            entry["failures"] = failures
            if failures:
                log.warning("request rejected: %s", "; ".join(failures))
            if args.mode == "http-error":
                return 500, "internal server error\n", text
            if args.mode == "not-json":
                garbage = "<html><body><h1>502 Bad Gateway</h1></body>"
                entry["reply"] = garbage
                return 200, garbage, "text/html"
            if args.mode == "error":
                reply = {"code": 8005, "msg": "service error", "body": {"translatedText": ""}}
            elif failures:
                reply = {"code": 8001, "msg": "; ".join(failures), "body": {"translatedText": ""}}
            else:
                translated = translate(request["body"]["content"], request["body"]["targetTid"])
                reply = {"code": 8000, "msg": "success", "body": {"translatedText": translated}}
            entry["reply"] = reply
            return 200, reply, "application/json; charset=utf-8"

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    common.serve_http(TranslationHandler, args.port, log)


if __name__ == "__main__":
    main()
