"""What the client's tests share: where CTest says the programs are, and
the demo's words."""

from __future__ import annotations

import json
import os
import socket
import subprocess
import tempfile
import threading
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any

import pelmot

RUNNER = os.environ.get("PELMOT_RUNNER_BIN", "pelmot-runner")
CLIENT = os.environ.get("PELMOT_BIN", "pelmot")
SOURCE_DIR = os.environ.get("PELMOT_SOURCE_DIR", "")

SHOP = "com.example.shop"
BROWSER = "com.example.browser"
SCREEN = (0, 0, 390, 844)


def runner(**options: Any) -> pelmot.Runner:
    """A runner of the tree under test, in fast mode unless told otherwise."""
    options.setdefault("fast", True)
    return pelmot.Runner(program=RUNNER, **options)


def program_reply(socket: str, *words: str) -> dict[str, Any]:
    """The reply that the `pelmot` program prints for `words`."""
    done = subprocess.run(
        [CLIENT, "--socket", socket, *words],
        capture_output=True,
        timeout=60,
        check=False,
    )
    if done.returncode not in (0, 1):
        raise AssertionError(
            f"pelmot {' '.join(words[:1])} exited {done.returncode}: "
            f"{done.stderr.decode(errors='replace')}"
        )
    reply: dict[str, Any] = json.loads(done.stdout)
    return reply


def without_ms(reply: dict[str, Any]) -> dict[str, Any]:
    return {key: value for key, value in reply.items() if key != "ms"}


@contextmanager
def serving(answer: Callable[[socket.socket], None], backlog: int = 8) -> Iterator[str]:
    """A server on a private socket that meets each connection with
    `answer`, on a thread of its own."""
    with tempfile.TemporaryDirectory(prefix="pelmot-stand-in-") as folder:
        path = os.path.join(folder, "s")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen(backlog)
        server.settimeout(0.05)
        stop = threading.Event()

        def serve() -> None:
            while not stop.is_set():
                try:
                    connection, _ = server.accept()
                except TimeoutError:
                    continue
                with connection:
                    try:
                        answer(connection)
                    except OSError:
                        pass

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        try:
            yield path
        finally:
            stop.set()
            thread.join()
            server.close()


def replying(data: bytes) -> Callable[[socket.socket], None]:
    def answer(connection: socket.socket) -> None:
        connection.recv(4096)
        connection.sendall(data)

    return answer
