"""A client of pelmot-runner for host tools and their tests.

    import pelmot

    with pelmot.Runner(scene="shop.json", fast=True) as runner:
        runner.client.tap(0, "Allow")

``Client`` sends one command per call and returns the reply as a dict;
replies with "ok" false raise ``CommandFailed``, ``Busy`` or ``GaveUp``;
``NoRunner`` and ``ProtocolError`` say there was no reply to read.
``Runner`` starts a runner for the length of a ``with`` block.
"""

from . import errors as _errors
from .client import Client, default_socket
from .errors import (
    Busy,
    CommandFailed,
    Error,
    GaveUp,
    NoRunner,
    ProtocolError,
    ReplyError,
    RunnerExited,
)
from .protocol import COMMANDS, Argument, Command, Kind
from .runner import Runner, find_program

__all__ = [
    "Client",
    "Runner",
    *_errors.__all__,
    "COMMANDS",
    "Command",
    "Argument",
    "Kind",
    "default_socket",
    "find_program",
]

__version__ = "0.1.0"
