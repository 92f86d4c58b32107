"""The scene schema and the scene loader held together: the project's
scenes and a table of scenes each wrong in one way (unknown keys, wrong
types, values out of range, in each kind of object, node and action) go
through Python's jsonschema and through `pelmot-scene check`, and every
scene the one takes and the other refuses is named."""

from __future__ import annotations

import copy
import json
import os
import subprocess
import unittest
from pathlib import Path
from typing import Any, Callable

try:
    import jsonschema
except ImportError:  # Debian's python3-jsonschema
    jsonschema = None

SOURCE_DIR = Path(os.environ.get("PELMOT_SOURCE_DIR", Path(__file__).parents[2]))
SCENE_TOOL = os.environ.get("PELMOT_SCENE_BIN", "pelmot-scene")

# One of everything the format has, which both sides take.
BASE: dict[str, Any] = {
    "$schema": "scene.schema.json",
    "screen": [390, 844],
    "languages": ["en"],
    "apps": [
        {
            "bundle": "com.apple.springboard",
            "tree": [
                {
                    "type": "alert",
                    "label": "Allow?",
                    "frame": [52, 322, 286, 200],
                    "children": [
                        {
                            "type": "button",
                            "label": "Allow",
                            "frame": [195, 478, 143, 44],
                            "on_tap": [{"dismiss": True}],
                        }
                    ],
                }
            ],
        },
        {
            "bundle": "com.example.shop",
            "name": "Shop",
            "state": 4,
            "snapshot_delay": 0,
            "snapshot_fails": 0,
            "keyboard": {
                "height": 291,
                "accessory": True,
                "ignores_done": False,
                "drops_accessory": False,
                "show_delay": 0,
            },
            "tree": [
                {
                    "type": "textField",
                    "identifier": "email",
                    "placeholder": "Email",
                    "value": "",
                    "frame": [20, 140, 350, 44],
                    "focus_delay": 0.3,
                    "refuses_focus": False,
                    "select_all": True,
                    "rejects_text": False,
                    "max_length": 40,
                },
                {
                    "type": "button",
                    "identifier": "go",
                    "label": "Sign in",
                    "frame": [20, 260, 350, 50],
                    "touches": "take",
                    "visible": True,
                    "ticks": False,
                    "after": 0,
                    "until": 100,
                    "on_tap": [
                        {"show": {"type": "sheet", "identifier": "saved",
                                  "frame": [0, 484, 390, 360]}},
                        {"set": "email", "label": "E-mail", "value": "x"},
                        {"remove": "saved"},
                        {"state": "com.example.shop", "to": 3},
                        {"dismiss": True, "app": "com.apple.springboard"},
                    ],
                },
                {
                    "type": "webView",
                    "frame": [0, 320, 390, 200],
                    "content": [390, 800],
                    "offset": [0, 10],
                    "children": [{"type": 48, "label": "Page"}],
                },
            ],
        },
    ],
    "faults": [
        {"on": "snapshot", "app": "com.example.shop", "call": 2, "fail": True},
        {"on": "tap", "every": 3, "from": 1, "until": 9, "delay": 0.5},
        {"on": "text", "keep": 5},
        {"on": "key", "lose": True},
        {"on": "tap", "unfocus": True, "in": "com.example.shop"},
        {"on": "state", "state": 3, "in": "com.example.shop"},
        {"on": "tap", "show": {"type": "alert", "identifier": "low"}},
        {"on": "drag", "fail": "the drag failed"},
    ],
}


def at(path: str) -> Callable[[dict[str, Any]], Any]:
    """The object at a slash path of BASE's copy ("apps/1/tree/0")."""

    def find(scene: dict[str, Any]) -> Any:
        here: Any = scene
        for step in filter(None, path.split("/")):
            here = here[int(step)] if isinstance(here, list) else here[step]
        return here

    return find


SHOP = "apps/1"
FIELD = "apps/1/tree/0"
BUTTON = "apps/1/tree/1"
WEB = "apps/1/tree/2"
ACTIONS = "apps/1/tree/1/on_tap"

# (what is wrong, where, key, value): the key set to the value there; a
# value of DELETE removes the key.
DELETE = object()
WRONG: list[tuple[str, str, str, Any]] = [
    ("an unknown top-level key", "", "colour", 1),
    ("an unknown app key", SHOP, "colour", 1),
    ("an unknown node key", FIELD, "colour", 1),
    ("an unknown keyboard key", SHOP + "/keyboard", "colour", 1),
    ("an unknown fault key", "faults/0", "colour", 1),
    ("a screen of one number", "", "screen", [390]),
    ("a screen of no width", "", "screen", [0, 844]),
    ("a screen of text", "", "screen", ["390", "844"]),
    ("languages not a list", "", "languages", "en"),
    ("an empty language", "", "languages", [""]),
    ("apps not a list", "", "apps", {}),
    ("an app without a bundle", SHOP, "bundle", DELETE),
    ("an empty bundle", SHOP, "bundle", ""),
    ("a state of 5", SHOP, "state", 5),
    ("a state of -1", SHOP, "state", -1),
    ("a state of 2.5", SHOP, "state", 2.5),
    ("a state as text", SHOP, "state", "4"),
    ("a name that is a number", SHOP, "name", 3),
    ("a negative snapshot delay", SHOP, "snapshot_delay", -1),
    ("snapshot_fails as text", SHOP, "snapshot_fails", "yes"),
    ("snapshot_fails below 0", SHOP, "snapshot_fails", -2),
    ("a tree that is an object", SHOP, "tree", {}),
    ("a keyboard of negative height", SHOP + "/keyboard", "height", -1),
    ("accessory as a number", SHOP + "/keyboard", "accessory", 1),
    ("a node without a type", FIELD, "type", DELETE),
    ("an unknown type name", FIELD, "type", "buton"),
    ("a type number of 0", FIELD, "type", 0),
    ("a type number of 83", FIELD, "type", 83),
    ("a type number of 4.5", FIELD, "type", 4.5),
    ("a frame of three numbers", FIELD, "frame", [0, 0, 10]),
    ("a frame of negative width", FIELD, "frame", [0, 0, -10, 10]),
    ("a frame of text", FIELD, "frame", ["0", 0, 10, 10]),
    ("a label that is a number", FIELD, "label", 5),
    ("an identifier that is a list", FIELD, "identifier", []),
    ("a value that is a list", FIELD, "value", [1]),
    ("a value that is null", FIELD, "value", None),
    ("children that is an object", FIELD, "children", {}),
    ("a negative focus delay", FIELD, "focus_delay", -0.5),
    ("a focus delay past ten million", FIELD, "focus_delay", 1e8),
    ("refuses_focus as text", FIELD, "refuses_focus", "true"),
    ("a negative max_length", FIELD, "max_length", -1),
    ("a fractional max_length", FIELD, "max_length", 2.5),
    ("touches of another word", BUTTON, "touches", "grab"),
    ("visible as a number", BUTTON, "visible", 0),
    ("ticks as a number", BUTTON, "ticks", 1),
    ("a negative after", BUTTON, "after", -1),
    ("until as text", BUTTON, "until", "soon"),
    ("on_tap that is an object", BUTTON, "on_tap", {"dismiss": True}),
    ("a content of one number", WEB, "content", [390]),
    ("a negative content", WEB, "content", [-1, 800]),
    ("an offset of text", WEB, "offset", ["0", "0"]),
    ("an action of no kind", ACTIONS, "0", {"app": "com.example.shop"}),
    ("an action of an unknown kind", ACTIONS, "0", {"explode": True}),
    ("an action of two kinds", ACTIONS, "0", {"dismiss": True, "remove": "x"}),
    ("dismiss false", ACTIONS, "4", {"dismiss": False}),
    ("a remove of a number", ACTIONS, "2", {"remove": 3}),
    ("a show of a node without a type", ACTIONS, "0", {"show": {"label": "x"}}),
    ("a show into a number", ACTIONS, "0",
     {"show": {"type": "sheet"}, "into": 3}),
    ("a set with an unknown key", ACTIONS, "1", {"set": "email", "size": 3}),
    ("a set of a number", ACTIONS, "1", {"set": 3, "label": "x"}),
    ("a state action to 7", ACTIONS, "3", {"state": "com.example.shop", "to": 7}),
    ("a state action without to", ACTIONS, "3", {"state": "com.example.shop"}),
    ("an action's app that is a number", ACTIONS, "4",
     {"dismiss": True, "app": 1}),
    ("faults not a list", "", "faults", {}),
    ("a fault without on", "faults/0", "on", DELETE),
    ("a fault on an unknown call", "faults/0", "on", "swipe"),
    ("a fault's call of 0", "faults/0", "call", 0),
    ("a fault's every as text", "faults/1", "every", "3"),
    ("a fault's negative from", "faults/1", "from", -1),
    ("a fault's negative delay", "faults/1", "delay", -1),
    ("a fault's keep as text", "faults/2", "keep", "5"),
    ("a fault's negative keep", "faults/2", "keep", -1),
    ("a fault's lose false", "faults/3", "lose", False),
    ("a fault's state of 9", "faults/5", "state", 9),
    ("a fault's show without a type", "faults/6", "show", {"label": "x"}),
    ("a fault's fail as a number", "faults/7", "fail", 3),
    ("a fault's empty app", "faults/0", "app", ""),
]


# Scenes right at the edges of what the format allows, which both take.
RIGHT: list[tuple[str, str, str, Any]] = [
    ("no languages", "", "languages", []),
    ("a system root", "", "system_root", "root"),
    ("no faults", "", "faults", []),
    ("a state of 0", SHOP, "state", 0),
    ("a state of 1", SHOP, "state", 1),
    ("snapshot_fails true", SHOP, "snapshot_fails", True),
    ("snapshot_fails of 3", SHOP, "snapshot_fails", 3),
    ("a snapshot delay of ten million", SHOP, "snapshot_delay", 10000000),
    ("no tree", SHOP, "tree", DELETE),
    ("a keyboard of no height", SHOP + "/keyboard", "height", 0),
    ("an empty keyboard", SHOP, "keyboard", {}),
    ("a type number of 1", FIELD, "type", 1),
    ("a type number of 82", FIELD, "type", 82),
    ("a type number written 9.0", FIELD, "type", 9.0),
    ("a state written 4.0", SHOP, "state", 4.0),
    ("a max_length written 40.0", FIELD, "max_length", 40.0),
    ("a fault's call written 2.0", "faults/0", "call", 2.0),
    ("a frame of no size", FIELD, "frame", [0, 0, 0, 0]),
    ("a frame off the screen's origin", FIELD, "frame", [-20, -30, 10, 10]),
    ("a value that is a number", FIELD, "value", 3.5),
    ("a value that is true", FIELD, "value", True),
    ("a max_length of 0", FIELD, "max_length", 0),
    ("a focus delay of 0", FIELD, "focus_delay", 0),
    ("no children", FIELD, "children", []),
    ("touches block", BUTTON, "touches", "block"),
    ("touches pass", BUTTON, "touches", "pass"),
    ("visible false", BUTTON, "visible", False),
    ("no on_tap", BUTTON, "on_tap", []),
    ("a content of no size", WEB, "content", [0, 0]),
    ("a negative offset", WEB, "offset", [-5, -10]),
    ("a show into a node", ACTIONS, "0",
     {"show": {"type": "sheet"}, "into": "go"}),
    ("a set of the label alone", ACTIONS, "1", {"set": "email", "label": "x"}),
    ("a set of the value alone", ACTIONS, "1", {"set": "email", "value": 2}),
    ("a state action to 0", ACTIONS, "3", {"state": "com.example.shop", "to": 0}),
    ("a fault's keep of 0", "faults/2", "keep", 0),
    ("a fault's delay of 0", "faults/1", "delay", 0),
    ("a fault's state of 0", "faults/5", "state", 0),
    ("a fault's state of 4", "faults/5", "state", 4),
    ("a fault's call of 1", "faults/0", "call", 1),
]


def wrong_scene(where: str, key: str, value: Any) -> dict[str, Any]:
    scene = copy.deepcopy(BASE)
    holder = at(where)(scene)
    if isinstance(holder, list):
        holder[int(key)] = value
    elif value is DELETE:
        del holder[key]
    else:
        holder[key] = value
    return scene


def loader_takes(text: str) -> tuple[bool, str]:
    done = subprocess.run(
        [SCENE_TOOL, "check", "-"],
        input=text,
        capture_output=True,
        text=True,
        timeout=60,
    )
    if done.returncode not in (0, 1):
        raise AssertionError(f"pelmot-scene check: status {done.returncode}: {done.stderr}")
    return done.returncode == 0, done.stderr.strip()


@unittest.skipIf(jsonschema is None, "no jsonschema (apt-get install python3-jsonschema)")
class SchemaAndLoader(unittest.TestCase):
    def setUp(self) -> None:
        schema = json.loads((SOURCE_DIR / "scenes/scene.schema.json").read_text())
        self.validator = jsonschema.Draft202012Validator(schema)

    def schema_takes(self, scene: Any) -> tuple[bool, str]:
        errors = list(self.validator.iter_errors(scene))
        return not errors, "; ".join(e.message for e in errors[:2])

    def test_the_base_scene_is_whole(self) -> None:
        text = json.dumps(BASE)
        self.assertEqual(self.schema_takes(BASE), (True, ""))
        self.assertEqual(loader_takes(text)[0], True, loader_takes(text)[1])

    def test_both_take_the_projects_scenes(self) -> None:
        files = sorted((SOURCE_DIR / "scenes").glob("*.json"))
        files = [f for f in files if f.name != "scene.schema.json"]
        files += [SOURCE_DIR / "docs/faults.json", SOURCE_DIR / "docs/slow-snapshots.json"]
        self.assertGreaterEqual(len(files), 4)
        for file in files:
            with self.subTest(file.name):
                text = file.read_text(encoding="utf-8")
                scene = json.loads(text)
                if "apps" not in scene:  # a fault file: the demo's rules
                    demo = json.loads((SOURCE_DIR / "scenes/demo.json").read_text())
                    demo["faults"] = scene["faults"]
                    scene, text = demo, json.dumps(demo)
                self.assertEqual(self.schema_takes(scene), (True, ""))
                taken, why = loader_takes(text)
                self.assertTrue(taken, why)

    def test_both_refuse_each_wrong_scene(self) -> None:
        disagree = []
        for what, where, key, value in WRONG:
            scene = wrong_scene(where, key, value)
            schema, schema_why = self.schema_takes(scene)
            loader, loader_why = loader_takes(json.dumps(scene))
            if schema or loader:
                disagree.append(
                    f"{what}: the schema {'takes' if schema else 'refuses'} it"
                    f" ({schema_why}), the loader {'takes' if loader else 'refuses'}"
                    f" it ({loader_why})"
                )
        self.assertEqual(disagree, [], "\n".join(disagree))

    def test_both_take_each_scene_at_an_edge(self) -> None:
        disagree = []
        for what, where, key, value in RIGHT:
            scene = wrong_scene(where, key, value)
            schema, schema_why = self.schema_takes(scene)
            loader, loader_why = loader_takes(json.dumps(scene))
            if not schema or not loader:
                disagree.append(
                    f"{what}: the schema {'takes' if schema else 'refuses'} it"
                    f" ({schema_why}), the loader {'takes' if loader else 'refuses'}"
                    f" it ({loader_why})"
                )
        self.assertEqual(disagree, [], "\n".join(disagree))


if __name__ == "__main__":
    unittest.main()
