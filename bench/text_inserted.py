#!/usr/bin/python3
"""Prints "INSERTED <text>" for each insertion into the accessible text of the program named on
the command line, as soon as the accessibility bus tells of it; "READY" once it listens.

  text_inserted.py NAME
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

name = sys.argv[1].lower()


def inserted(event):
    try:
        if (event.source.get_application().get_name() or "").lower() != name:
            return
    except Exception:  # the source went away meanwhile
        return
    # What was inserted comes with the event: nothing more is asked of the program.
    print("INSERTED " + str(event.any_data).replace("\n", " "), flush=True)


listener = Atspi.EventListener.new(inserted)
listener.register("object:text-changed:insert")
print("READY", flush=True)
Atspi.event_main()
