#!/usr/bin/env python3
"""Writes the property-list fixtures of bundle_test.cc. Run by hand; the
build never runs it."""
import datetime
import os
import plistlib

HERE = os.path.dirname(os.path.abspath(__file__))

TYPES = {
    "text": "Schlie\u00dfen",
    "negative": -5,
    "large": 2 ** 40,
    "real": 1.5,
    "yes": True,
    "no": False,
    "data": b"\x00\x01",
    "date": datetime.datetime(2026, 1, 2, 3, 4, 5),
    "list": [1, "a", [], {}],
    "nested": {"Not Now": "Nicht jetzt"},
}


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def deep(levels):
    value = "bottom"
    for _ in range(levels):
        value = [value]
    return {"deep": value}


write("types.bplist", plistlib.dumps(TYPES, fmt=plistlib.FMT_BINARY))
write("types.xml", plistlib.dumps(TYPES, fmt=plistlib.FMT_XML))
write("array.bplist", plistlib.dumps(["Not Now"], fmt=plistlib.FMT_BINARY))
write("array.xml", plistlib.dumps(["Not Now"], fmt=plistlib.FMT_XML))
write("deep.bplist", plistlib.dumps(deep(200), fmt=plistlib.FMT_BINARY))
write("deep.xml", plistlib.dumps(deep(200), fmt=plistlib.FMT_XML))
