"""The Runner: started on a private socket, waited for, ended step by step,
and nothing left behind; a runner that ends at once, with its own error."""

from __future__ import annotations

import json
import os
import shutil
import signal
import stat
import sys
import socket
import tempfile
import textwrap
import threading
import time
import unittest
from pathlib import Path

import pelmot
from support import SCREEN, SHOP, runner

# A stand-in for the runner that answers ping with its own pid and, as
# FAKE_MODE says, ignores quit ("deaf"), or also SIGTERM ("stubborn"), or
# never listens ("mute"), or says it serves but listens nowhere ("liar").
FAKE = textwrap.dedent(
    """\
    import json, os, signal, socket, sys, time
    mode = os.environ["FAKE_MODE"]
    path = sys.argv[sys.argv.index("--socket") + 1]
    if mode == "stubborn":
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if mode == "mute":
        time.sleep(60)
    if mode == "liar":
        print(f"pelmot-runner: serving on {path} (pid {os.getpid()})",
              file=sys.stderr, flush=True)
        time.sleep(60)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    print(f"pelmot-runner: serving on {path} (pid {os.getpid()})",
          file=sys.stderr, flush=True)
    while True:
        connection, _ = server.accept()
        connection.recv(4096)
        reply = {"ok": True, "pid": os.getpid(), "ms": 0}
        connection.sendall(json.dumps(reply).encode() + b"\\n")
        connection.close()
    """
)


def gone(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A child not yet reaped still has its pid; the Runner reaps it.
    return False


class Lifecycle(unittest.TestCase):
    def assertNothingLeft(
        self, served: pelmot.Runner, folder: str, socket: str
    ) -> None:
        self.assertFalse(os.path.exists(folder), "the private folder is left")
        self.assertFalse(os.path.exists(socket), "the socket file is left")
        assert served.pid is not None
        self.assertTrue(gone(served.pid), "the runner still runs")
        self.assertIsNotNone(served.returncode)

    def test_a_runner_in_a_private_folder_leaves_nothing(self) -> None:
        with runner() as served:
            assert served.folder is not None and served.socket is not None
            folder, socket = served.folder, served.socket
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
            self.assertEqual(os.path.dirname(socket), folder)
            self.assertEqual(served.client.ping()["pid"], served.pid)
            # Nothing on standard error but, perhaps, where it serves.
            said = [line for line in served.errors().splitlines() if line]
            self.assertEqual([line for line in said if "serving on" not in line], [])
        self.assertNothingLeft(served, folder, socket)
        self.assertEqual(served.returncode, 0)  # it quit when asked

    def test_it_ends_also_when_the_test_fails(self) -> None:
        with self.assertRaises(pelmot.CommandFailed):
            with runner() as served:
                assert served.folder is not None and served.socket is not None
                folder, socket = served.folder, served.socket
                served.client.tap(0, "Nothing like it")
        self.assertNothingLeft(served, folder, socket)

    def test_a_socket_the_caller_names(self) -> None:
        with tempfile.TemporaryDirectory() as mine:
            socket = os.path.join(mine, "here.sock")
            with runner(socket=socket) as served:
                self.assertEqual(served.socket, socket)
                self.assertEqual(pelmot.Client(socket).ping()["pid"], served.pid)
                folder = served.folder
                assert folder is not None
            self.assertNothingLeft(served, folder, socket)
            self.assertTrue(os.path.isdir(mine))

    def test_a_runner_that_exits_at_start(self) -> None:
        cases = {
            "a bad scene": (
                {"scene": {"apps": [{"bundle": SHOP, "tree": [{"type": "buton"}]}]}},
                "expected a known element type name",
            ),
            "no such scene": ({"scene": "/nonexistent/scene.json"}, "/nonexistent"),
            "a bad chaos rate": ({"chaos": (1, 5.0)}, "--chaos takes SEED[,RATE]"),
            "faults for no app": (
                {"faults": [{"on": "tap", "app": "com.example.none", "lose": True}]},
                "com.example.none",
            ),
        }
        for case, (options, error) in cases.items():
            with self.subTest(case=case):
                served = runner(**options)
                with self.assertRaises(pelmot.RunnerExited) as caught:
                    served.start()
                exited = caught.exception
                self.assertEqual(exited.status, 2)
                assert exited.line is not None
                self.assertTrue(exited.line.startswith("pelmot-runner: "), exited.line)
                self.assertIn(error, exited.line)
                self.assertIn(exited.line, str(exited))
                self.assertIn("exited with status 2", str(exited))
                self.assertIsInstance(exited, pelmot.NoRunner)
                self.assertIsNone(served.folder)
                assert served.pid is not None
                self.assertTrue(gone(served.pid))

    def test_a_program_that_is_not_there(self) -> None:
        served = pelmot.Runner(program="/nonexistent/pelmot-runner")
        with self.assertRaisesRegex(pelmot.NoRunner, "cannot start /nonexistent"):
            served.start()
        self.assertIsNone(served.folder)

    def test_options_reach_the_runner(self) -> None:
        with tempfile.TemporaryDirectory() as mine:
            events = Path(mine) / "events.jsonl"
            faults = [{"on": "snapshot", "app": SHOP, "fail": True}]
            with runner(faults=faults, events=events, chaos=(3, 0.0)) as served:
                served.client.tap(0, "Allow")
                with self.assertRaisesRegex(pelmot.CommandFailed, "could not be read"):
                    served.client.read_app(SHOP, SCREEN)
            lines = [json.loads(line) for line in events.read_text().splitlines()]
            self.assertIn("fault", [line["event"] for line in lines])
            self.assertIn("tap", [line["event"] for line in lines])


def foreign_server(path: str) -> tuple[socket.socket, threading.Thread]:
    """A server at `path` that answers every line as a runner of pid 1."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)

    def serve() -> None:
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            with connection:
                connection.recv(4096)
                connection.sendall(b'{"ok":true,"pid":1,"ms":0}\n')

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return server, thread


class OnlyItsOwn(unittest.TestCase):
    def test_the_socket_of_a_live_runner_is_left_to_it(self) -> None:
        with runner() as other:
            assert other.socket is not None
            second = runner(socket=other.socket)
            with self.assertRaises(pelmot.RunnerExited) as caught:
                second.start()
            self.assertIn("already", str(caught.exception))
            self.assertTrue(stat.S_ISSOCK(os.lstat(other.socket).st_mode))
            self.assertEqual(other.client.ping()["pid"], other.pid)
            second.stop()
            self.assertEqual(other.client.ping()["pid"], other.pid)

    def test_a_socket_put_in_its_place_is_left(self) -> None:
        with tempfile.TemporaryDirectory() as mine:
            path = os.path.join(mine, "here.sock")
            with runner(socket=path) as served:
                os.rename(path, os.path.join(mine, "moved.sock"))
                server, thread = foreign_server(path)
            try:
                self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))
                self.assertEqual(pelmot.Client(path).ping()["pid"], 1)
            finally:
                server.shutdown(socket.SHUT_RDWR)  # wakes the accept
                server.close()
                thread.join()

    def test_a_runner_answering_in_its_childs_place_is_not_taken(self) -> None:
        with tempfile.TemporaryDirectory() as mine:
            path = os.path.join(mine, "here.sock")
            server, thread = foreign_server(path)
            try:
                served = Stopping.fake_runner(self, "liar", socket=path)
                with self.assertRaisesRegex(pelmot.NoRunner, "another runner") as caught:
                    served.start()
                self.assertIn("pid 1,", str(caught.exception))
                self.assertIsNone(served.folder)
                self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))
                self.assertEqual(pelmot.Client(path).ping()["pid"], 1)
            finally:
                server.shutdown(socket.SHUT_RDWR)  # wakes the accept
                server.close()
                thread.join()


class Traces(unittest.TestCase):
    def test_a_trace_kept_as_asked(self) -> None:
        # (what is kept, whether the block fails, whether the trace stays)
        cases = [
            ("always", False, True),
            ("always", True, True),
            ("on-failure", False, False),
            ("on-failure", True, True),
        ]
        for keep, fails, stays in cases:
            with self.subTest(keep=keep, fails=fails):
                with tempfile.TemporaryDirectory() as mine:
                    trace = os.path.join(mine, "trace")
                    try:
                        with runner(trace=trace, keep_trace=keep) as served:
                            served.client.tap(0, "Allow")
                            if fails:
                                raise KeyError("the test failed")
                    except KeyError:
                        pass
                    self.assertEqual(os.path.exists(trace), stays)
                    if stays:
                        records = Path(trace, "trace.jsonl").read_text().splitlines()
                        self.assertTrue(any('"tap 0 Allow"' in r for r in records))

    def test_a_folder_it_did_not_make_is_never_removed(self) -> None:
        with tempfile.TemporaryDirectory() as mine:
            with runner(trace=mine, keep_trace="on-failure") as served:
                served.client.ping()
            self.assertTrue(os.path.isdir(mine))

    def test_what_cannot_be_a_trace_or_a_socket(self) -> None:
        for options in ({"trace": ""}, {"socket": ""}, {"keep_trace": "sometimes"}):
            with self.subTest(options=options):
                with self.assertRaises(ValueError):
                    runner(**options)


class Stopping(unittest.TestCase):
    def fake(self, mode: str) -> pelmot.Runner:
        return self.fake_runner(self, mode)

    @staticmethod
    def fake_runner(
        test: unittest.TestCase, mode: str, socket: str | None = None
    ) -> pelmot.Runner:
        folder = tempfile.mkdtemp()
        test.addCleanup(shutil.rmtree, folder)
        program = Path(folder) / "fake-runner"
        program.write_text(f"#!{sys.executable}\n" + FAKE)
        program.chmod(0o700)
        os.environ["FAKE_MODE"] = mode
        test.addCleanup(os.environ.pop, "FAKE_MODE")
        return pelmot.Runner(
            program=program, socket=socket, start_timeout=1, stop_timeout=0.3
        )

    def test_a_runner_deaf_to_quit_is_ended_by_sigterm(self) -> None:
        with self.fake("deaf") as served:
            served.client.ping()
        self.assertEqual(served.returncode, -signal.SIGTERM)

    def test_a_runner_deaf_to_sigterm_is_killed(self) -> None:
        with self.fake("stubborn") as served:
            folder = served.folder
            assert folder is not None
        self.assertEqual(served.returncode, -signal.SIGKILL)
        self.assertFalse(os.path.exists(folder))

    def test_a_runner_that_never_answers(self) -> None:
        served = self.fake("mute")
        started = time.monotonic()
        with self.assertRaisesRegex(pelmot.NoRunner, "did not answer ping") as caught:
            served.start()
        self.assertNotIsInstance(caught.exception, pelmot.RunnerExited)
        self.assertLess(time.monotonic() - started, 3)
        self.assertIsNone(served.folder)
        self.assertEqual(served.returncode, -signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
