#!/usr/bin/python3
"""A GTK3 window for the paste tests, as GTK applications are seen on the desktop.

  gtk_target.py entry               a text entry; prints "TEXT <text>" on every change
  gtk_target.py password            the same, a password entry
  gtk_target.py two-entries [password]
                                    two windows of one process, "GTK entry A" and "GTK entry B", each
                                    with a text entry (B's a password entry with "password"); prints
                                    "TEXT A <text>" or "TEXT B <text>" on every change, "FOCUS A" or
                                    "FOCUS B" when one takes the focus; A is the active one at "READY"
  gtk_target.py terminal OUT CLASS  a VTE terminal running `stty -icanon; cat > OUT`, its window
                                    of class CLASS ("-" keeps GTK's own)
  gtk_target.py grab                a window that never takes the focus but grabs the keyboard
                                    once mapped, as a password prompt does; prints "KEY <name>"
                                    for every key it gets, "GRABBED" once it holds the keyboard,
                                    and "UNGRABBED" once it lets go after "ungrab" on its input;
                                    "grab" takes the keyboard again

  gtk_target.py manager [poll]      a clipboard manager's way: reads the clipboard's text whenever
                                    it changes owner (and every 0.5 s with "poll"), printing
                                    "READ <text>" for each read
  gtk_target.py manager take        a manager that takes every copy over: it reads the text of each
                                    new owner and serves it itself (text alone), printing "TOOK <text>"

  gtk_target.py xclip-entry         an entry whose Ctrl+V runs `xclip -o` in a child process and
                                    inserts what it printed, as helper processes read for a window
  gtk_target.py cached-entry [LATE BUSY]
                                    an entry that reads the clipboard whenever its owner changes and
                                    pastes the text it read last at Ctrl+V, as viewers that forward
                                    the clipboard to a remote desktop do; it reads LATE ms after
                                    each change, and is busy BUSY ms at its Ctrl+V (0 by default)

Prints "READY" once its window is active with the entry or the terminal focused (a manager at
once).
"""
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


def say_ready_once_active(window, focused):
    """Prints READY once the window is active with `focused` focused, asking for both until then."""

    def ready():
        if window.is_active() and focused.has_focus():
            say("READY")
            return False
        window.present()
        focused.grab_focus()
        return True

    GLib.timeout_add(20, ready)


def grab():
    window = Gtk.Window(title="GTK keyboard grab")
    window.set_default_size(320, 120)
    window.set_accept_focus(False)
    window.add(Gtk.Label(label="This window holds the keyboard"))
    window.connect("key-press-event", lambda _, event: say("KEY " + Gdk.keyval_name(event.keyval)) or True)
    window.connect("destroy", Gtk.main_quit)
    seat = Gdk.Display.get_default().get_default_seat()

    def take(*_):
        status = seat.grab(window.get_window(), Gdk.SeatCapabilities.KEYBOARD, False, None, None, None, None)
        if status != Gdk.GrabStatus.SUCCESS:
            # Another grab, the window manager's say, is in the way for a moment.
            GLib.timeout_add(20, take)
            return False
        say("GRABBED")
        return False

    def command(source, _):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        if line.strip() == "ungrab":
            seat.ungrab()
            Gdk.Display.get_default().sync()
            say("UNGRABBED")
        elif line.strip() == "grab":
            take()
        return True

    window.connect("map-event", take)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    window.show_all()
    Gtk.main()


def manager(poll, take=False):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    ours = {"text": None}

    def took(_, text):
        if text is None or text == ours["text"]:
            return
        ours["text"] = text
        clipboard.set_text(text, -1)
        clipboard.store()
        say("TOOK " + text)

    def read(*_):
        if take:
            # Its own set_text is an owner change too: `took` passes over the text it serves.
            clipboard.request_text(took)
            return True
        clipboard.request_text(lambda _, text: say("READ " + (text or "")))
        return True

    clipboard.connect("owner-change", read)
    if poll:
        GLib.timeout_add(500, read)
    say("READY")
    Gtk.main()


def two_entries(password_b):
    windows = {}
    # B first: a window manager gives the focus to the window mapped last.
    for name in ("B", "A"):
        window = Gtk.Window(title="GTK entry " + name)
        window.set_default_size(480, 160)
        entry = Gtk.Entry()
        if name == "B" and password_b:
            entry.set_visibility(False)
            entry.set_input_purpose(Gtk.InputPurpose.PASSWORD)
        entry.connect("changed", lambda e, name=name: say("TEXT " + name + " " + e.get_text()))
        window.add(entry)
        window.connect("focus-in-event", lambda *_, name=name: say("FOCUS " + name) or False)
        window.connect("destroy", Gtk.main_quit)
        window.show_all()
        # Each window's focus within it is its entry, whichever window is active.
        entry.grab_focus()
        windows[name] = (window, entry)
    first, entry = windows["A"]
    say_ready_once_active(first, entry)
    Gtk.main()


def main():
    mode = sys.argv[1]
    if mode == "two-entries":
        return two_entries(len(sys.argv) > 2 and sys.argv[2] == "password")
    if mode == "grab":
        return grab()
    if mode == "manager":
        option = sys.argv[2] if len(sys.argv) > 2 else ""
        return manager(option == "poll", option == "take")
    window = Gtk.Window(title="GTK paste target")
    window.set_default_size(480, 160)
    if mode in ("entry", "password"):
        focused = Gtk.Entry()
        if mode == "password":
            focused.set_visibility(False)
            focused.set_input_purpose(Gtk.InputPurpose.PASSWORD)
        focused.connect("changed", lambda entry: say("TEXT " + entry.get_text()))
    elif mode in ("xclip-entry", "cached-entry"):
        focused = Gtk.Entry()
        focused.connect("changed", lambda entry: say("TEXT " + entry.get_text()))
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        cached = {"text": ""}
        late = int(sys.argv[2]) if len(sys.argv) > 2 else 0
        busy = int(sys.argv[3]) if len(sys.argv) > 3 else 0
        if mode == "cached-entry":
            def remember(_, text):
                cached["text"] = text or ""
                say("CACHED " + cached["text"])

            def changed(*_):
                if late:
                    GLib.timeout_add(late, lambda: clipboard.request_text(remember) and False)
                else:
                    clipboard.request_text(remember)

            clipboard.connect("owner-change", changed)

        def key(entry, event):
            if not (event.state & Gdk.ModifierType.CONTROL_MASK) or Gdk.keyval_to_lower(event.keyval) != Gdk.KEY_v:
                return False
            if mode == "xclip-entry":
                text = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                      timeout=60).stdout.decode()
            else:
                if busy:
                    time.sleep(busy / 1000)
                text = cached["text"]
            entry.insert_text(text, entry.get_position())
            entry.set_position(entry.get_position() + len(text))
            return True

        focused.connect("key-press-event", key)
    elif mode == "terminal":
        gi.require_version("Vte", "2.91")
        from gi.repository import Vte

        out, window_class = sys.argv[2], sys.argv[3]
        if window_class != "-":
            window.set_wmclass(window_class.lower(), window_class)
        focused = Vte.Terminal()
        focused.spawn_async(Vte.PtyFlags.DEFAULT, None,
                            ["/bin/sh", "-c", 'stty -icanon; exec cat > "$0"', out], None,
                            GLib.SpawnFlags.DEFAULT, None, None, -1, None, None, None)
    else:
        raise SystemExit("unknown mode " + mode)
    window.add(focused)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    focused.grab_focus()
    say_ready_once_active(window, focused)
    Gtk.main()


if __name__ == "__main__":
    main()
