"""What the client's tests share: where CTest says the programs are, and
the demo's words."""

from __future__ import annotations

import json
import os
import subprocess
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
