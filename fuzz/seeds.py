#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into corpus/<target>/seed-*:
the scenes, the system root and the test data of the repository, and small
inputs made here for forms the readers must refuse. Run by hand after
changing a source; the build never runs it. Inputs the fuzzers found are
kept beside the seeds under other names and are not touched."""
import glob
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
FRAMEWORKS = os.path.join(ROOT, "scenes", "root", "System", "Library",
                          "PrivateFrameworks")
DATA = os.path.join(ROOT, "tests", "platform", "data")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def seeds(target, named):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    for old in glob.glob(os.path.join(folder, "seed-*")):
        os.remove(old)
    for name, data in named.items():
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)


def system_root():
    """Every file of the system root, by its framework and name."""
    files = {}
    for path in sorted(glob.glob(os.path.join(FRAMEWORKS, "**", "*"),
                                 recursive=True)):
        if os.path.isfile(path):
            rel = os.path.relpath(path, FRAMEWORKS)
            name = rel.replace(".framework", "").replace(".lproj", "")
            files[name.replace(os.sep, "-")] = read(path)
    return files


def binary(files):
    return {k: v for k, v in files.items() if v.startswith(b"bplist")}


def xml(files):
    return {k: v for k, v in files.items() if v.lstrip().startswith(b"<")}


def text_tables(files):
    return {k: v for k, v in files.items()
            if not v.startswith(b"bplist") and not v.lstrip().startswith(b"<")}


def nested(opening, closing, levels):
    return opening * levels + closing * levels


root = system_root()
data = {os.path.basename(p): read(p)
        for p in sorted(glob.glob(os.path.join(DATA, "*")))
        if os.path.isfile(p) and not p.endswith(".py")
        and os.path.getsize(p) <= 4096}

seeds("binary_plist", {**binary(root), **binary(data)})

# The two forms that once hid nesting from the markup check, at a depth past
# the limit, and markup that XML readers take in different ways.
seeds("xml_plist", {
    **xml(root), **xml(data),
    "slash-attributes": "<plist>" + nested('<array a="/>">', "</array>", 70)
                        + "</plist>",
    "open-comment": "<plist><!-->" + "</array>" * 70 + "-->"
                    + nested("<array>", "</array>", 70) + "</plist>",
    "markup-in-text": '<?xml version="1.0"?><!-- <dict> --><plist version="1.0">'
                      "<dict><key>a&amp;b</key><string><![CDATA[<x>]]>&#x41;"
                      "</string><key>n</key><integer>-5</integer><key>r</key>"
                      "<real>1.5</real><key>d</key><data>AAE=</data><key>t</key>"
                      "<date>2026-01-02T03:04:05Z</date><key>b</key><true/>"
                      "</dict></plist>",
    "doctype-subset": '<!DOCTYPE plist [<!ENTITY a "<array>">]><plist>'
                      "<string>&a;</string></plist>",
    "single-quotes": "<plist version='1.0'><array a='/'></array></plist>",
})

seeds("strings_table", {
    **text_tables(root),
    "classic": '/* c */ "Not Now" = "Nicht jetzt"; // x\nCancel = Abbrechen;\n'
               '"k" = "\\U00e9\\UD83D\\UDC4D\\101\\n";\n"alone";\n',
    "braced": '{ a = (1, (2), "x",); b = { c = <0fA1 bc>; }; }',
    "utf16-be": b"\xfe\xff" + '"a" = "b";'.encode("utf-16-be"),
    "deep": "a = " + "(" * 70 + "x" + ")" * 70 + ";",
    "unterminated": '"a" = "b";\n/* open',
})

scenes = {os.path.basename(p): read(p)
          for p in sorted(glob.glob(os.path.join(ROOT, "scenes", "*.json")))
          if not p.endswith("schema.json")}
seeds("scene", {
    **scenes,
    "web-view-at-infinity": """{"apps": [{"bundle": "a.b", "tree": [
  {"type": "webView", "frame": [1e308, 0, 390, 400], "offset": [-1e308, 0],
   "content": [1e308, 400],
   "children": [{"type": "button", "label": "far", "frame": [1e308, 0, 10, 10]}]}]}]}""",
    "fields-keyboard": """{"screen": [390, 844], "apps": [{"bundle": "a.b",
  "keyboard": {"height": 300, "accessory": true, "ignores_done": true,
               "drops_accessory": true, "show_delay": 0.5},
  "snapshot_delay": 0.1, "snapshot_fails": 1, "tree": [
  {"type": "textField", "identifier": "f", "frame": [0, 100, 390, 44],
   "focus_delay": 0.3, "select_all": false, "max_length": 4,
   "value": "abc", "placeholder": "p"},
  {"type": "secureTextField", "identifier": "s", "refuses_focus": true,
   "frame": [0, 150, 390, 44]},
  {"type": "textView", "rejects_text": true, "frame": [0, 200, 390, 44]},
  {"type": 49, "label": "by number", "frame": [0, 250, 10, 10]}]}]}""",
    "hidden-and-clipped": """{"apps": [
  {"bundle": "com.apple.springboard", "tree": [
   {"type": "alert", "visible": false, "frame": [50, 300, 290, 200]}]},
  {"bundle": "a.b", "tree": [
   {"type": "other", "visible": false, "frame": [0, 0, 390, 844], "children": [
     {"type": "button", "label": "under", "visible": true,
      "frame": [0, 0, 390, 844]}]},
   {"type": "table", "frame": [0, 100, 390, 300], "children": [
     {"type": "cell", "label": "out", "frame": [0, 350, 390, 100]}]},
   {"type": "other", "frame": [0, 0, 0, 0], "children": [
     {"type": "webView", "frame": [0, 500, 0, 0], "children": [
       {"type": "link", "label": "l", "frame": [0, 0, 50, 50]}]}]}]}]}""",
    "screens": """{"apps": [{"bundle": "a.b", "tree": [
  {"type": "textField", "identifier": "f", "frame": [0, 100, 390, 44]},
  {"type": "button", "label": "next", "frame": [0, 200, 390, 44],
   "on_tap": [{"go": "code", "delay": 0.5}]}],
  "screens": {
   "code": [
    {"type": "staticText", "label": "late", "after": 1, "until": 3,
     "frame": [0, 50, 390, 20]},
    {"type": "button", "label": "back", "frame": [0, 0, 100, 100],
     "on_tap": [{"go": "main"}, {"go": "home", "fresh": true, "app": "c.d"}]}],
   "home": [{"type": "sheet", "frame": [0, 400, 390, 444]}]}},
  {"bundle": "c.d", "screens": {"home": [
   {"type": "button", "label": "again", "frame": [0, 0, 390, 844],
    "on_tap": [{"go": "home"}]}]}}]}""",
    "actions": """{"apps": [{"bundle": "a.b", "tree": [
  {"type": "button", "label": "go", "identifier": "go", "frame": [0, 0, 100, 100],
   "on_tap": [{"show": {"type": "sheet", "identifier": "sh",
                        "children": [{"type": "button", "label": "x"}]}},
              {"set": "go", "label": "gone", "value": 1},
              {"remove": "nothing"},
              {"state": "c.d", "to": 4},
              {"show": {"type": "staticText"}, "into": "sh", "app": "c.d"}]},
  {"type": "staticText", "label": "t", "ticks": true, "after": 0.5,
   "until": 10}]},
  {"bundle": "c.d", "state": 2, "tree": [
   {"type": "webView", "frame": [0, 0, 390, 400], "content": [390, 900],
    "offset": [0, 50], "children": [
     {"type": "link", "label": "l", "frame": [0, 500, 50, 50],
      "on_tap": [{"dismiss": true}]}]}]}]}""",
    "touches": """{"apps": [{"bundle": "a.b", "keyboard": {"accessory": true},
  "tree": [
  {"type": "textField", "identifier": "f", "frame": [0, 100, 390, 44]},
  {"type": "other", "touches": "take", "frame": [0, 0, 390, 50]},
  {"type": "button", "touches": "pass", "frame": [0, 100, 390, 44],
   "on_tap": [{"remove": "f"}]},
  {"type": "webView", "frame": [0, 200, 390, 400], "content": [390, 900],
   "children": [{"type": "link", "touches": "block", "frame": [0, 0, 10, 10]}]},
  {"type": "toolbar", "touches": "pass", "frame": [0, 550, 390, 50]},
  {"type": "window", "frame": [0, 0, 390, 844]}]}]}""",
    "unknown-key": '{"apps": [{"bundle": "a", "tree": [{"type": "buton"}]}],'
                   ' "extra": 1}',
})

CAPTURES = os.path.join(DATA, "captures")
captures = {os.path.basename(p): read(p)
            for p in sorted(glob.glob(os.path.join(CAPTURES, "*.xml")))}
seeds("capture_import", {
    **captures,
    # Two captures in one input, set apart by a NUL byte.
    "two-apps": captures["wrapper.xml"] + b"\0" + captures["keyboard.xml"],
    "truncated": captures["overlay.xml"][:700],
    "not-an-app": "<plist><dict><key>a</key><string>b</string></dict></plist>",
    "deep": '<a type="Application">' + nested("<o>", "</o>", 210) + "</a>",
    "nested-pages": """<a type="Application" width="390" height="844">
<v type="WebView" x="0" y="100" width="390" height="500">
<v type="XCUIElementTypeWebView" x="0" y="-400" width="390" height="900">
<l type="Link" label="&#x1F600;&amp;&#0;" x="1e308" y="-1e308" width="nan" height="1e9"/>
</v></v><k type="Keyboard" x="0" y="553" width="390" height="291"/>
<t type="Toolbar" x="0" y="509" width="390" height="44" enabled="false"/></a>""",
})

seeds("faults", {
    "every-kind": """{"$schema": "scene.schema.json", "faults": [
  {"on": "snapshot", "app": "a.b", "call": 2, "fail": true},
  {"on": "tap", "every": 2, "fail": "Failed to tap"},
  {"on": "drag", "from": 0, "until": 100, "delay": 0.5},
  {"on": "key", "call": 3, "lose": true},
  {"on": "text", "keep": 2},
  {"on": "state", "unfocus": true, "in": "a.b"},
  {"on": "tap", "call": 1, "show": {"type": "alert", "identifier": "x",
    "frame": [0, 0, 390, 200], "children": [{"type": "button",
    "label": "OK", "frame": [0, 150, 390, 50], "on_tap": [{"dismiss": true}]}]}},
  {"on": "snapshot", "every": 3, "state": 1, "in": "c.d"},
  {"on": "key", "show": {"type": "sheet", "frame": [0, 400, 390, 444]}}]}""",
    "far-node": """{"faults": [{"on": "snapshot", "show": {"type": "sheet",
  "frame": [1e308, 0, 1e308, 10]}}]}""",
    "unknown-app": """{"faults": [{"on": "tap", "app": "no.such", "lose": true},
  {"on": "text", "state": 4, "in": "no.such"}]}""",
    "long-delay": """{"faults": [{"on": "snapshot", "delay": 10000000},
  {"on": "drag", "every": 1, "delay": 1e7}]}""",
    "two-things": '{"faults": [{"on": "tap", "lose": true, "keep": 1}]}',
    "not-a-list": '{"faults": {"on": "tap"}}',
    "bad-utf8": b'{"faults": [{"on": "\xff", "lose": true}]}',
})

seeds("text", {
    "ascii": "  ping  \t",
    "canonical-pair": "Cafe\u0301\0Caf\u00e9",
    "graphemes": "\U0001F1E9\U0001F1EA\U0001F469\u200d\U0001F4BB\u1100\u1161\u11a8",
    "percent": "Don%27t%20Allow%",
    "percent-bad-utf8": "%FF%FE",
    "numbers": "-2147483649",
    "real": "-3.5e2",
    "nan": "nan",
    "hex-real": "0x1p-1074",
    "spaces": "\u2028\u00a0x\u3000\u0085",
    "invalid": b"\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80\xff",
})

seeds("line_reader", {
    "ping": b"\x01ping\n",
    "no-newline-silence": b"\x00ping",
    "two-lines": b"\x01ping\nquit\n",
    "over-cap": b"\x03" + b"a" * 40 + b"\n",
    "at-cap": b"\x03" + b"a" * 16 + b"\n",
    "invalid-utf8": b"\x01 \xff\xfe tap 0 x \r\n",
    "past-one-chunk": b"\x01" + b"x" * 5000 + b"\n" + b"y" * 4000,
    "empty": b"\x01",
})

seeds("commands", {
    "empty": "",
    "alert-allow": "0 Allow",
    "alert-encoded": "0 Don%27t%20Allow",
    "sheet": "com.example.shop",
    "sheet-not-now": "com.example.shop 0 Nicht%20jetzt",
    "sheet-save": "com.example.shop 0 Passwort%20sichern",
    "canonical-label": "com.example.two 0 OK",
    "decomposed": "com.example.two 0 Caf%C3%A9",
    "index": "1 Allow",
    "bad-encoding": "com.example.shop 0 100%",
    "whole-line": "tap-sheet com.example.two 0 OK",
    "app-arguments": "com.example.shop 0,0,390,844 0 Caf%C3%A9 10,10",
    "several-bundles": "com.example.shop,com.example.two",
    "read-app-two": "com.example.shop,com.example.mail 0,0,390,844",
    "tap-app-field": "com.example.shop 0,0,390,844 0 E-Mail",
    "swipe-app-page": "com.example.shop 0,0,390,844 0 300 195,400",
    "swipe-app-far": "com.example.shop 0,0,390,844 -1e5 1e9",
    "type-app-text": "com.example.shop 0,0,390,844 0 E-Mail a%20b%F0%9F%98%80",
    "type-app-clear": "com.example.shop 0,0,390,844 0 E-Mail",
    "only-commas": ",,, 0,0,390,844 0 x 1,1",
})
