#!/usr/bin/python3
# A text area in a Chromium window started under a window class of its own, standing for the
# programs built on Chromium that are no browser by name (code editors, chat programs). Like the
# other fields it prints "ready" once the text area has the keyboard focus, then "text: <text>"
# each time its text changes, "paste key" at each Ctrl+V, "focus lost" when another window takes
# the focus and "focus back" when it has it again (it asks for it back). The page tells this
# program what happens in it through a server of its own on 127.0.0.1.
#
#   --busy SECONDS   the page's handler of Ctrl+V keeps its main thread busy that long before the
#                    paste goes on
#   --class NAME     the window class Chromium runs under ("Codepad")
#
# It runs until it is ended (SIGTERM), and then ends Chromium and removes its profile.
import argparse
import ctypes
import ctypes.util
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Field</title>
<style>textarea { width: 95%%; height: 80px; }</style></head>
<body><textarea id="field" autofocus></textarea>
<script>
const field = document.getElementById("field");
const busy = %(busy)s;
function tell(kind, value) {
  navigator.sendBeacon("/event", JSON.stringify({kind: kind, value: value}));
}
field.addEventListener("keydown", (e) => {
  if (e.ctrlKey && (e.key === "v" || e.key === "V")) {
    tell("paste key", "");
    const until = Date.now() + busy * 1000;
    while (Date.now() < until) {}
  }
});
field.addEventListener("input", () => tell("text", field.value));
let focused = false;
setInterval(() => {
  const now = document.hasFocus() && document.activeElement === field;
  if (now !== focused) tell(now ? "focus" : "blur", "");
  focused = now;
  if (!now) field.focus();
}, 50);
</script></body></html>
"""


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class X11:
    """Just enough of Xlib (through ctypes) to find Chromium's window and give it the focus."""

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                        ctypes.POINTER(ctypes.c_uint)]
        self.lib.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.lib.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        # Chromium's windows include one that is never mapped, which cannot take the focus: the
        # error that says so is no reason to end.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self.ignore_errors = handler_type(lambda display, error: 0)
        self.lib.XSetErrorHandler.argtypes = [handler_type]
        self.lib.XSetErrorHandler(self.ignore_errors)
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no display")

    def windows_of_class(self, name):
        """The top-level windows whose class is `name`."""

        class ClassHint(ctypes.Structure):
            _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]

        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        found = []
        root_window = self.lib.XDefaultRootWindow(self.display)
        if not self.lib.XQueryTree(self.display, root_window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return found
        for i in range(count.value):
            window = children[i]
            hint = ClassHint()
            if self.lib.XGetClassHint(self.display, window, ctypes.byref(hint)):
                matches = hint.res_class == name.encode()
                if matches:
                    found.append(window)
        if children:
            self.lib.XFree(children)
        return found

    def focus(self, window):
        self.lib.XRaiseWindow(self.display, window)
        self.lib.XSetInputFocus(self.display, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        self.lib.XSync(self.display, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--busy", type=float, default=0)
    parser.add_argument("--class", dest="window_class", default="Codepad")
    args = parser.parse_args()

    events = []
    condition = threading.Condition()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = (PAGE % {"busy": json.dumps(args.busy)}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            event = json.loads(self.rfile.read(length).decode("utf-8"))
            self.send_response(204)
            self.end_headers()
            with condition:
                events.append(event)
                condition.notify_all()

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="norvo-chromium-")
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    browser = subprocess.Popen(
        [chromium, "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--password-store=basic", "--user-data-dir=" + profile, "--class=" + args.window_class,
         "--window-size=500,200", "--app=http://127.0.0.1:%d/" % server.server_address[1]],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def end(*unused):
        try:
            os.killpg(browser.pid, signal.SIGTERM)
            browser.wait(10)
        except Exception:
            try:
                os.killpg(browser.pid, signal.SIGKILL)
            except Exception:
                pass
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)

    x11 = X11()
    ready = False
    focused = False
    seen = 0
    last_ask = 0.0
    while True:
        with condition:
            condition.wait(0.1)
            new = events[seen:]
            seen = len(events)
        for event in new:
            kind = event["kind"]
            if kind == "text":
                say("text: " + event["value"])
            elif kind == "paste key":
                say("paste key")
            elif kind == "focus" and not focused:
                focused = True
                say("focus back" if ready else "ready")
                ready = True
            elif kind == "blur" and focused:
                focused = False
                say("focus lost")
        if browser.poll() is not None:
            say("chromium ended")
            end()
        # Without a window manager nobody hands out the focus: the window is given it whenever the
        # page says it does not have it.
        if not focused and time.monotonic() - last_ask > 0.5:
            for window in x11.windows_of_class(args.window_class):
                x11.focus(window)
            last_ask = time.monotonic()


if __name__ == "__main__":
    main()
