#!/usr/bin/env python3
"""Writes the property-list fixtures of bundle_test.cc. Run by hand; the
build never runs it."""
import datetime
import os
import plistlib
import struct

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


def shared_references(levels):
    """A dictionary whose value is an array holding the next array twice,
    `levels` deep: a few hundred bytes that expand to 2**levels values."""
    objects = [bytes([0xD1, 1, 2]), b"\x51k"]
    for i in range(levels):
        following = 3 + i
        objects.append(bytes([0xA2, following, following]))
    objects.append(b"\x51x")
    body = b"bplist00"
    offsets = []
    for o in objects:
        offsets.append(len(body))
        body += o
    table = len(body)
    for offset in offsets:
        body += struct.pack(">H", offset)
    body += b"\0" * 6 + bytes([2, 1])
    body += struct.pack(">QQQ", len(objects), 0, table)
    return body


write("shared.bplist", shared_references(40))
write("nul-key.bplist", plistlib.dumps({"a\0b": "x"}, fmt=plistlib.FMT_BINARY))
write("large.bplist", plistlib.dumps({"max": 2 ** 64 - 1, "min": -2 ** 63},
                                      fmt=plistlib.FMT_BINARY))


def fan_out(levels, ways, text):
    """A dictionary whose value is an array of `ways` references to the next
    array, `levels` deep, the last referring to one string `ways` times:
    some 500 bytes that expand to ways**levels copies of the string."""
    def reference_array(following):
        return bytes([0xAF, 0x10, ways]) + bytes([following] * ways)

    objects = [bytes([0xD1, 1, 2]), b"\x51k"]
    for i in range(levels):
        objects.append(reference_array(3 + i))
    objects.append(bytes([0x5F, 0x11]) + struct.pack(">H", len(text)) + text)
    body = b"bplist00"
    offsets = []
    for o in objects:
        offsets.append(len(body))
        body += o
    table = len(body)
    for offset in offsets:
        body += struct.pack(">H", offset)
    body += b"\0" * 6 + bytes([2, 1])
    body += struct.pack(">QQQ", len(objects), 0, table)
    return body


write("fan-out.bplist", fan_out(3, 60, b"x" * 256))
