#!/usr/bin/python3
"""Stand-in of the maker's web sites: the product pages and the permission-help page.

GET (or HEAD) /product.html, /product_tw.html, /product_eng.html and /mac_permission_addition.html
answer 200 text/html with the page of that name from the pages/ folder beside this script. Any
other method or path answers 404. One server plays all three sites (product site, web site and
permission-help site); plain HTTP only.
"""

import os

import standin_common as common

MODES = ["normal"]
PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
PAGES = ["product.html", "product_tw.html", "product_eng.html", "mac_permission_addition.html"]


def main():
    parser = common.make_parser(__doc__.strip().splitlines()[0], MODES)
    parser.add_argument("--record", metavar="FILE",
                        help="append one JSON line per request: time, method, path, status")
    args = parser.parse_args()
    log = common.setup_logging("web-pages", args.verbose)
    record = common.JsonLines(args.record)

    class PagesHandler(common.Handler):
        def handle_any(self):
            self.read_body()
            name = self.path.split("?", 1)[0].lstrip("/")
            found = self.command in ("GET", "HEAD") and name in PAGES
            status = 200 if found else 404
            # Recorded before the answer goes out, so a client that got it finds the record.
            record.write({"method": self.command, "path": self.path, "status": status})
            log.info("%s %s -> %d", self.command, self.path, status)
            if not found:
                self.reply(404, "not found\n")
                return
            with open(os.path.join(PAGES_DIR, name), "rb") as f:
                self.reply(200, f.read(), "text/html; charset=utf-8")

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    common.serve_http(PagesHandler, args.port, log)


if __name__ == "__main__":
    main()
