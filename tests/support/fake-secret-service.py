#!/usr/bin/python3
"""A secret service of the tests' own on the session bus, owning org.freedesktop.secrets.

  silent     takes every call and never answers, as a hung secret service does
  prompting  answers like a locked keyring: every read, write or removal needs an unlock
             prompt, and the prompt never completes, as when nobody answers the password
             dialog
  forgetful  an unlocked keyring that acknowledges every item it is given and keeps none

Prints "ready" once it owns the name, then one "call <Interface>.<Method>" line per call.
"""
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.secrets"
BASE = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"
LOGIN = BASE + "/collection/login"
LOCKED_ITEM = LOGIN + "/1"
PROMPT_PATH = BASE + "/prompt/unlock"


def said(interface, method):
    print("call %s.%s" % (interface, method), flush=True)


class Properties(dbus.service.Object):
    interface = ""
    properties = {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        said(PROPERTIES, "Get")
        return self.properties[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        said(PROPERTIES, "GetAll")
        return self.properties if interface in ("", self.interface) else {}

    @dbus.service.method(PROPERTIES, in_signature="ssv")
    def Set(self, interface, name, value):
        said(PROPERTIES, "Set")


class Service(Properties):
    interface = SERVICE
    properties = {"Collections": dbus.Array([dbus.ObjectPath(LOGIN)], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        said(SERVICE, "OpenSession")
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(BASE + "/session/1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        said(SERVICE, "SearchItems")
        return dbus.Array([], signature="o"), dbus.Array([dbus.ObjectPath(LOCKED_ITEM)], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        said(SERVICE, "Unlock")
        return dbus.Array([], signature="o"), dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        said(SERVICE, "Lock")
        return dbus.Array([], signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        said(SERVICE, "GetSecrets")
        return dbus.Dictionary({}, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        said(SERVICE, "ReadAlias")
        return dbus.ObjectPath(LOGIN)

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        said(SERVICE, "CreateCollection")
        return dbus.ObjectPath("/"), dbus.ObjectPath(PROMPT_PATH)


class Collection(Properties):
    interface = COLLECTION
    properties = {
        "Items": dbus.Array([dbus.ObjectPath(LOCKED_ITEM)], signature="o"),
        "Label": dbus.String("Login"),
        "Locked": dbus.Boolean(True),
        "Created": dbus.UInt64(0),
        "Modified": dbus.UInt64(0),
    }

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        said(COLLECTION, "CreateItem")
        return dbus.ObjectPath("/"), dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        said(COLLECTION, "SearchItems")
        return dbus.Array([dbus.ObjectPath(LOCKED_ITEM)], signature="o")

    @dbus.service.method(COLLECTION, in_signature="", out_signature="o")
    def Delete(self):
        said(COLLECTION, "Delete")
        return dbus.ObjectPath(PROMPT_PATH)


class Item(Properties):
    interface = ITEM
    properties = {
        "Locked": dbus.Boolean(True),
        "Label": dbus.String("Wendril"),
        "Attributes": dbus.Dictionary({}, signature="ss"),
        "Created": dbus.UInt64(0),
        "Modified": dbus.UInt64(0),
    }

    @dbus.service.method(ITEM, in_signature="", out_signature="o")
    def Delete(self):
        said(ITEM, "Delete")
        return dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        said(ITEM, "GetSecret")
        raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")


class ForgetfulService(Service):
    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        said(SERVICE, "SearchItems")
        return dbus.Array([], signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        said(SERVICE, "Unlock")
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")


class ForgetfulCollection(Collection):
    properties = dict(Collection.properties, Items=dbus.Array([], signature="o"), Locked=dbus.Boolean(False))

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        # Acknowledged with the path an item would have; nothing is kept.
        said(COLLECTION, "CreateItem")
        return dbus.ObjectPath(LOCKED_ITEM), dbus.ObjectPath("/")

    @dbus.service.method(COLLECTION, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        said(COLLECTION, "SearchItems")
        return dbus.Array([], signature="o")


class Prompt(dbus.service.Object):
    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        # The dialog is "shown" and nobody ever answers it: Completed is never sent.
        said(PROMPT, "Prompt")

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        said(PROMPT, "Dismiss")
        self.Completed(True, dbus.String("", variant_level=1))

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "silent"
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    objects = []
    if mode == "silent":
        held = []

        def swallow(connection, message):
            if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
                return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
            if message.get_destination() not in (NAME, bus.get_unique_name()):
                return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
            said(message.get_interface(), message.get_member())
            held.append(message)
            return dbus.lowlevel.HANDLER_RESULT_HANDLED

        bus.add_message_filter(swallow)
    elif mode == "forgetful":
        objects = [
            ForgetfulService(bus, BASE),
            ForgetfulCollection(bus, LOGIN),
            ForgetfulCollection(bus, BASE + "/aliases/default"),
        ]
    else:
        objects = [
            Service(bus, BASE),
            Collection(bus, LOGIN),
            Collection(bus, BASE + "/aliases/default"),
            Item(bus, LOCKED_ITEM),
            Prompt(bus, PROMPT_PATH),
        ]
    owned = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del owned, objects


if __name__ == "__main__":
    main()
