#!/usr/bin/python3
"""A GTK3 entry that stalls at its first paste, as an application that is busy loading right then:
at Ctrl+V it prints "STALLED" and stops itself (SIGSTOP) before it reads the clipboard; a SIGCONT
wakes it and the paste goes on. Later pastes go as in any entry. Prints "READY" once its window is
active with the entry focused, and "TEXT <text>" on every change of the entry.
"""
import os
import signal

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    window = Gtk.Window(title="Stalling entry")
    window.set_default_size(480, 160)
    entry = Gtk.Entry()
    entry.connect("changed", lambda field: say("TEXT " + field.get_text()))
    stalls = {"left": 1}

    def key(_, event):
        if (event.state & Gdk.ModifierType.CONTROL_MASK) and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_v:
            if stalls["left"] > 0:
                stalls["left"] -= 1
                say("STALLED")
                os.kill(os.getpid(), signal.SIGSTOP)
        return False

    entry.connect("key-press-event", key)
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()

    def ready():
        if window.is_active() and entry.has_focus():
            say("READY")
            return False
        window.present()
        entry.grab_focus()
        return True

    GLib.timeout_add(20, ready)
    Gtk.main()


if __name__ == "__main__":
    main()
