#!/usr/bin/python3
"""Stand-in of the maker's web sites: the product pages and the permission-help page.

GET (or HEAD) /product.html, /product_tw.html, /product_eng.html and /mac_permission_addition.html
answer 200 text/html with the page of that name (each with a title and text of its own, drawn from
one template). Any other method or path answers 404. One server plays all three sites (product site, web site and
permission-help site).

With --tls the server speaks HTTPS: its certificate (for 127.0.0.1 and localhost) is signed by a
certificate authority made at start with the openssl command line, in --cert-dir (or a temporary
folder); a client trusts that authority's ca.pem as an extra one.
"""

import html

import standin_common as common

MODES = ["normal"]
# name: (language, title, heading, paragraphs)
PAGES = {
    "product.html": ("zh-Hans", "Norvo 产品说明", "Norvo 语音鼠标",
                     ["按住 F19 键听写，按住 F18 键语音翻译，按住 F20 键使用语音助手。", "在设置中选择听写和翻译的语言。"]),
    "product_tw.html": ("zh-HK", "Norvo 產品說明", "Norvo 語音滑鼠",
                        ["按住 F19 鍵聽寫，按住 F18 鍵語音翻譯，按住 F20 鍵使用語音助理。", "在設定中選擇聽寫和翻譯的語言。"]),
    "product_eng.html": ("en", "Norvo product guide", "Norvo voice mouse",
                         ["Hold F19 to dictate, F18 to translate what you say, and F20 to ask the voice assistant.",
                          "Choose the dictation and translation languages in the settings."]),
    "mac_permission_addition.html": ("en", "Norvo permissions", "Permissions Norvo needs",
                                     ["Norvo listens to the microphone while you hold a voice key, and reads the "
                                      "keys of the mouse to know when you hold one.",
                                      "Allow both when you are asked."]),
}
TEMPLATE = """<!DOCTYPE html>
<html lang="{lang}">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>
  body {{ margin: 0; padding: 24px; font-family: "Noto Sans", "Noto Sans CJK SC", sans-serif; }}
  main {{ background: #ffffff; color: #333333; border-radius: 14px; padding: 20px 28px; }}
  h1 {{ color: #fb9761; font-size: 24px; margin: 0 0 12px; }}
  p {{ font-size: 15px; line-height: 1.5; }}
  .standin {{ color: #888888; font-size: 12px; }}
</style>
</head>
<body>
<main>
<h1>{heading}</h1>
{paragraphs}
<p class="standin">Stand-in page {name}</p>
</main>
</body>
</html>
"""


def render(name):
    lang, title, heading, paragraphs = PAGES[name]
    return TEMPLATE.format(lang=lang, title=html.escape(title), heading=html.escape(heading), name=name,
                           paragraphs="".join("<p>%s</p>" % html.escape(p) for p in paragraphs))


def main():
    parser = common.make_parser(__doc__.strip().splitlines()[0], MODES)
    parser.add_argument("--record", metavar="FILE",
                        help="append one JSON line per request: time, method, path, status")
    parser.add_argument("--tls", action="store_true",
                        help="speak https, with a certificate signed by the CA of --cert-dir")
    parser.add_argument("--cert-dir", metavar="DIR",
                        help="with --tls: directory of ca.pem, ca.key, server.pem, server.key; made "
                             "there when missing (default: a temporary directory removed at exit)")
    args = parser.parse_args()
    if args.cert_dir and not args.tls:
        parser.error("--cert-dir needs --tls")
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
            self.reply(200, render(name), "text/html; charset=utf-8")

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    certs = common.CertDir(args.cert_dir) if args.tls else None
    try:
        common.serve_http(PagesHandler, args.port, log, certs.context() if certs else None)
    finally:
        if certs:
            certs.cleanup()


if __name__ == "__main__":
    main()
