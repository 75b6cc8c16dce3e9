#!/usr/bin/python3
"""The desktop portal's file chooser, as the tests' own stand-in for the user's desktop.

GLib also asks the portal for proxies and the network's state once GTK_USE_PORTAL is set; those
are answered as a desktop without a proxy on a working network would.

Owns org.freedesktop.portal.Desktop on the session bus of the test (never the user's) and answers
the FileChooser interface that GTK's native file chooser speaks when GTK_USE_PORTAL=1. Each request
is written to standard output as one JSON line ({"method", "title", "options"}); it is answered with
the next line read from standard input: {"paths": [...]} chooses those local paths, {"cancel": true}
cancels. A request waits until its answer line arrives, as a dialog waits for its user. Ends when
standard input closes.
"""
import json
import sys
import urllib.parse

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
FILE_CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"
PROXY_RESOLVER = "org.freedesktop.portal.ProxyResolver"
NETWORK_MONITOR = "org.freedesktop.portal.NetworkMonitor"
# Version 3 brings folder choosing, which GTK asks for before it uses the portal for folders.
VERSIONS = {FILE_CHOOSER: 3, PROXY_RESOLVER: 1, NETWORK_MONITOR: 3}
FULL_CONNECTIVITY = 4


def plain(value):
    """A D-Bus value as JSON can hold it."""
    if isinstance(value, (dbus.Array, list)):
        if getattr(value, "signature", None) == "y":
            return bytes(value).rstrip(b"\0").decode("utf-8", "replace")
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Struct):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return value


class Request(dbus.service.Object):
    """One open chooser: answered once through its Response signal, then gone."""

    def __init__(self, bus, path, caller):
        super().__init__(bus, path)
        self.bus = bus
        self.path = path
        self.caller = caller

    def respond(self, response, results):
        # Sent to the caller alone, as the desktop's portal does: GTK adds no match rule for it.
        message = dbus.lowlevel.SignalMessage(self.path, REQUEST, "Response")
        message.set_destination(self.caller)
        message.append(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"), signature="ua{sv}")
        self.bus.send_message(message)
        self.remove_from_connection()

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class FileChooser(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.waiting = []  # requests without an answer yet
        self.answers = []  # answers without a request yet

    def open_request(self, method, sender, title, options):
        token = str(options.get("handle_token", "t%d" % id(options)))
        path = "%s/request/%s/%s" % (OBJECT_PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path, sender)
        print(json.dumps({"method": method, "title": str(title), "options": plain(options)}), flush=True)
        self.waiting.append(request)
        # The caller listens for the response on the returned path; answer once the reply is out.
        GLib.timeout_add(50, self.answer_waiting)
        return dbus.ObjectPath(path)

    def answer_waiting(self):
        while self.waiting and self.answers:
            request, answer = self.waiting.pop(0), self.answers.pop(0)
            if answer.get("cancel"):
                # As the desktop's portal does: "uris" is always there, empty when cancelled
                # (GTK reads it unconditionally).
                request.respond(1, {"uris": dbus.Array([], signature="s")})
            else:
                uris = ["file://" + urllib.parse.quote(p) for p in answer.get("paths", [])]
                request.respond(0, {"uris": dbus.Array(uris, signature="s")})
        return False

    def add_answer(self, answer):
        self.answers.append(answer)
        self.answer_waiting()

    @dbus.service.method(FILE_CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent_window, title, options, sender=None):
        return self.open_request("OpenFile", sender, title, options)

    @dbus.service.method(FILE_CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent_window, title, options, sender=None):
        return self.open_request("SaveFile", sender, title, options)

    @dbus.service.method(PROXY_RESOLVER, in_signature="s", out_signature="as")
    def Lookup(self, uri):
        return dbus.Array(["direct://"], signature="s")

    @dbus.service.method(NETWORK_MONITOR, in_signature="", out_signature="b")
    def GetAvailable(self):
        return True

    @dbus.service.method(NETWORK_MONITOR, in_signature="", out_signature="b")
    def GetMetered(self):
        return False

    @dbus.service.method(NETWORK_MONITOR, in_signature="", out_signature="u")
    def GetConnectivity(self):
        return dbus.UInt32(FULL_CONNECTIVITY)

    @dbus.service.method(NETWORK_MONITOR, in_signature="", out_signature="a{sv}")
    def GetStatus(self):
        return {"available": True, "metered": False, "connectivity": dbus.UInt32(FULL_CONNECTIVITY)}

    @dbus.service.method(NETWORK_MONITOR, in_signature="su", out_signature="b")
    def CanReach(self, hostname, port):
        return True

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface in VERSIONS and name == "version":
            return dbus.UInt32(VERSIONS[interface])
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface in VERSIONS:
            return {"version": dbus.UInt32(VERSIONS[interface])}
        return {}


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    chooser = FileChooser(bus)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if line.strip():
            chooser.add_answer(json.loads(line))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print(json.dumps({"ready": True}), flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
