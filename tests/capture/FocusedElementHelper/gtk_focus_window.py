#!/usr/bin/python3
"""A GTK3 window with a button and a text entry, for the focused element tests.

  gtk_focus_window.py entry|button   starts with that widget focused

Prints "READY" once its window is active with that widget focused, and "TEXT <text>" on every
change of the entry. Commands on its input, each answered once done:
  entry            focus the entry; "FOCUS entry"
  button           focus the button; "FOCUS button"
  entry-then-stop  focus the entry and stop (SIGSTOP) at once, as a window that goes busy as it
                   takes the focus; "STOPPING" just before
"""
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    window = Gtk.Window(title="GTK focus window")
    window.set_default_size(480, 160)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    button = Gtk.Button(label="A button")
    entry = Gtk.Entry()
    entry.connect("changed", lambda e: say("TEXT " + e.get_text()))
    box.pack_start(button, False, False, 0)
    box.pack_start(entry, False, False, 0)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    first = entry if sys.argv[1] == "entry" else button
    first.grab_focus()

    def ready():
        if window.is_active() and first.has_focus():
            say("READY")
            return False
        window.present()
        first.grab_focus()
        return True

    def stop():
        say("STOPPING")
        os.kill(os.getpid(), signal.SIGSTOP)

    def command(source, _):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        line = line.strip()
        if line in ("entry", "button"):
            (entry if line == "entry" else button).grab_focus()
            say("FOCUS " + line)
        elif line == "entry-then-stop":
            # Busy before it answers anything about the new focus.
            entry.grab_focus()
            stop()
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    GLib.timeout_add(20, ready)
    Gtk.main()


if __name__ == "__main__":
    main()
