"""The exceptions of the client: one for each way a command can end other
than with "ok" true.

Messages name the command word and the runner's "error" sentence, never the
command line: a typed text travels in the line and so stays out of every
message. The runner masks typed text in its own sentences.
"""

from __future__ import annotations

from typing import Any

__all__ = [
    "Error",
    "ReplyError",
    "CommandFailed",
    "Busy",
    "GaveUp",
    "NoRunner",
    "RunnerExited",
    "ProtocolError",
]

Reply = dict[str, Any]


class Error(Exception):
    """The base of every exception of this package."""


class ReplyError(Error):
    """The runner answered "ok" false. ``.reply`` is the whole reply,
    ``.error`` its "error" sentence (None when it has none), ``.word`` the
    command word."""

    def __init__(self, word: str, reply: Reply, message: str | None = None) -> None:
        self.word = word
        self.reply = reply
        error = reply.get("error")
        self.error: str | None = error if isinstance(error, str) else None
        if message is None:
            message = self.error or "the runner's reply could not be written as JSON"
        super().__init__(f"{word}: {message}")


class CommandFailed(ReplyError):
    """The command ran and failed: a wrong argument list (the error is the
    command's synopsis), nothing with that label, an app that could not be
    read, and the like."""


class _BusyReply(ReplyError):
    @property
    def busy_s(self) -> float | None:
        """The reply's "busy_s", in seconds."""
        value = self.reply.get("busy_s")
        return float(value) if isinstance(value, (int, float)) else None


class Busy(_BusyReply):
    """Another command held the runner's serving thread, so this one was not
    run at all; sending it again later is safe. ``.busy_s`` is the age of
    the job that holds it, in seconds."""


class GaveUp(_BusyReply):
    """The command did not finish within its time limit (5 s for reading,
    15 s for tapping, 40 s for swiping and typing); ``.busy_s`` is that
    limit. It may still land: a tap or swipe may act after this reply, so
    it is not retried."""


class NoRunner(Error):
    """Nothing answers at the socket: no file there, no runner listening on
    it, or no reply within the client's time-out."""


class RunnerExited(NoRunner):
    """A runner started by :class:`pelmot.Runner` ended before it answered.
    ``.status`` is its exit status (negative: the signal that ended it),
    ``.line`` its own last error line (None when it wrote none)."""

    def __init__(self, message: str, status: int | None, line: str | None) -> None:
        self.status = status
        self.line = line
        super().__init__(message)


class ProtocolError(Error):
    """The reply was not one JSON object on one line. ``.data`` holds the
    bytes received."""

    def __init__(self, message: str, data: bytes) -> None:
        self.data = data
        super().__init__(message)
