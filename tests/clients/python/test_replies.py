"""The client against servers no runner is: replies that are not one JSON
line of sane values, replies without an end, servers that take no
connection; and the words the client sends, checked before anything goes."""

from __future__ import annotations

import os
import signal
import socket
import tempfile
import threading
import time
import unittest
from collections.abc import Callable, Iterator

import pelmot
from pelmot.client import LONGEST_REPLY
from support import SCREEN, SHOP, replying, runner, serving




def streaming(connection: socket.socket) -> None:
    """Megabytes without a newline, for as long as the client reads."""
    connection.recv(4096)
    chunk = b"x" * 65536
    for _ in range(4096):  # 256 MiB at most
        connection.sendall(chunk)


class HostileReplies(unittest.TestCase):
    def test_only_protocol_errors_come_out(self) -> None:
        deep = 200_000
        cases = {
            "nested deep": b'{"ok":true,"x":' + b"[" * deep + b"]" * deep + b"}\n",
            "a huge integer": b'{"ok":true,"n":' + b"7" * 5000 + b"}\n",
            "a long integer": b'{"ok":true,"n":' + b"7" * 65 + b"}\n",
            "NaN": b'{"ok":true,"ms":NaN}\n',
            "Infinity": b'{"ok":true,"ms":Infinity}\n',
            "-Infinity": b'{"ok":true,"ms":-Infinity}\n',
            "a number past a double": b'{"ok":true,"ms":1e999}\n',
            "blank lines after it": b'{"ok":true,"ms":0}\n\n\n',
            "one blank line after it": b'{"ok":true,"ms":0}\n\n',
        }
        for case, data in cases.items():
            with self.subTest(case=case):
                with serving(replying(data)) as path:
                    with self.assertRaises(pelmot.ProtocolError) as caught:
                        pelmot.Client(path, timeout=5).ping()
                self.assertEqual(caught.exception.data, data)

    def test_a_reply_sent_before_the_line_is_read_still_counts(self) -> None:
        # As the runner refuses one connection too many: its busy reply at
        # once and the close, the line unread, while the client is still
        # sending more than the socket's buffer holds.
        busy = (
            b'{"ok":false,"busy":true,"busy_s":0.0,"error":"too many '
            b'connections are open at once; try again","ms":0}\n'
        )

        def refusing(connection: socket.socket) -> None:
            connection.sendall(busy)

        with serving(refusing) as path:
            reply = pelmot.Client(path, timeout=5).exchange("ping " + "x" * (4 << 20))
        self.assertIs(reply["busy"], True)

    def test_figures_a_runner_writes_still_pass(self) -> None:
        data = b'{"ok":true,"ms":3,"x":-12.5e3,"n":' + b"9" * 64 + b"}\n"
        with serving(replying(data)) as path:
            reply = pelmot.Client(path).ping()
        self.assertEqual(reply["x"], -12500.0)
        self.assertEqual(reply["n"], int("9" * 64))

    def test_a_reply_without_an_end_is_cut_at_the_bound(self) -> None:
        with serving(streaming) as path:
            started = time.monotonic()
            with self.assertRaisesRegex(
                pelmot.ProtocolError, f"longer than {LONGEST_REPLY} bytes"
            ) as caught:
                pelmot.Client(path, timeout=20).ping()
        self.assertLess(time.monotonic() - started, 10)
        self.assertLessEqual(len(caught.exception.data), 4096)

    def test_a_whole_line_from_a_server_that_does_not_close(self) -> None:
        def lingering(connection: socket.socket) -> None:
            connection.recv(4096)
            connection.sendall(b'{"ok":true,"ms":0}\n')
            time.sleep(1)

        with serving(lingering) as path:
            self.assertEqual(pelmot.Client(path, timeout=0.3).ping()["ms"], 0)


class Bounds(unittest.TestCase):
    def full_queue(self, path: str) -> list[socket.socket]:
        """Connections that fill a listening socket's queue."""
        waiting = []
        while True:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.setblocking(False)
            try:
                client.connect(path)
            except BlockingIOError:
                client.close()
                return waiting
            waiting.append(client)

    def test_a_server_that_takes_no_connection(self) -> None:
        with tempfile.TemporaryDirectory(prefix="pelmot-replies-") as folder:
            path = os.path.join(folder, "s")
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.bind(path)
            server.listen(0)
            waiting = self.full_queue(path)
            try:
                started = time.monotonic()
                with self.assertRaisesRegex(pelmot.NoRunner, "within 0.4 s"):
                    pelmot.Client(path, timeout=0.4).ping()
                took = time.monotonic() - started
                self.assertGreater(took, 0.3)  # tried again while time was left
                self.assertLess(took, 1.5)
            finally:
                for client in waiting:
                    client.close()
                server.close()

    def test_a_full_queue_that_frees_in_time(self) -> None:
        with tempfile.TemporaryDirectory(prefix="pelmot-replies-") as folder:
            path = os.path.join(folder, "s")
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.bind(path)
            server.listen(0)
            waiting = self.full_queue(path)

            def serve_later() -> None:
                time.sleep(0.2)
                server.settimeout(3)
                for _ in range(len(waiting) + 1):
                    try:
                        connection, _ = server.accept()
                    except TimeoutError:
                        return
                    with connection:
                        connection.recv(4096)
                        connection.sendall(b'{"ok":true,"ms":0}\n')

            thread = threading.Thread(target=serve_later)
            thread.start()
            try:
                for client in waiting:
                    client.shutdown(socket.SHUT_WR)
                self.assertIs(pelmot.Client(path, timeout=5).ping()["ok"], True)
            finally:
                thread.join()
                for client in waiting:
                    client.close()
                server.close()

    def test_a_paused_runner(self) -> None:
        with runner() as served:
            assert served.pid is not None
            os.kill(served.pid, signal.SIGSTOP)
            try:
                wait_until_stopped(served.pid)
                started = time.monotonic()
                with self.assertRaisesRegex(pelmot.NoRunner, "within 0.3 s"):
                    pelmot.Client(served.socket, timeout=0.3).ping()
                self.assertLess(time.monotonic() - started, 1.5)
            finally:
                os.kill(served.pid, signal.SIGCONT)
            self.assertIs(served.client.ping()["ok"], True)


def wait_until_stopped(pid: int) -> None:
    """Returns once every thread of `pid` is stopped: kill() only asks for
    the stop, and a thread running on another core may still answer."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        states = []
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/stat", encoding="ascii") as stat:
                    states.append(stat.read().rsplit(")", 1)[1].split()[0])
            except OSError:
                continue
        if states and all(state in ("T", "t") for state in states):
            return
        time.sleep(0.001)
    raise AssertionError(f"process {pid} did not stop")


class Words(unittest.TestCase):
    def lines_sent(self, calls: Callable[[pelmot.Client], None]) -> list[bytes]:
        lines: list[bytes] = []

        def record(connection: socket.socket) -> None:
            lines.append(connection.recv(4096))
            connection.sendall(b'{"ok":true,"ms":0}\n')

        with serving(record) as path:
            calls(pelmot.Client(path))
        return lines

    def test_the_lines_sent(self) -> None:
        cases = [
            (lambda c: c.read("a.b,c.d"), b"read a.b,c.d\n"),
            (lambda c: c.read(["a.b", "c.d"]), b"read a.b,c.d\n"),
            (lambda c: c.read(SHOP), b"read " + SHOP.encode() + b"\n"),
            (lambda c: c.tap(0, "a/b"), b"tap 0 a%2Fb\n"),
            (
                lambda c: c.type_app(SHOP, SCREEN, 1, "Path", "/tmp/x y"),
                b"type-app " + SHOP.encode() + b" 0,0,390,844 1 Path %2Ftmp%2Fx%20y\n",
            ),
        ]
        for call, line in cases:
            with self.subTest(line=line):
                self.assertEqual(self.lines_sent(call), [line])

    def test_words_refused_before_sending(self) -> None:
        sent = []

        def calls(client: pelmot.Client) -> None:
            bad: list[Callable[[], object]] = [
                lambda: client.read("a,,b"),
                lambda: client.read("a,"),
                lambda: client.read(",a"),
                lambda: client.read("a b"),
                lambda: client.read_app("a\rb", SCREEN),
                lambda: client.read_app(["a\rb"], SCREEN),
                lambda: client.read_sheet("a\rb"),
                lambda: client.tap_sheet("a\r", 0, "OK"),
                lambda: client.read_app("a\tb", SCREEN),
            ]
            for call in bad:
                with self.subTest(call=call):
                    with self.assertRaises(ValueError):
                        call()
                    sent.append(call)

        self.assertEqual(self.lines_sent(calls), [])
        self.assertEqual(len(sent), 9)

    def test_options_refused_at_construction(self) -> None:
        cases: list[Callable[[], object]] = [
            lambda: pelmot.Client("/tmp/s", timeout=0),
            lambda: pelmot.Client("/tmp/s", timeout=-1),
            lambda: pelmot.Client("/tmp/s", timeout=float("nan")),
            lambda: pelmot.Client("/tmp/s", retry_busy=-0.1),
            lambda: pelmot.Client(""),
            lambda: pelmot.Runner(socket=""),
        ]
        for index, make in enumerate(cases):
            with self.subTest(case=index):
                with self.assertRaises(ValueError):
                    make()

    def test_an_empty_socket_variable_means_the_default(self) -> None:
        saved = os.environ.get("PELMOT_RUNNER_SOCKET")
        os.environ["PELMOT_RUNNER_SOCKET"] = ""
        try:
            self.assertEqual(pelmot.Client().socket, pelmot.default_socket())
            self.assertTrue(pelmot.Client().socket.endswith(f"pelmot-{os.getuid()}.sock"))
        finally:
            if saved is None:
                os.environ.pop("PELMOT_RUNNER_SOCKET")
            else:
                os.environ["PELMOT_RUNNER_SOCKET"] = saved


if __name__ == "__main__":
    unittest.main()
