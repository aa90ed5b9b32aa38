#!/usr/bin/python3
"""Stand-in of the maker's product-update endpoint.

POST /api/admin/product/Product/get_product_update?fr_id=9 answers
{"code":0,"msg":"success","data":{"ver":"<--version>"}} as application/json.
Any other method, path or query answers 404.
"""

import json
import urllib.parse

import standin_common as common

MODES = ["normal", "http-error", "no-ver"]
PATH = "/api/admin/product/Product/get_product_update"


def main():
    parser = common.make_parser(__doc__.strip().splitlines()[0], MODES)
    parser.add_argument("--version", default="1.0.0",
                        help="version text sent as data.ver (default: %(default)s)")
    parser.add_argument("--record", metavar="FILE",
                        help="append one JSON line per request: time, method, path, body, status")
    args = parser.parse_args()
    log = common.setup_logging("version", args.verbose)
    record = common.JsonLines(args.record)

    class VersionHandler(common.Handler):
        def handle_any(self):
            body = self.read_body()
            status, reply = self.answer()
            # Recorded before the answer goes out, so a client that got it finds the record.
            record.write({"method": self.command, "path": self.path,
                          "content_type": self.headers.get("Content-Type"),
                          "body": body.decode("utf-8", "replace"), "mode": args.mode,
                          "status": status})
            log.info("%s %s -> %d", self.command, self.path, status)
            if status == 200:
                self.reply(status, reply, "application/json")
            else:
                self.reply(status, reply)

        def answer(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            if self.command != "POST" or url.path != PATH or query != {"fr_id": ["9"]}:
                return 404, "not found\n"
            if args.mode == "http-error":
                return 500, "internal server error\n"
            data = {} if args.mode == "no-ver" else {"ver": args.version}
            return 200, json.dumps({"code": 0, "msg": "success", "data": data})

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    common.serve_http(VersionHandler, args.port, log)


if __name__ == "__main__":
    main()
