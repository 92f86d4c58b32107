"""Every method of the client on the demo scene, and the README's walk
through the demo through the package and through the `pelmot` program."""

from __future__ import annotations

import io
import os
import subprocess
import tempfile
import unittest
from pathlib import Path
from typing import Any, Callable

import pelmot
from support import (
    BROWSER,
    CLIENT,
    RUNNER,
    SCREEN,
    SHOP,
    SOURCE_DIR,
    program_reply,
    runner,
    without_ms,
)

WINDOW = "0,0,390,844"

# The README's walk: each step as the client's method and its arguments,
# and as the words of the `pelmot` program.
WALK: list[tuple[str, tuple[Any, ...], list[str]]] = [
    ("read", (), ["read"]),
    ("tap", (0, "Allow"), ["tap", "0", "Allow"]),
    ("read_app", (SHOP, SCREEN), ["read-app", SHOP, WINDOW]),
    (
        "type_app",
        (SHOP, SCREEN, 0, "Email", "ada.lovelace@example.org"),
        ["type-app", SHOP, WINDOW, "0", "Email", "ada.lovelace@example.org"],
    ),
    (
        "type_app",
        (SHOP, SCREEN, 0, "Password", "Tr0ub4dor&3 horse"),
        ["type-app", SHOP, WINDOW, "0", "Password", "Tr0ub4dor&3 horse"],
    ),
    ("tap_app", (SHOP, SCREEN, 0, "Sign in"), ["tap-app", SHOP, WINDOW, "0", "Sign in"]),
    ("read_sheet", (SHOP,), ["read-sheet", SHOP]),
    ("tap_sheet", (SHOP, 0, "Not Now"), ["tap-sheet", SHOP, "0", "Not Now"]),
    ("tap_app", (SHOP, SCREEN, 0, "Browse"), ["tap-app", SHOP, WINDOW, "0", "Browse"]),
    ("read_app", (BROWSER, SCREEN), ["read-app", BROWSER, WINDOW]),
    (
        "type_app",
        (BROWSER, SCREEN, 0, "Address"),
        ["type-app", BROWSER, WINDOW, "0", "Address"],
    ),
    ("swipe_app", (BROWSER, SCREEN, 0, 3000), ["swipe-app", BROWSER, WINDOW, "0", "3000"]),
    ("swipe_app", (BROWSER, SCREEN, 0, 3000), ["swipe-app", BROWSER, WINDOW, "0", "3000"]),
    ("read_app", (BROWSER, (0, 0, 390, 600)), ["read-app", BROWSER, "0,0,390,600"]),
]


class DemoWalk(unittest.TestCase):
    def test_the_walk_gives_the_replies_of_the_pelmot_program(self) -> None:
        through_package = []
        with runner() as served:
            for method, arguments, _ in WALK:
                call: Callable[..., dict[str, Any]] = getattr(served.client, method)
                through_package.append(call(*arguments))
        through_program = []
        with runner() as served:
            assert served.socket is not None
            for _, _, words in WALK:
                through_program.append(program_reply(served.socket, *words))
        self.assertEqual(len(through_package), len(through_program))
        for (method, _, _), ours, theirs in zip(WALK, through_package, through_program):
            with self.subTest(step=method):
                self.assertIn("ms", ours)
                self.assertIn("ms", theirs)
                self.assertEqual(without_ms(ours), without_ms(theirs))
        # The walk did what the README says it does.
        self.assertEqual(through_package[1]["tapped"], "Allow")
        self.assertEqual(through_package[6]["alert"]["not_now"], "Not Now")
        self.assertEqual(through_package[10]["cleared"], 16)
        self.assertTrue(through_package[11]["moved"])
        self.assertFalse(through_package[12]["moved"])
        labels = [e["label"] for e in through_package[13]["elements"]]
        self.assertIn("Contact us", labels)


class EveryMethod(unittest.TestCase):
    def test_each_method_on_the_demo(self) -> None:
        with runner() as served:
            client = served.client
            ping = client.ping()
            self.assertEqual(ping["pid"], served.pid)
            self.assertNotIn("busy", ping)

            read = client.read([SHOP, BROWSER])
            self.assertEqual(read["states"], {SHOP: 4, BROWSER: 3})
            self.assertEqual(read["alert"]["identifier"], "notificationsAlert")
            self.assertEqual(client.read(SHOP)["states"], {SHOP: 4})
            self.assertEqual(client.tap(0, "Don't Allow")["tapped"], "Don't Allow")
            self.assertIsNone(client.read()["alert"])

            self.assertIsNone(client.read_sheet(SHOP)["alert"])
            app = client.read_app([SHOP, BROWSER], SCREEN)
            self.assertIn("Sign in", [e["label"] for e in app["elements"]])
            self.assertEqual(client.tap_app(SHOP, SCREEN, 0, "Sign in")["via"], "label")
            sheet = client.read_sheet(SHOP)
            self.assertEqual(sheet["alert"]["not_now"], "Not Now")
            self.assertEqual(client.tap_sheet(SHOP, 0, "Not Now")["tapped"], "Not Now")

            # The keyboard up, put away through the fallback point of "Done".
            typed = client.type_app(SHOP, SCREEN, 0, "Email", "ada@example.org")
            self.assertEqual(typed, {**typed, "typed": "Email", "cleared": 0})
            client.tap_app(SHOP, SCREEN, 0, "Email")
            done = client.tap_app(SHOP, SCREEN, 0, "Done", (352, 531))
            self.assertIn(done["via"], ("label", "frame"))
            fields = {e["label"]: e for e in client.read_app(SHOP, SCREEN)["elements"]}
            self.assertEqual(fields["Email"]["value"], "ada@example.org")

            client.tap_app(SHOP, SCREEN, 0, "Browse")
            swiped = client.swipe_app(BROWSER, SCREEN, 0, 500.0, (195.0, 400.0))
            self.assertTrue(swiped["moved"])
            back = client.swipe_app([BROWSER], SCREEN, 0, -3000)
            self.assertTrue(back["moved"])
            self.assertEqual(client.swipe_app(BROWSER, SCREEN, 0, 0)["drags"], 0)

            self.assertEqual(client.raw("  ping  ")["pid"], served.pid)
            self.assertEqual(without_ms(client.quit()), {"ok": True})
            served.process.wait(timeout=5)  # type: ignore[union-attr]
            assert served.socket is not None
            self.assertFalse(os.path.exists(served.socket))


class DefaultSocket(unittest.TestCase):
    def test_the_same_socket_as_the_pelmot_program(self) -> None:
        cases = [
            {"PELMOT_RUNNER_SOCKET": "/tmp/named.sock", "XDG_RUNTIME_DIR": "/run/x"},
            {"PELMOT_RUNNER_SOCKET": "", "XDG_RUNTIME_DIR": "/run/x"},
            {"XDG_RUNTIME_DIR": ""},
            {},
        ]
        saved = dict(os.environ)
        try:
            for case in cases:
                with self.subTest(case=case):
                    for name in ("PELMOT_RUNNER_SOCKET", "XDG_RUNTIME_DIR"):
                        os.environ.pop(name, None)
                    os.environ.update(case)
                    printed = subprocess.run(
                        [CLIENT, "--print-socket"],
                        capture_output=True,
                        text=True,
                        check=True,
                    ).stdout.strip()
                    self.assertEqual(pelmot.default_socket(), printed)
                    self.assertEqual(pelmot.Client().socket, printed)
        finally:
            os.environ.clear()
            os.environ.update(saved)


class ReadmeExample(unittest.TestCase):
    def test_the_readmes_example_passes(self) -> None:
        readme = Path(SOURCE_DIR, "README.md").read_text(encoding="utf-8")
        section = readme.split("## Driving it from Python", 1)[1]
        code = section.split("```python\n", 1)[1].split("```", 1)[0]
        found: dict[str, Any] = {}
        exec(compile(code, "README.md", "exec"), found)
        cases = [
            value
            for value in found.values()
            if isinstance(value, type) and issubclass(value, unittest.TestCase)
        ]
        self.assertEqual(len(cases), 1)
        # The example starts the runner on PATH, from a folder that holds
        # nothing of the source tree.
        path = os.environ.get("PATH", "")
        here = os.getcwd()
        os.environ["PATH"] = os.path.dirname(RUNNER) + os.pathsep + path
        with tempfile.TemporaryDirectory() as elsewhere:
            os.chdir(elsewhere)
            try:
                outcome = unittest.TextTestRunner(stream=io.StringIO()).run(
                    unittest.defaultTestLoader.loadTestsFromTestCase(cases[0])
                )
            finally:
                os.environ["PATH"] = path
                os.chdir(here)
        self.assertTrue(outcome.wasSuccessful(), outcome.failures + outcome.errors)
        self.assertEqual(outcome.testsRun, 1)


if __name__ == "__main__":
    unittest.main()
