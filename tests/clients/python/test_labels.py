"""Labels and texts that need percent-encoding reach the runner as they
were written: spaces, "%", "+", "&", a "%20" meant literally, and text
beyond ASCII."""

from __future__ import annotations

import unicodedata
import unittest
from typing import Any

from support import SCREEN, runner

APP = "com.example.labels"
LABELS = [
    "Sign in now",
    "100% sure",
    "C++ & more",
    "a+b %20 c",
    "Café ☕ 日本語",
    "Ünïcödé—dash",
]
TEXTS = [
    "two words",
    "50% off & +1",
    "%41%zz%",
    "naïve café — 東京 🚀",
    "tab\tand  doubled  spaces",
]


def button(label: str, y: float, on_tap: bool = False) -> dict[str, Any]:
    node: dict[str, Any] = {"type": "button", "label": label, "frame": [20, y, 350, 40]}
    if on_tap:
        node["on_tap"] = [{"dismiss": True}]
    return node


def alert_scene() -> dict[str, Any]:
    buttons = [button(label, 300 + 44 * k) for k, label in enumerate(LABELS)]
    buttons.append(button("Close", 300 + 44 * len(LABELS), on_tap=True))
    return {
        "screen": [390, 844],
        "apps": [
            {
                "bundle": "com.apple.springboard",
                "tree": [
                    {
                        "type": "alert",
                        "label": "Labels",
                        "identifier": "labels",
                        "frame": [10, 290, 370, 44 * len(buttons) + 20],
                        "children": buttons,
                    }
                ],
            }
        ],
    }


def app_scene(sheet: bool = True) -> dict[str, Any]:
    """Buttons and fields of those labels; with `sheet`, a sheet of buttons
    that keeps the fields from the keyboard, as a shown sheet does."""
    tree: list[dict[str, Any]] = [
        button(label, 50 + 44 * k) for k, label in enumerate(LABELS)
    ]
    for k, label in enumerate(LABELS[: len(TEXTS)]):
        tree.append(
            {"type": "textField", "label": label, "frame": [20, 320 + 40 * k, 350, 36]}
        )
    if not sheet:
        return {"screen": [390, 844], "apps": [{"bundle": APP, "tree": tree}]}
    tree.append(
        {
            "type": "sheet",
            "label": "Choose",
            "identifier": "choose",
            "frame": [0, 560, 390, 284],
            "children": [
                button(label, 570 + 44 * k) for k, label in enumerate(LABELS)
            ],
        }
    )
    return {
        "screen": [390, 844],
        "apps": [{"bundle": APP, "name": "Labels", "tree": tree}],
    }


class Labels(unittest.TestCase):
    def test_alert_buttons_by_label(self) -> None:
        with runner(scene=alert_scene()) as served:
            listed = [b["label"] for b in served.client.read()["alert"]["buttons"]]
            self.assertEqual(listed, LABELS + ["Close"])
            for label in LABELS:
                with self.subTest(label=label):
                    self.assertEqual(served.client.tap(0, label)["tapped"], label)
            served.client.tap(0, "Close")
            self.assertIsNone(served.client.read()["alert"])

    def test_app_and_sheet_buttons_by_label(self) -> None:
        with runner(scene=app_scene()) as served:
            client = served.client
            for label in LABELS:
                with self.subTest(label=label):
                    tapped = client.tap_app(APP, SCREEN, 0, label)
                    self.assertEqual(tapped["tapped"], label)
                    self.assertEqual(tapped["via"], "label")
                    self.assertEqual(client.tap_sheet(APP, 0, label)["tapped"], label)
            sheet = client.read_sheet(APP)["alert"]
            self.assertEqual([b["label"] for b in sheet["buttons"]], LABELS)

    def test_a_label_in_another_normal_form_is_the_same_label(self) -> None:
        with runner(scene=app_scene()) as served:
            decomposed = unicodedata.normalize("NFD", "Café ☕ 日本語")
            self.assertNotEqual(decomposed, "Café ☕ 日本語")
            tapped = served.client.tap_app(APP, SCREEN, 0, decomposed)
            self.assertEqual(tapped["via"], "label")

    def test_fields_take_texts_as_written(self) -> None:
        with runner(scene=app_scene(sheet=False)) as served:
            client = served.client
            for label, text in zip(LABELS, TEXTS):
                with self.subTest(label=label):
                    typed = client.type_app(APP, SCREEN, 0, label, text)
                    self.assertEqual(typed["typed"], label)
                    self.assertNotIn(text, str(typed))
            values = {
                element["label"]: element.get("value")
                for element in client.read_app(APP, SCREEN)["elements"]
                if element["type"] == "field"
            }
            self.assertEqual(values, dict(zip(LABELS, TEXTS)))


if __name__ == "__main__":
    unittest.main()
