"""Each way a call ends other than with "ok" true, as its exception; busy
replies and their retry; typed text kept out of messages and logs."""

from __future__ import annotations

import logging
import os
import select
import socket
import tempfile
import threading
import time
import unittest
from collections.abc import Callable, Iterator
from typing import Any

import pelmot
from support import SCREEN, SHOP, replying, runner, serving

SLOW = "com.example.slow"


def slow_scene(seconds: float) -> dict[str, Any]:
    """An app whose every snapshot takes `seconds` of the device's clock."""
    return {
        "apps": [
            {
                "bundle": SLOW,
                "snapshot_delay": seconds,
                "tree": [{"type": "button", "label": "Go", "frame": [0, 0, 100, 40]}],
            }
        ]
    }




class Failures(unittest.TestCase):
    def test_a_command_that_fails(self) -> None:
        with runner() as served:
            cases: list[tuple[Callable[[], Any], str, str]] = [
                (lambda: served.client.tap(0, "Maybe"), "tap", "no button 'Maybe'"),
                (
                    lambda: served.client.tap_sheet(SHOP, 0, "Not Now"),
                    "tap-sheet",
                    "no sheet",
                ),
                (lambda: served.client.raw("tap 0"), "tap", "tap <n> <label>"),
                (lambda: served.client.raw("Ping"), "Ping", "unknown command"),
                (lambda: served.client.raw(""), "", "unknown command"),
            ]
            for call, word, error in cases:
                with self.subTest(word=word, error=error):
                    with self.assertRaises(pelmot.CommandFailed) as caught:
                        call()
                    failed = caught.exception
                    self.assertIs(failed.reply["ok"], False)
                    self.assertIn("ms", failed.reply)
                    self.assertEqual((failed.word, failed.error), (word, error))
                    self.assertEqual(str(failed), f"{word}: {error}")
                    self.assertNotIsInstance(failed, (pelmot.Busy, pelmot.GaveUp))

    def test_arguments_the_protocol_cannot_carry(self) -> None:
        client = pelmot.Client("/nonexistent/socket")
        cases: list[tuple[Callable[[], Any], type[Exception]]] = [
            (lambda: client.tap(0, ""), ValueError),
            (lambda: client.tap(True, "Allow"), TypeError),
            (lambda: client.tap("0", "Allow"), TypeError),  # type: ignore[arg-type]
            (lambda: client.read_app("a b", SCREEN), ValueError),
            (lambda: client.read_app(["a", "b,c"], SCREEN), ValueError),
            (lambda: client.read_app([], SCREEN), TypeError),
            (lambda: client.read_app(SHOP, (0, 0, 390)), ValueError),  # type: ignore[arg-type]
            (lambda: client.read_app(SHOP, (0, 0, 390, float("nan"))), ValueError),
            (lambda: client.read_app(SHOP, "0,0,390,844"), TypeError),  # type: ignore[arg-type]
            (lambda: client.swipe_app(SHOP, SCREEN, 0, float("inf")), ValueError),
            # What the runner would read as no number of its kind.
            (lambda: client.swipe_app(SHOP, SCREEN, 10**400, 0), ValueError),
            (lambda: client.read_app(SHOP, (0, 0, 390, 10**309)), ValueError),
            (lambda: client.tap_app(SHOP, SCREEN, 0, "A", (1,)), ValueError),
            (lambda: client.tap(2**63, "Allow"), ValueError),
            (lambda: client.tap(-(2**63) - 1, "Allow"), ValueError),
            (lambda: client.raw("ping\nquit"), ValueError),
        ]
        for call, kind in cases:
            with self.subTest(kind=kind.__name__):
                with self.assertRaises(kind):
                    call()

    def test_no_runner(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            listening_nowhere = os.path.join(folder, "dead.sock")
            dead = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            dead.bind(listening_nowhere)
            dead.close()
            plain = os.path.join(folder, "plain")
            open(plain, "w").close()
            cases = {
                "no such file": os.path.join(folder, "none.sock"),
                "refused": listening_nowhere,
                "a plain file": plain,
                "a directory": folder,
            }
            for why, path in cases.items():
                with self.subTest(why=why):
                    with self.assertRaises(pelmot.NoRunner) as caught:
                        pelmot.Client(path, timeout=2).ping()
                    self.assertIn(path, str(caught.exception))
            self.assertIn("directory", str(caught.exception))
        with self.assertRaises(ValueError):
            pelmot.Client("/tmp/" + "x" * 100)

    def test_a_stand_in_that_does_not_reply(self) -> None:
        def silent(connection: socket.socket) -> None:
            connection.recv(4096)
            time.sleep(1.5)

        with serving(replying(b"")) as path:
            with self.assertRaisesRegex(pelmot.NoRunner, "closed the connection"):
                pelmot.Client(path).ping()
        with serving(silent) as path:
            started = time.monotonic()
            with self.assertRaisesRegex(pelmot.NoRunner, "within 0.5 s"):
                pelmot.Client(path, timeout=0.5).ping()
            self.assertLess(time.monotonic() - started, 1.4)

    def test_replies_that_are_not_one_json_line(self) -> None:
        cases = {
            b'{"ok":true,"ms":0': "cut off",
            b'{"ok":true}\n{"ok":true}\n': "more than one line",
            b"ok\n": "not JSON",
            b'[{"ok":true}]\n': "not a JSON object",
            b'{"ms":0}\n': '"ok"',
            b'{"ok":"yes"}\n': '"ok"',
            b'{"ok":true,"x":"\xff"}\n': "not UTF-8",
        }
        for data, why in cases.items():
            with self.subTest(data=data):
                with serving(replying(data)) as path:
                    with self.assertRaises(pelmot.ProtocolError) as caught:
                        pelmot.Client(path).ping()
                self.assertIn(why, str(caught.exception))
                self.assertEqual(caught.exception.data, data)

    def test_the_reply_that_could_not_be_written(self) -> None:
        with serving(replying(b'{"ok":false}\n')) as path:
            with self.assertRaises(pelmot.CommandFailed) as caught:
                pelmot.Client(path).read()
        self.assertIsNone(caught.exception.error)
        self.assertIn("could not be written", str(caught.exception))


class BusyRunner(unittest.TestCase):
    def test_busy_while_a_command_runs_and_retried_until_free(self) -> None:
        # The real clock: in fast mode the slow snapshot passes at once.
        with runner(scene=slow_scene(1.0), fast=False) as served:
            replies: list[dict[str, Any]] = []
            first = threading.Thread(
                target=lambda: replies.append(served.client.read_app(SLOW, SCREEN))
            )
            first.start()
            try:
                deadline = time.monotonic() + 5
                while "busy" not in served.client.ping():
                    self.assertLess(time.monotonic(), deadline, "never busy")
                    time.sleep(0.01)
                self.assertEqual(served.client.ping()["busy"], "read-app")
                with self.assertRaises(pelmot.Busy) as caught:
                    served.client.tap_app(SLOW, SCREEN, 0, "Go")
                busy = caught.exception
                self.assertIs(busy.reply["busy"], True)
                self.assertGreaterEqual(busy.busy_s, 0)
                self.assertIn("earlier read-app", str(busy))
                self.assertNotIsInstance(busy, pelmot.CommandFailed)
                retrying = pelmot.Client(served.socket, retry_busy=5)
                tapped = retrying.tap_app(SLOW, SCREEN, 0, "Go")
                self.assertEqual(tapped["tapped"], "Go")
            finally:
                first.join()
            self.assertEqual(replies[0]["elements"][0]["label"], "Go")

    def test_a_command_past_its_limit_gives_up_and_is_not_retried(self) -> None:
        with runner(scene=slow_scene(6.0), retry_busy=5) as served:
            started = time.monotonic()
            with self.assertRaises(pelmot.GaveUp) as caught:
                served.client.read_app(SLOW, SCREEN)
            self.assertLess(time.monotonic() - started, 2)
            self.assertEqual(caught.exception.busy_s, 5)
            self.assertIs(caught.exception.reply["gave_up"], True)
            self.assertNotIsInstance(caught.exception, pelmot.Busy)


class ConnectionBound(unittest.TestCase):
    """With every place for a line taken by silent connections, the next is
    told the runner is busy: no retry raises `Busy` with the runner's
    sentence, and `retry_busy` waits until a place frees."""

    MOST_OPEN = 512
    # The runner ends a silent connection's line 5 s after its connect, so
    # the bound shows only while the first held one is still open.
    HELD_S = 4.0

    @staticmethod
    def replace_refused(held: list[socket.socket], path: str) -> None:
        watch = select.poll()
        for connection in held:
            watch.register(connection, select.POLLIN)
        refused = {fd for fd, _ in watch.poll(0)}
        for i, connection in enumerate(held):
            if connection.fileno() in refused:
                connection.close()
                held[i] = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                held[i].connect(path)

    def test_busy_past_the_bound_and_retried_until_a_place_frees(self) -> None:
        with runner() as served:
            held: list[socket.socket] = []
            try:
                deadline = time.monotonic() + self.HELD_S
                for _ in range(self.MOST_OPEN):
                    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    connection.connect(served.socket)
                    held.append(connection)
                if time.monotonic() > deadline:
                    self.skipTest(
                        f"the machine took too long to connect {self.MOST_OPEN} "
                        "times to see them held together"
                    )
                # The runner takes the held ones in turn; the one more is
                # refused once it has them all. With several loops
                # accepting, a ping may take the last place just before a
                # held one is counted, which is then refused: such a one is
                # replaced.
                while True:
                    self.replace_refused(held, served.socket)
                    try:
                        served.client.ping()
                    except pelmot.Busy as caught:
                        busy = caught
                        break
                    self.assertLess(time.monotonic(), deadline, "never busy")
                    time.sleep(0.01)
                self.assertIs(busy.reply["busy"], True)
                self.assertIn("too many connections", str(busy))
                self.assertNotIsInstance(busy, pelmot.GaveUp)
                freed = threading.Timer(0.3, lambda: held.pop().close())
                freed.start()
                try:
                    retrying = pelmot.Client(served.socket, retry_busy=5)
                    started = time.monotonic()
                    self.assertIs(retrying.ping()["ok"], True)
                    self.assertGreaterEqual(time.monotonic() - started, 0.2)
                finally:
                    freed.join()
            finally:
                for connection in held:
                    connection.close()


class TypedText(unittest.TestCase):
    SECRET = "Tr0ub4dor&3 horse"

    def scene(self) -> dict[str, Any]:
        return {
            "apps": [
                {
                    "bundle": SHOP,
                    "tree": [
                        {
                            "type": "secureTextField",
                            "label": "Password",
                            "frame": [20, 100, 350, 44],
                            "rejects_text": True,
                        },
                        {
                            "type": "textField",
                            "label": "Stubborn",
                            "frame": [20, 160, 350, 44],
                            "refuses_focus": True,
                        },
                    ],
                }
            ]
        }

    def test_typed_text_is_in_no_message_and_no_log(self) -> None:
        with runner(scene=self.scene()) as served:
            with self.assertLogs("pelmot", logging.DEBUG) as logs:
                for label in ("Password", "Stubborn", "Missing"):
                    with self.subTest(label=label):
                        with self.assertRaises(pelmot.CommandFailed) as caught:
                            served.client.type_app(SHOP, SCREEN, 0, label, self.SECRET)
                        failed = caught.exception
                        self.assertIn(label, str(failed))
                        for shown in (str(failed), repr(failed), failed.error or ""):
                            self.assertNotIn("Tr0ub4dor", shown)
                            self.assertNotIn("Tr0ub4dor", shown.replace("%", ""))
            self.assertTrue(logs.output)
            for line in logs.output:
                self.assertNotIn("Tr0ub4dor", line)
                self.assertIn("…", line)

    def test_a_text_that_cannot_be_encoded_is_not_shown(self) -> None:
        client = pelmot.Client("/nonexistent/socket")
        with self.assertRaises(ValueError) as caught:
            client.type_app(SHOP, SCREEN, 0, "Password", "secret\udc80word")
        self.assertNotIn("secret", str(caught.exception))
        self.assertIsNone(caught.exception.__cause__)
        self.assertTrue(caught.exception.__suppress_context__)


if __name__ == "__main__":
    unittest.main()
