#!/usr/bin/python3
"""Stand-in of the maker's speech-address endpoint.

GET /websocket answers 200 text/plain with the comma-joined list of speech-service addresses.
Every other method or path answers 404.
"""

import time
import urllib.parse

import standin_common as common

MODES = ["normal", "http-error", "empty", "bad-utf8", "slow"]


def main():
    parser = common.make_parser(__doc__.strip().splitlines()[0], MODES)
    parser.add_argument("--addresses", required=True,
                        help='comma-joined address list sent as the body, e.g. "127.0.0.1:9001,127.0.0.1:9002"')
    parser.add_argument("--delay", type=float, default=2.0,
                        help="seconds to wait before answering in mode slow (default: %(default)s)")
    parser.add_argument("--record", metavar="FILE",
                        help="append one JSON line per request: time, method, path, status")
    args = parser.parse_args()
    log = common.setup_logging("speech_address", args.verbose)
    record = common.JsonLines(args.record)

    class AddressHandler(common.Handler):
        def handle_any(self):
            body = self.read_body()
            path = urllib.parse.urlsplit(self.path).path
            status, reply, content_type = self.answer(path)
            # Recorded before the answer goes out, so a client that got it finds the record.
            record.write({"method": self.command, "path": self.path, "body_length": len(body),
                          "mode": args.mode, "status": status})
            log.info("%s %s -> %d", self.command, self.path, status)
            self.reply(status, reply, content_type)

        def answer(self, path):
            text = "text/plain; charset=utf-8"
            if self.command != "GET" or path != "/websocket":
                return 404, "not found\n", text
            if args.mode == "http-error":
                return 500, "internal server error\n", text
            if args.mode == "empty":
                return 200, b"", text
            if args.mode == "bad-utf8":
                # A lone continuation byte and a truncated sequence: not UTF-8.
                return 200, b"\x80" + args.addresses.encode("utf-8") + b"\xc3", text
            if args.mode == "slow":
                time.sleep(args.delay)
            return 200, args.addresses, text

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    common.serve_http(AddressHandler, args.port, log)


if __name__ == "__main__":
    main()
