#!/usr/bin/python3
"""A file manager's drag, for the tests: a small window at X,Y whose content drags local files.

    drag_source.py X Y PATH...

Offers the paths as "text/uri-list" (what file managers offer) to whatever window the pointer
releases them over. Prints {"ready": [x, y, width, height]} once the window is on screen, then
{"dropped": true} when a drop took the data. Ends after 120 seconds, or when standard input closes.
"""
import json
import sys
import urllib.parse

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SIZE = 60


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    uris = ["file://" + urllib.parse.quote(p) for p in sys.argv[3:]]
    window = Gtk.Window(title="drag source")
    window.set_decorated(False)
    window.set_default_size(SIZE, SIZE)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)

    def on_get(widget, context, selection, info, time):
        selection.set_uris(uris)
        print(json.dumps({"dropped": True}), flush=True)

    box.connect("drag-data-get", on_get)

    def on_mapped(widget, event):
        def report():
            wx, wy = window.get_position()
            w, h = window.get_size()
            print(json.dumps({"ready": [wx, wy, w, h]}), flush=True)
            return False

        GLib.timeout_add(200, report)
        return False

    window.connect("map-event", on_mapped)
    window.connect("destroy", Gtk.main_quit)
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *a: (Gtk.main_quit(), False)[1])
    GLib.timeout_add_seconds(120, Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
