#!/usr/bin/python3
"""A stand-in for KWallet's daemon on the session bus, owning org.kde.kwalletd5.

It keeps one wallet, "kdewallet", closed until a client opens it. Opening it is where the real
daemon shows its password or access dialog; here it opens at once, and the call is printed so
tests see that it was made. Entries live in memory.

Prints "ready" once it owns the name, then one "call <method> <arguments…>" line per call
(never a secret).
"""
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.kde.kwalletd5"
PATH = "/modules/kwalletd5"
KWALLET = "org.kde.KWallet"
WALLET = "kdewallet"
HANDLE = 1


def said(method, *arguments):
    print(" ".join(["call", method] + [str(a) for a in arguments]), flush=True)


class KWallet(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.open_wallet = False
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
        # The real daemon asks the user here.
        said("open", wallet, appid)
        self.open_wallet = True
        return HANDLE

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
