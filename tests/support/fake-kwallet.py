#!/usr/bin/python3
"""A stand-in for KWallet's daemon on the session bus, owning org.kde.kwalletd5.

  fake-kwallet.py [5|6] [open]

  5 or 6   the daemon of KWallet 5 (org.kde.kwalletd5) or 6 (org.kde.kwalletd6); 5 when not given
  open     its wallet is open from the start, as after a login that opens it

It keeps one wallet, "kdewallet", closed until a client opens it. Opening a closed wallet is where
the real daemon asks for its password; here it opens at once, and "asksForPassword" is printed so
tests see that it would have asked. Entries live in memory.

Prints "ready" once it owns the name, then one "call <method> <arguments…>" line per call
(never a secret).
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

VERSION = "6" if "6" in sys.argv[1:] else "5"
NAME = "org.kde.kwalletd" + VERSION
PATH = "/modules/kwalletd" + VERSION
KWALLET = "org.kde.KWallet"
WALLET = "kdewallet"
HANDLE = 1


def said(method, *arguments):
    print(" ".join(["call", method] + [str(a) for a in arguments]), flush=True)


class KWallet(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.open_wallet = "open" in sys.argv[1:]
        # The applications that opened the wallet, as the real daemon's sessions.
        self.sessions = set()
        self.entries = {}

    @dbus.service.method(KWALLET, in_signature="", out_signature="b")
    def isEnabled(self):
        said("isEnabled")
        return True

    @dbus.service.method(KWALLET, in_signature="", out_signature="s")
    def networkWallet(self):
        said("networkWallet")
        return WALLET

    @dbus.service.method(KWALLET, in_signature="s", out_signature="b")
    def isOpen(self, wallet):
        said("isOpen", wallet)
        return wallet == WALLET and self.open_wallet

    @dbus.service.method(KWALLET, in_signature="sss", out_signature="b")
    def keyDoesNotExist(self, wallet, folder, key):
        said("keyDoesNotExist", wallet, folder, key)
        return (folder, key) not in self.entries

    @dbus.service.method(KWALLET, in_signature="sxs", out_signature="i")
    def open(self, wallet, window, appid):
        said("open", wallet, appid)
        if not self.open_wallet:
            # The real daemon asks for the wallet's password here.
            said("asksForPassword", wallet)
        self.open_wallet = True
        self.sessions.add(str(appid))
        return HANDLE

    @dbus.service.method(KWALLET, in_signature="sb", out_signature="i")
    def close(self, wallet, force):
        said("close", wallet)
        self.open_wallet = False
        self.sessions.clear()
        return 0

    @dbus.service.method(KWALLET, in_signature="s", out_signature="as")
    def users(self, wallet):
        said("users", wallet)
        return dbus.Array(sorted(self.sessions) if wallet == WALLET and self.open_wallet else [], signature="s")

    @dbus.service.method(KWALLET, in_signature="isss", out_signature="i")
    def entryType(self, handle, folder, key, appid):
        said("entryType", folder, key)
        return 1 if (folder, key) in self.entries else 0

    @dbus.service.method(KWALLET, in_signature="isss", out_signature="s")
    def readPassword(self, handle, folder, key, appid):
        said("readPassword", folder, key)
        return self.entries.get((folder, key), "")

    @dbus.service.method(KWALLET, in_signature="issss", out_signature="i")
    def writePassword(self, handle, folder, key, value, appid):
        said("writePassword", folder, key)
        self.entries[(folder, key)] = value
        return 0

    @dbus.service.method(KWALLET, in_signature="isss", out_signature="i")
    def removeEntry(self, handle, folder, key, appid):
        said("removeEntry", folder, key)
        self.entries.pop((folder, key), None)
        return 0


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    wallet = KWallet(bus)
    owned = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del owned, wallet


if __name__ == "__main__":
    main()
