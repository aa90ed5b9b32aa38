#!/usr/bin/python3
"""Stand-in of the speech vendor's HTTPS services: text translation, assistant, file transcription.

POST /v2/ots (text translation, HTTP-signature scheme: Date, SHA-256 Digest, HMAC-SHA256
Authorization), POST /v2/aiui (assistant: Base64 X-Param and MD5 X-CheckSum headers) and
POST /api/prepare, /api/upload, /api/merge, /api/getProgress, /api/getResult (file transcription,
HMAC-SHA1 signa). Every signature is recomputed from the request as received; a failed signature
or time check answers 401 with the failed checks named, a bad parameter 400, a valid request the
vendor's reply from the script. Every other method or path answers 404.
"""

import copy
import http.server
import json
import threading
import urllib.parse

import standin_common as common
import vendor_common as vc

MODES = ["normal", "error-code", "http-error", "not-json"]
LFASR_STEPS = ("prepare", "upload", "merge", "getProgress", "getResult")
RECORDED_HEADERS = ("Host", "Date", "Digest", "Authorization", "Content-Type", "X-Appid",
                    "X-CurTime", "X-Param", "X-CheckSum")
DEFAULT_TRANSCRIPT = "hello world."


def default_aiui_answer():
    return [
        {"sub": "iat", "text": "打开计算器"},
        {"sub": "nlp", "text": "打开计算器",
         "intent": {"rc": 0, "service": "app", "text": "计算器",
                    "answer": {"text": "已为您打开计算器"},
                    "semantic": [{"slots": [{"name": "name", "value": "计算器"}]}]}},
    ]


def parse_json(raw):
    try:
        return json.loads(raw.decode("utf-8")), None
    except UnicodeDecodeError:
        return None, "body not UTF-8"
    except ValueError:
        return None, "body not JSON"


def is_json_type(value):
    return (value or "").split(";")[0].strip().lower() == "application/json"


class Vendor:
    """State shared by the request threads: the script, the answer counter and the tasks."""

    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.script = vc.load_script(args.script)
        self.record = common.JsonLines(args.record)
        self.lock = threading.Lock()
        self.aiui_count = 0
        self.tasks = {}

    # ------------------------------------------------------------ /v2/ots

    def ots(self, handler, raw, entry):
        args = self.args
        host = handler.headers.get("Host")
        date = handler.headers.get("Date")
        digest = handler.headers.get("Digest")
        failures = [] if host else ["host missing"]
        failures += vc.check_date(date, args.skew, args.now)
        if digest is None:
            failures.append("digest missing")
        elif digest != vc.body_digest(raw):
            failures.append("digest mismatch")
        expected = vc.hmac_sha256_b64(
            args.api_secret, vc.ots_signing_text(host or "", date or "", handler.requestline,
                                                 digest or ""))
        failures += vc.check_authorization(handler.headers.get("Authorization"), args.api_key,
                                           "host date request-line digest", expected)
        request, failure = parse_json(raw)
        entry["body"] = request if failure is None else raw.decode("utf-8", "replace")
        if failures:
            return 401, {"code": 401, "message": "; ".join(failures)}, failures
        problems = [] if is_json_type(handler.headers.get("Content-Type")) \
            else ["Content-Type not application/json"]
        text = None
        if failure:
            problems.append(failure)
        elif not isinstance(request, dict):
            problems.append("body not a JSON object")
        else:
            common_part = request.get("common")
            if not isinstance(common_part, dict) or "app_id" not in common_part:
                problems.append("common.app_id missing")
            elif common_part["app_id"] != args.app_id:
                problems.append("common.app_id unknown")
            business = request.get("business")
            for key in ("from", "to"):
                if not isinstance(business, dict) or not isinstance(business.get(key), str):
                    problems.append("business.%s missing" % key)
            data = request.get("data")
            encoded = data.get("text") if isinstance(data, dict) else None
            decoded = vc.decode_strict_base64(encoded)
            if encoded is None:
                problems.append("data.text missing")
            elif decoded is None:
                problems.append("data.text not Base64")
            else:
                try:
                    text = decoded.decode("utf-8")
                except UnicodeDecodeError:
                    problems.append("data.text not UTF-8")
        sid = vc.new_sid("ots")
        if problems:
            return 400, {"code": 10163, "message": "; ".join(problems), "sid": sid}, problems
        entry["text"] = text
        source, target = request["business"]["from"], request["business"]["to"]
        translation = self.script.get("ots", {}).get(text, "[%s] %s" % (target, text))
        return 200, {"code": 0, "message": "success", "sid": sid,
                     "data": {"result": {"from": source, "to": target,
                                         "trans_result": {"src": text, "dst": translation}}}}, []

    # ------------------------------------------------------------ /v2/aiui

    def aiui(self, handler, raw, entry):
        args = self.args
        headers = handler.headers
        app_id, cur_time = headers.get("X-Appid"), headers.get("X-CurTime")
        param_text, checksum = headers.get("X-Param"), headers.get("X-CheckSum")
        failures = []
        if app_id is None:
            failures.append("X-Appid missing")
        elif app_id != args.app_id:
            failures.append("X-Appid unknown")
        failures += vc.check_unix_seconds(cur_time, "X-CurTime", args.skew, args.now)
        if param_text is None:
            failures.append("X-Param missing")
        if checksum is None:
            failures.append("X-CheckSum missing")
        elif checksum != vc.aiui_checksum(args.aiui_key, cur_time or "", param_text or ""):
            failures.append("checksum mismatch")
        entry["body_length"] = len(raw)
        if failures:
            return 401, {"code": 401, "message": "; ".join(failures)}, failures
        problems = []
        decoded = vc.decode_strict_base64(param_text)
        param, failure = parse_json(decoded) if decoded is not None else (None, None)
        if decoded is None:
            problems.append("X-Param not Base64")
        elif failure or not isinstance(param, dict):
            problems.append("X-Param not a JSON object")
        else:
            entry["param"] = param
            for key in ("scene", "auth_id", "data_type"):
                if not isinstance(param.get(key), str):
                    problems.append("%s missing" % key)
            if param.get("data_type") == "audio":
                if param.get("aue") != "raw":
                    problems.append('aue not "raw"')
                if param.get("sample_rate") != "16000":
                    problems.append('sample_rate not "16000"')
            else:
                problems += ["%s sent for data_type %s" % (key, param.get("data_type"))
                             for key in ("aue", "sample_rate") if key in param]
        if not raw:
            problems.append("body empty")
        elif isinstance(param, dict) and param.get("data_type") == "text":
            try:
                entry["text"] = raw.decode("utf-8")
            except UnicodeDecodeError:
                problems.append("text body not UTF-8")
        sid = vc.new_sid("ara")
        if problems:
            return 400, {"code": "10107", "desc": "; ".join(problems), "sid": sid}, problems
        answers = self.script.get("aiui") or [default_aiui_answer()]
        with self.lock:
            index = min(self.aiui_count, len(answers) - 1)
            self.aiui_count += 1
        items = copy.deepcopy(answers[index])
        for n, item in enumerate(items, 1):
            if isinstance(item, dict):
                item.setdefault("auth_id", param["auth_id"])
                item.setdefault("result_id", str(n))
        return 200, {"code": "0", "desc": "success", "sid": sid, "data": items}, []

    # ------------------------------------------------------------ /api/<step>

    def lfasr(self, step, handler, raw, entry):
        args = self.args
        content_type = (handler.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if content_type == "application/x-www-form-urlencoded":
            try:
                fields = dict(urllib.parse.parse_qsl(raw.decode("utf-8"), keep_blank_values=True))
                failure = None
            except UnicodeDecodeError:
                fields, failure = None, "body not UTF-8"
        else:
            fields, failure = parse_json(raw)
        entry["body"] = fields if failure is None else raw.decode("utf-8", "replace")
        if isinstance(entry["body"], dict) and isinstance(entry["body"].get("content"), str):
            entry["body"] = dict(entry["body"], content="<%d characters>" % len(fields["content"]))
        if failure or not isinstance(fields, dict):
            problem = failure or "body not an object"
            return 400, {"code": 10106, "desc": problem, "data": None}, [problem]
        failures = []
        if fields.get("app_id") != args.app_id:
            failures.append("app_id missing" if "app_id" not in fields else "app_id unknown")
        if step == "prepare" or "ts" in fields or "signa" in fields:
            ts, signa = fields.get("ts"), fields.get("signa")
            failures += vc.check_unix_seconds(ts, "ts", args.skew, args.now)
            if signa is None:
                failures.append("signa missing")
            elif not isinstance(ts, str) or signa != vc.lfasr_signa(args.file_secret,
                                                                     args.app_id, ts):
                failures.append("signa mismatch")
        if failures:
            return 401, {"code": 401, "message": "; ".join(failures)}, failures
        sid = vc.new_sid("lfasr")
        problems = []
        if step == "prepare":
            if not str(fields.get("file_len", "")).isdigit():
                problems.append("file_len missing")
            if not isinstance(fields.get("file_name"), str) or not fields["file_name"]:
                problems.append("file_name missing")
            if not str(fields.get("slice_num", "")).isdigit() or int(fields["slice_num"]) < 1:
                problems.append("slice_num missing")
            if problems:
                return 400, {"code": 10106, "desc": "; ".join(problems), "data": None,
                             "sid": sid}, problems
            task_id = vc.new_sid("")
            with self.lock:
                self.tasks[task_id] = {"merged": False, "slices": []}
            return 200, {"code": 0, "desc": "success", "data": task_id, "sid": sid}, []
        task_id = fields.get("task_id")
        with self.lock:
            task = self.tasks.get(task_id) if isinstance(task_id, str) else None
            if task is None:
                problems.append("task_id unknown" if task_id is not None else "task_id missing")
            elif step == "upload":
                if "slice_id" not in fields:
                    problems.append("slice_id missing")
                else:
                    task["slices"].append(fields["slice_id"])
            elif step == "merge":
                task["merged"] = True
            merged = bool(task and task["merged"])
        if problems:
            return 400, {"code": 26601, "desc": "; ".join(problems), "data": None,
                         "sid": sid}, problems
        data = None
        if step == "getProgress":
            data = json.dumps({"status": 9 if merged else 1,
                               "desc": "finished" if merged else "uploading"})
        elif step == "getResult":
            data = self.script.get("lfasr", DEFAULT_TRANSCRIPT)
        return 200, {"code": 0, "desc": "success", "data": data, "sid": sid}, []

    # ------------------------------------------------------------ dispatch

    def answer(self, handler, raw, entry):
        path = urllib.parse.urlsplit(handler.path).path
        route = None
        if handler.command == "POST":
            if path == "/v2/ots":
                route = ("ots", self.ots)
            elif path == "/v2/aiui":
                route = ("aiui", self.aiui)
            elif path.startswith("/api/") and path[5:] in LFASR_STEPS:
                step = path[5:]
                route = ("lfasr", lambda h, r, e: self.lfasr(step, h, r, e))
        if route is None:
            entry["service"] = None
            return 404, "not found\n", "text/plain; charset=utf-8"
        entry["service"] = route[0]
        status, reply, failures = route[1](handler, raw, entry)
        entry["verdict"] = "ok" if status == 200 else "rejected"
        entry["failures"] = failures
        if self.args.mode == "http-error":
            return 500, "internal server error\n", "text/plain; charset=utf-8"
        if self.args.mode == "not-json":
            garbage = "<html><body><h1>502 Bad Gateway</h1></body>"
            entry["reply"] = garbage
            return 200, garbage, "text/html"
        if self.args.mode == "error-code":
            status = 200
            if route[0] == "ots":
                reply = {"code": 10010, "message": "service error", "sid": vc.new_sid("ots")}
            elif route[0] == "aiui":
                reply = {"code": "10010", "desc": "service error", "sid": vc.new_sid("ara")}
            else:
                reply = {"code": 26000, "desc": "service error", "data": None,
                         "sid": vc.new_sid("lfasr")}
        entry["reply"] = reply
        return status, json.dumps(reply, ensure_ascii=False), "application/json; charset=utf-8"


def make_handler(vendor):
    class VendorHandler(common.Handler):
        log = vendor.log

        def handle_any(self):
            raw = self.read_body()
            entry = {"method": self.command, "path": self.path, "mode": vendor.args.mode,
                     "headers": {name: self.headers[name] for name in RECORDED_HEADERS
                                 if name in self.headers}}
            status, reply, content_type = vendor.answer(self, raw, entry)
            entry["status"] = status
            # Recorded before the answer goes out, so a client that got it finds the record.
            vendor.record.write(entry)
            vendor.log.info("%s %s -> %d%s", self.command, self.path, status,
                            (" (%s)" % "; ".join(entry["failures"])) if entry.get("failures")
                            else "")
            self.reply(status, reply, content_type)

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    return VendorHandler


class TLSServer(http.server.ThreadingHTTPServer):
    """Accepts plain sockets and runs the TLS handshake in the request's own thread, so a slow
    or failing client holds up nobody else."""

    daemon_threads = True

    def __init__(self, address, handler_class, context, log):
        super().__init__(address, handler_class)
        self.context = context
        self.log = log

    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except OSError as e:
            self.log.warning("TLS handshake with %s:%d failed: %s", *client_address[:2], e)
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()


def main():
    parser = common.make_parser(__doc__.strip().splitlines()[0], MODES)
    vc.add_vendor_options(parser)
    args = parser.parse_args()
    log = common.setup_logging("vendor_http", args.verbose)
    vendor = Vendor(args, log)
    certs = vc.CertDir(args.cert_dir)
    try:
        server = TLSServer((common.HOST, args.port), make_handler(vendor), certs.context(), log)
        common.stop_on_sigterm()
        common.announce(server.server_address[1])
        log.info("listening on https://%s:%d, mode %s, CA %s", common.HOST,
                 server.server_address[1], args.mode, certs.path + "/ca.pem")
        try:
            server.serve_forever(poll_interval=0.2)
        except KeyboardInterrupt:
            pass
        finally:
            server.server_close()
            log.info("stopped")
    finally:
        certs.cleanup()


if __name__ == "__main__":
    main()
