#!/usr/bin/python3
# A GTK 3 text field in a window of its own, standing for the application the user dictates into
# (most Linux applications are GTK ones). Like the Qt field beside it, it takes the keyboard focus
# and prints "ready" once it has it, then "text: <text>" each time its text changes, "paste key"
# at each Ctrl+V, "paste key released" as its V goes up (a release with no "paste key" before it
# is a Ctrl+V whose press never reached the field), "focus lost" whenever another window takes
# the keyboard focus and "focus back" when it has it again (it asks for it back, unless started
# with --focus-once).
#
#   --widget entry|textview   a GtkEntry (the default) or a GtkTextView
#   --reads native            the widget pastes by itself (the default)
#   --reads twice             reads the clipboard twice for one Ctrl+V and inserts what the second
#                             read returned, as browsers do: the list of types,
#                             text/plain;charset=utf-8, then UTF8_STRING, and the same again
#   --reads mime-first        asks for text/plain;charset=utf-8 first, UTF8_STRING only when that
#                             gave nothing
#   --reads second-connection reads the clipboard over a second X connection of its own, as
#                             LibreOffice does: its window is on one connection, its reads on another
#   --reads none              takes Ctrl+V and pastes nothing, as a window that has no use for it
#   (with every --reads but native it prints "paste done" once it has handled a Ctrl+V)
#   --busy SECONDS            at each Ctrl+V does nothing else for that long (no events, so it answers
#                             nobody meanwhile), then pastes
#   --title TITLE             the window's title ("Text field")
import argparse
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--widget", choices=["entry", "textview"], default="entry")
    parser.add_argument("--reads", choices=["native", "twice", "mime-first", "second-connection", "none"], default="native")
    parser.add_argument("--busy", type=float, default=0)
    parser.add_argument("--title", default="Text field")
    parser.add_argument("--focus-once", action="store_true")
    args = parser.parse_args()

    window = Gtk.Window(title=args.title)
    window.set_default_size(400, 60)
    if args.widget == "entry":
        field = Gtk.Entry()
        field.connect("changed", lambda e: say("text: " + e.get_text()))

        def insert(text):
            position = field.get_position()
            field.insert_text(text, position)
            field.set_position(position + len(text))
    else:
        field = Gtk.TextView()
        buffer = field.get_buffer()
        buffer.connect("changed", lambda b: say("text: " + b.get_text(b.get_start_iter(), b.get_end_iter(), True)))

        def insert(text):
            buffer.insert_at_cursor(text)

    window.add(field)
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    if args.reads == "second-connection":
        second = Gdk.Display.open(os.environ["DISPLAY"])
        clipboard = Gtk.Clipboard.get_for_display(second, Gdk.SELECTION_CLIPBOARD)

    def read(target):
        data = clipboard.wait_for_contents(Gdk.Atom.intern(target, False))
        if data is None or data.get_length() < 0:
            return None
        return data.get_data().decode("utf-8", "replace")

    def pasted_text():
        if args.reads == "twice":
            text = None
            for _ in range(2):
                clipboard.wait_for_contents(Gdk.Atom.intern("TARGETS", False))
                text = read("text/plain;charset=utf-8") or read("UTF8_STRING")
            return text
        text = read("text/plain;charset=utf-8")
        return text if text else read("UTF8_STRING")

    def on_key(widget, event):
        if event.keyval in (Gdk.KEY_v, Gdk.KEY_V) and event.state & Gdk.ModifierType.CONTROL_MASK:
            say("paste key")
            if args.busy:
                time.sleep(args.busy)
            if args.reads != "native":
                text = pasted_text() if args.reads != "none" else None
                if text:
                    insert(text)
                say("paste done")
                return True
        return False

    def on_key_release(widget, event):
        if event.keyval in (Gdk.KEY_v, Gdk.KEY_V) and event.state & Gdk.ModifierType.CONTROL_MASK:
            say("paste key released")
        return False

    field.connect("key-press-event", on_key)
    field.connect("key-release-event", on_key_release)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    # Without a window manager nobody hands out the focus: the window asks for it whenever it does
    # not have it, and says when it lost it and has it again.
    state = {"ready": False, "focused": False}

    def look():
        now = window.is_active() and field.has_focus()
        if now and not state["focused"]:
            say("focus back" if state["ready"] else "ready")
        if not now and state["focused"]:
            say("focus lost")
        state["ready"] = state["ready"] or now
        state["focused"] = now
        if not now and not (args.focus_once and state["ready"]):
            window.present_with_time(Gdk.CURRENT_TIME)
            field.grab_focus()
        return True

    GLib.timeout_add(50, look)
    Gtk.main()


if __name__ == "__main__":
    main()
