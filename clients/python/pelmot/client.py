"""The client: one method per command of the runner.

Each call opens one connection to the runner's Unix-domain socket, writes
one command line and a newline, half-closes, and reads the one JSON line the
runner sends back before it closes the connection. A reply with "ok" true is
returned as a dict; any other ends in an exception of :mod:`pelmot.errors`.
"""

from __future__ import annotations

import json
import logging
import math
import os
import socket as _socket
import time
from collections.abc import Sequence
from typing import Any, Union

from .errors import Busy, CommandFailed, GaveUp, NoRunner, ProtocolError, Reply
from .protocol import COMMANDS, Kind, command_line

__all__ = ["Client", "default_socket", "LONGEST_SOCKET_PATH", "LONGEST_REPLY"]

log = logging.getLogger("pelmot")

# The runner refuses longer socket paths (the platform's limit, less room
# for the terminating byte on every system it runs on); the runner prints
# its own as "longest_socket_path" in ``pelmot-runner --protocol``, which the
# tests hold equal to this.
LONGEST_SOCKET_PATH = 103

# The most a reply may be, in bytes with its newline: a runner's replies
# stay far below it, and a server that streams more is not a runner.
LONGEST_REPLY = 16 * 1024 * 1024

# Longer integers are no figure a runner writes (and Python's own limit on
# turning digits into an int lies not far above).
_LONGEST_INTEGER = 64

Bundles = Union[str, Sequence[str]]
Window = tuple[float, float, float, float]
Point = tuple[float, float]


def default_socket() -> str:
    """Where the runner listens when nothing names a socket: as the
    ``pelmot`` program finds it, ``$PELMOT_RUNNER_SOCKET`` when set and not
    empty, else ``${XDG_RUNTIME_DIR:-/tmp}/pelmot-<uid>.sock``."""
    named = os.environ.get("PELMOT_RUNNER_SOCKET")
    if named:
        return named
    directory = os.environ.get("XDG_RUNTIME_DIR") or "/tmp"
    return f"{directory}/pelmot-{os.getuid()}.sock"


def _shown(line: str) -> str:
    """The line as the log shows it: a type-app's text as "…"."""
    words = line.split(" ")
    command = COMMANDS.get(words[0])
    if command is None:
        return words[0] + (" …" if len(words) > 1 else "")
    for index, argument in enumerate(command.arguments, start=1):
        if argument.kind is Kind.TEXT and index < len(words):
            words[index] = "…"
    return " ".join(words)


class Client:
    """A connection to a runner at ``socket`` (default: :func:`default_socket`).

    ``timeout`` bounds each call, from the connect to the end of the reply,
    in seconds. With ``retry_busy`` set to some seconds, a busy reply (the
    runner was still on an earlier command, so this one did not run) is
    sent again after a short pause, growing from 0.05 s to 0.5 s, until that
    many seconds have passed since the first try; a command that gave up is
    never sent again.
    """

    def __init__(
        self,
        socket: str | os.PathLike[str] | None = None,
        timeout: float = 60,
        retry_busy: float | None = None,
    ) -> None:
        path = os.fspath(socket) if socket is not None else default_socket()
        if not path:
            raise ValueError("no socket path")
        if len(os.fsencode(path)) > LONGEST_SOCKET_PATH:
            raise ValueError(
                f"the socket path is longer than {LONGEST_SOCKET_PATH} bytes: {path}"
            )
        if not timeout > 0:
            raise ValueError("timeout must be a number of seconds above 0")
        if retry_busy is not None and retry_busy < 0:
            raise ValueError("retry_busy must be a number of seconds, 0 or more")
        self.socket = path
        self.timeout = float(timeout)
        self.retry_busy = retry_busy

    def __repr__(self) -> str:
        return f"Client(socket={self.socket!r}, timeout={self.timeout})"

    # The commands, in the runner's order.

    def ping(self) -> Reply:
        """Whether the runner answers: "pid", "version", and while a command
        runs "busy" (its word) and "busy_s" (its age). Never waits for the
        serving thread."""
        return self._call("ping")

    def read(self, bundles: Bundles | None = None) -> Reply:
        """The home screen's alert ("alert": its title, texts and buttons, or
        None), and with ``bundles`` each app's run state in "states"."""
        return self._call("read", bundles)

    def tap(self, n: int, label: str) -> Reply:
        """Taps the ``n``-th (from 0) button labelled ``label`` of the home
        screen's alert."""
        return self._call("tap", n, label)

    def read_sheet(self, bundle: str) -> Reply:
        """The sheet shown inside app ``bundle``, described as ``read``
        describes an alert, with "not_now"."""
        return self._call("read-sheet", bundle)

    def tap_sheet(self, bundle: str, n: int, label: str) -> Reply:
        """Taps the ``n``-th button labelled ``label`` of the sheet shown
        inside app ``bundle``."""
        return self._call("tap-sheet", bundle, n, label)

    def read_app(self, bundles: Bundles, window: Window) -> Reply:
        """The elements a user can see and act on in the first app of
        ``bundles`` (and in the later ones while they are in front) whose
        centre lies inside ``window`` (x, y, width, height)."""
        return self._call("read-app", bundles, window)

    def tap_app(
        self,
        bundles: Bundles,
        window: Window,
        n: int,
        label: str,
        point: Point | None = None,
    ) -> Reply:
        """Taps the ``n``-th listed element labelled ``label``, or, when
        there is none, ``point`` (x, y) if given ("via" says which)."""
        return self._call("tap-app", bundles, window, n, label, point)

    def swipe_app(
        self,
        bundles: Bundles,
        window: Window,
        dx: float,
        dy: float,
        point: Point | None = None,
    ) -> Reply:
        """Scrolls the web page inside ``window`` (the one holding ``point``
        when given) by ``dx``, ``dy`` points; "moved" false at its end."""
        return self._call("swipe-app", bundles, window, dx, dy, point)

    def type_app(
        self,
        bundles: Bundles,
        window: Window,
        n: int,
        label: str,
        text: str | None = None,
    ) -> Reply:
        """Focuses the ``n``-th visible field labelled ``label``, clears it,
        types ``text`` (none: only clears) and puts the keyboard away. The
        reply names the field, never the text."""
        return self._call("type-app", bundles, window, n, label, text)

    def quit(self) -> Reply:
        """Asks the runner to stop serving; it removes its socket file."""
        return self._call("quit")

    def raw(self, line: str) -> Reply:
        """Sends ``line`` as it is (without a newline of its own; labels and
        texts in it percent-encoded by the caller) and returns the reply as
        the other methods do."""
        return self._send(line)

    # The exchange.

    def _call(self, word: str, *values: object) -> Reply:
        __tracebackhide__ = True  # pytest shows the test's line, not these
        return self._send(command_line(word, values))

    def _send(self, line: str) -> Reply:
        __tracebackhide__ = True
        word = line.strip(" \t").split(" ", 1)[0]
        start = time.monotonic()
        pause = 0.05
        while True:
            reply = self.exchange(line)
            log.debug(
                "%s -> ok=%s ms=%s", _shown(line), reply.get("ok"), reply.get("ms")
            )
            if reply.get("ok") is True:
                return reply
            if reply.get("busy") is True and reply.get("gave_up") is True:
                raise GaveUp(word, reply)
            if reply.get("busy") is True:
                left = (self.retry_busy or 0) - (time.monotonic() - start)
                if left <= 0:
                    raise Busy(word, reply)
                time.sleep(min(pause, left))
                pause = min(pause * 2, 0.5)
                continue
            raise CommandFailed(word, reply)

    def exchange(self, line: str) -> dict[str, Any]:
        """Sends ``line`` and returns the reply object as it came, "ok"
        false included; raises only when there is no reply object."""
        if not isinstance(line, str):
            raise TypeError(f"line must be a str, not {type(line).__name__}")
        if "\n" in line:
            raise ValueError("a command line cannot hold a newline")
        deadline = time.monotonic() + self.timeout
        data = self._exchanged(line.encode("utf-8") + b"\n", deadline)
        return _parsed(data)

    def _exchanged(self, out: bytes, deadline: float) -> bytes:
        connection = _socket.socket(_socket.AF_UNIX, _socket.SOCK_STREAM)
        try:
            self._connect(connection, deadline)
            return self._received(connection, out, deadline)
        finally:
            connection.close()

    def _connect(self, connection: _socket.socket, deadline: float) -> None:
        """Connects within the deadline. A runner whose queue of waiting
        connections is full (paused, or out of descriptors) refuses at once
        with EAGAIN: tried again, with a short growing pause, until then."""
        path = self.socket
        pause = 0.0002
        while True:
            connection.settimeout(max(deadline - time.monotonic(), 0.001))
            try:
                connection.connect(path)
                return
            except FileNotFoundError:
                raise NoRunner(f"no runner at {path}: there is no such file") from None
            except (BlockingIOError, TimeoutError):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise NoRunner(
                        f"no runner at {path}: the connect found no room"
                        f" within {self.timeout:g} s"
                    ) from None
                time.sleep(min(pause, left))
                pause = min(pause * 2, 0.05)
            except OSError as error:
                why = error.strerror or str(error)
                if os.path.isdir(path):
                    why = "it is a directory, not the runner's socket"
                raise NoRunner(f"no runner at {path}: {why}") from None

    def _received(
        self, connection: _socket.socket, out: bytes, deadline: float
    ) -> bytes:
        """Sends ``out``, half-closes, and reads until the runner closes:
        every chunk looked at once for the newline, and no more than
        :data:`LONGEST_REPLY` bytes kept."""
        path = self.socket
        chunks: list[bytes] = []
        size = 0
        line_ended = False
        try:
            connection.settimeout(max(deadline - time.monotonic(), 0.001))
            try:
                connection.sendall(out)
                connection.shutdown(_socket.SHUT_WR)
            except (BrokenPipeError, ConnectionResetError):
                # A runner may answer before it reads (past its connection
                # bound it says it is busy and closes at once): the reply
                # is there to read all the same.
                pass
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError
                connection.settimeout(left)
                chunk = connection.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
                size += len(chunk)
                if size > LONGEST_REPLY:
                    raise ProtocolError(
                        f"the reply is longer than {LONGEST_REPLY} bytes",
                        b"".join(chunks)[:4096],
                    )
                line_ended = line_ended or b"\n" in chunk
        except TimeoutError:
            if not line_ended:
                raise NoRunner(
                    f"no reply from {path} within {self.timeout:g} s"
                ) from None
            # A whole line came, only the close did not: the line stands.
        except OSError as error:
            if not chunks:
                raise NoRunner(
                    f"no reply from {path}: {error.strerror or error}"
                ) from None
        if not chunks:
            raise NoRunner(f"no reply from {path}: it closed the connection")
        return b"".join(chunks)


def _refused_constant(word: str) -> Any:
    raise ValueError(f"{word} is not a JSON number")


def _checked_float(word: str) -> float:
    value = float(word)
    if not math.isfinite(value):
        raise ValueError(f"the number {word[:20]} is out of range")
    return value


def _checked_int(word: str) -> int:
    if len(word) > _LONGEST_INTEGER:
        raise ValueError(f"an integer of {len(word)} digits")
    return int(word)


def _parsed(data: bytes) -> dict[str, Any]:
    """The reply object of ``data``; a ProtocolError for anything else."""
    line, newline, rest = data.partition(b"\n")
    if not newline:
        raise ProtocolError("the reply was cut off before its newline", data)
    if rest:
        raise ProtocolError("the reply holds more than one line", data)
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError:
        raise ProtocolError("the reply is not UTF-8", data) from None
    try:
        reply = json.loads(
            text,
            parse_constant=_refused_constant,
            parse_float=_checked_float,
            parse_int=_checked_int,
        )
    except json.JSONDecodeError as error:
        raise ProtocolError(
            f"the reply is not JSON ({error.msg} at character {error.pos})", data
        ) from None
    except ValueError as error:
        raise ProtocolError(f"the reply is not JSON ({error})", data) from None
    except RecursionError:
        raise ProtocolError("the reply is not JSON (it nests too deep)", data) from None
    if not isinstance(reply, dict):
        raise ProtocolError("the reply is not a JSON object", data)
    if not isinstance(reply.get("ok"), bool):
        raise ProtocolError('the reply has no "ok" true or false', data)
    return reply
