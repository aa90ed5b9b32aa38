// A window that pastes as a reader that gives up half-way: at Ctrl+V it asks for the clipboard's
// text (UTF8_STRING), and when the text comes in parts (INCR) it takes the first part and asks for
// no further one. It answers the desktop's ping like any application, and takes the keyboard focus
// itself (there is no window manager to hand it out).
//
// It prints "ready" once it has the focus, "paste key" at each Ctrl+V, "incr: <size>" when the
// text is announced in parts, "part: <bytes>" for the one part it takes, "text: <text>" for a text
// that came whole and "refused" when the owner refused. It runs until it is ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const Window window = XCreateSimpleWindow(display, root, 0, 0, 400, 40, 0, 0, 0xFFFFFF);
  XStoreName(display, window, "INCR reader");
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  XSetWMProtocols(display, window, &ping, 1);
  XSelectInput(display, window, KeyPressMask | FocusChangeMask | PropertyChangeMask | ExposureMask);
  XMapWindow(display, window);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  const Atom property = XInternAtom(display, "NORVO_INCR_READ", False);

  bool focused = false;
  bool awaitingPart = false;  // the transfer started: the first part is awaited
  for (;;) {
    if (!focused) {
      // Asked again until it comes; a window not yet mapped cannot take it (an error, ignored).
      XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      XSync(display, False);
      pollfd pfd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&pfd, 1, 50);
    }
    while (XPending(display) > 0 || focused) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == FocusIn && !focused) {
        focused = true;
        say("ready");
      } else if (event.type == FocusOut && event.xfocus.mode == NotifyNormal) {
        focused = false;
        say("focus lost");
        break;
      } else if (event.type == KeyPress) {
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if ((event.xkey.state & ControlMask) && key == XK_v) {
          say("paste key");
          XDeleteProperty(display, window, property);
          XConvertSelection(display, clipboard, utf8, property, window, event.xkey.time);
          XFlush(display);
        }
      } else if (event.type == SelectionNotify && event.xselection.requestor == window) {
        if (event.xselection.property == 0) {
          say("refused");
          continue;
        }
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Deleting the announcement asks for the first part.
        if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success) {
          if (type == incr && format == 32 && count == 1) {
            say("incr: " + std::to_string(*reinterpret_cast<long*>(data)));
            awaitingPart = true;
          } else if (data) {
            say("text: " + std::string(reinterpret_cast<const char*>(data), count));
          }
        }
        if (data) XFree(data);
        XFlush(display);
      } else if (event.type == PropertyNotify && awaitingPart && event.xproperty.atom == property &&
                 event.xproperty.state == PropertyNewValue) {
        // The first part: read, and left in place, which asks for no further part.
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success) {
          say("part: " + std::to_string(count));
        }
        if (data) XFree(data);
        awaitingPart = false;
      } else if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                 static_cast<Atom>(event.xclient.data.l[0]) == ping) {
        event.xclient.window = root;
        XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
        XFlush(display);
      }
    }
  }
}
