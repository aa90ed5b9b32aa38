// Another client of the X server's clipboard (CLIPBOARD), standing for the programs a user runs
// beside the application, in three kinds:
//
//   poll     reads the clipboard's text every 100 ms, as clipboard history tools and other
//            programs that poll the clipboard do; prints "read: <text>" each time it changes;
//   manager  a clipboard manager after the desktop's convention: it owns CLIPBOARD_MANAGER; asked
//            to save the clipboard (SAVE_TARGETS) it fetches the text from its owner, prints
//            "saved: <text>" and answers; once the clipboard has no owner any more, it takes the
//            clipboard over and hands the saved text out (prints "took over");
//   takeover a clipboard manager that keeps the clipboard itself, as several do: whenever another
//            client takes the clipboard, it fetches the text, takes the clipboard over with that
//            text, prints "took: <text>" and hands it out from then on.
//
// It prints "ready" once it runs, and runs until it is ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

Display* display = nullptr;
Window window = 0;
Atom clipboard, utf8, targets, manager, saveTargets, property;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The next event, waiting at most `timeout`.
bool nextEvent(XEvent& event, std::chrono::milliseconds timeout) {
  if (!XPending(display)) {
    pollfd pfd{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    if (!XPending(display)) return false;
  }
  XNextEvent(display, &event);
  return true;
}

// Asks the clipboard's owner for its text; `other` handles the events that come meanwhile.
template <class Other>
std::optional<std::string> readClipboard(Other&& other) {
  XDeleteProperty(display, window, property);
  XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  XEvent event;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!nextEvent(event, std::chrono::milliseconds(100))) continue;
    if (event.type != SelectionNotify || event.xselection.requestor != window) {
      other(event);
      continue;
    }
    if (event.xselection.property == 0) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == utf8) {
      text = std::string(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return text;
  }
  return std::nullopt;
}

void answer(const XSelectionRequestEvent& request, const std::optional<std::string>& text, bool saved) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.property = request.property;
  reply.time = request.time;
  if (request.selection == manager && request.target == saveTargets) {
    if (!saved) reply.property = 0;
  } else if (request.selection == clipboard && request.target == targets && text) {
    Atom offered[] = {targets, utf8};
    XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 2);
  } else if (request.selection == clipboard && request.target == utf8 && text) {
    XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
  } else {
    reply.property = 0;
  }
  XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

int pollClipboard() {
  say("ready");
  std::optional<std::string> last;
  for (;;) {
    auto text = readClipboard([](XEvent&) {});
    if (text && text != last) say("read: " + *text);
    last = text;
    XEvent event;
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < next) nextEvent(event, std::chrono::milliseconds(20));
  }
}

int manageClipboard() {
  XSetSelectionOwner(display, manager, window, CurrentTime);
  if (XGetSelectionOwner(display, manager) != window) {
    say("another clipboard manager runs");
    return 1;
  }
  say("ready");
  std::optional<std::string> saved;
  bool owner = false;
  for (;;) {
    XEvent event;
    if (nextEvent(event, std::chrono::milliseconds(50))) {
      if (event.type == SelectionRequest) {
        const XSelectionRequestEvent request = event.xselectionrequest;
        if (request.selection == manager && request.target == saveTargets) {
          // Fetched while the owner waits for the answer.
          if (auto text = readClipboard([&](XEvent& other) {
                if (other.type == SelectionRequest) answer(other.xselectionrequest, saved, false);
              })) {
            saved = text;
            say("saved: " + *text);
          }
          answer(request, saved, saved.has_value());
        } else {
          answer(request, saved, false);
        }
      } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
        owner = false;
      }
    }
    if (saved && !owner && XGetSelectionOwner(display, clipboard) == 0) {
      XSetSelectionOwner(display, clipboard, window, CurrentTime);
      owner = XGetSelectionOwner(display, clipboard) == window;
      if (owner) say("took over");
    }
  }
}

int takeEachTextOver() {
  say("ready");
  std::optional<std::string> text;
  for (;;) {
    XEvent event;
    if (nextEvent(event, std::chrono::milliseconds(20)) && event.type == SelectionRequest) {
      answer(event.xselectionrequest, text, false);
    }
    const Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == 0 || owner == window) continue;
    auto fetched = readClipboard([&](XEvent& other) {
      if (other.type == SelectionRequest) answer(other.xselectionrequest, text, false);
    });
    if (!fetched) continue;
    text = fetched;
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) == window) say("took: " + *text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind != "poll" && kind != "manager" && kind != "takeover") {
    std::fprintf(stderr, "usage: %s poll|manager|takeover\n", argv[0]);
    return 2;
  }
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  clipboard = XInternAtom(display, "CLIPBOARD", False);
  utf8 = XInternAtom(display, "UTF8_STRING", False);
  targets = XInternAtom(display, "TARGETS", False);
  manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
  property = XInternAtom(display, "NORVO_PEER_CLIPBOARD", False);
  if (kind == "takeover") return takeEachTextOver();
  return kind == "poll" ? pollClipboard() : manageClipboard();
}
