"""The runner's commands as they travel on the socket.

One table, :data:`COMMANDS`, names every command word the runner knows, the
words that follow it in order, and which of them are labels or texts that
travel percent-encoded. The client builds every line from it, and its tests
hold it row for row against the table the runner prints
(``pelmot-runner --protocol``).

A line is the command word, then its argument words, joined by single
spaces. Words never hold a space: labels and texts are percent-encoded
(every byte of their UTF-8 outside ASCII letters, digits, ``-``, ``.``,
``_`` and ``~`` becomes ``%XX``, so a space is ``%20``); bundle, window,
point and number words are sent as written.
"""

from __future__ import annotations

import enum
import math
import urllib.parse
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from types import MappingProxyType

__all__ = [
    "Kind",
    "Argument",
    "Command",
    "COMMANDS",
    "encode_text",
    "argument_word",
    "command_line",
]


class Kind(enum.Enum):
    """What an argument word holds, and so how a Python value becomes it."""

    BUNDLES = "bundles"  # bundle identifiers: a comma-separated str or a list
    BUNDLE = "bundle"  # one bundle identifier
    WINDOW = "window"  # x,y,w,h: the visible part of the screen, in points
    POINT = "point"  # x,y: a screen point
    INDEX = "index"  # n: which of the matches, from 0
    DISTANCE = "distance"  # a distance in points
    NUMBER = "distance"  # the same kind, by its earlier name
    LABEL = "label"  # a label, percent-encoded
    TEXT = "text"  # typed text, percent-encoded; never logged

    @property
    def encoded(self) -> bool:
        """True for the words that travel percent-encoded."""
        return self in (Kind.LABEL, Kind.TEXT)


@dataclass(frozen=True)
class Argument:
    """One argument word: its name in the client's methods, its name in the
    runner's synopsis, what it holds, and whether it may be left out (only
    the last words of a command may)."""

    name: str
    wire: str
    kind: Kind
    optional: bool = False

    @property
    def encoded(self) -> bool:
        return self.kind.encoded


@dataclass(frozen=True)
class Command:
    """A command word with its arguments. ``job`` commands run one at a time
    on the runner's serving thread and may be answered busy or given up;
    the others are answered at once."""

    word: str
    arguments: tuple[Argument, ...] = ()
    job: bool = True

    @property
    def synopsis(self) -> str:
        """The command as the runner names it when its words are wrong, such
        as ``read-app <bundle> <x,y,w,h>``."""
        parts = [self.word]
        for argument in self.arguments:
            word = f"<{argument.wire}>"
            parts.append(f"[{word}]" if argument.optional else word)
        return " ".join(parts)


_APPS = Argument("bundles", "bundle", Kind.BUNDLES)
_WINDOW = Argument("window", "x,y,w,h", Kind.WINDOW)
_N = Argument("n", "n", Kind.INDEX)
_LABEL = Argument("label", "label", Kind.LABEL)
_POINT = Argument("point", "x,y", Kind.POINT, optional=True)

COMMANDS: Mapping[str, Command] = MappingProxyType(
    {
        command.word: command
        for command in (
            Command("ping", job=False),
            Command(
                "read", (Argument("bundles", "bundle", Kind.BUNDLES, optional=True),)
            ),
            Command("tap", (_N, _LABEL)),
            Command("read-sheet", (Argument("bundle", "bundle", Kind.BUNDLE),)),
            Command(
                "tap-sheet", (Argument("bundle", "bundle", Kind.BUNDLE), _N, _LABEL)
            ),
            Command("read-app", (_APPS, _WINDOW)),
            Command("tap-app", (_APPS, _WINDOW, _N, _LABEL, _POINT)),
            Command(
                "swipe-app",
                (
                    _APPS,
                    _WINDOW,
                    Argument("dx", "dx", Kind.DISTANCE),
                    Argument("dy", "dy", Kind.DISTANCE),
                    _POINT,
                ),
            ),
            Command(
                "type-app",
                (_APPS, _WINDOW, _N, _LABEL, Argument("text", "text", Kind.TEXT, True)),
            ),
            Command("quit", job=False),
        )
    }
)


def encode_text(text: str, what: str = "text") -> str:
    """A label or text as its percent-encoded word (UTF-8, every byte outside
    the unreserved set as ``%XX`` in capitals). ``what`` names the argument
    in errors; the text itself is never put into one."""
    if not isinstance(text, str):
        raise TypeError(f"the {what} must be a str, not {type(text).__name__}")
    try:
        raw = text.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(
            f"the {what} is not valid Unicode (it holds a lone surrogate)"
        ) from None
    return urllib.parse.quote_from_bytes(raw, safe="")


def _number(value: object, what: str) -> str:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"{what} must be finite, got {value}")
        return repr(value)
    # The runner reads every number as a double: an int past the doubles'
    # range would reach it as infinite.
    try:
        float(value)
    except OverflowError:
        digits = len(str(abs(value)))  # type: ignore[call-overload]
        raise ValueError(f"{what} must be finite, got an int of {digits} digits") from None
    return str(value)


def _numbers(value: object, count: int, what: str) -> str:
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence):
        raise TypeError(f"{what} must be a tuple of {count} numbers")
    if len(value) != count:
        raise ValueError(f"{what} must hold {count} numbers, got {len(value)}")
    return ",".join(_number(item, what) for item in value)


def _bundle(value: object, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    if not value or any(c in value for c in ", \t\r\n"):
        raise ValueError(
            f"{what} must be a bundle identifier without commas or white space,"
            f" got {value!r}"
        )
    return value


def argument_word(argument: Argument, value: object) -> str:
    """The word that carries ``value`` for ``argument``."""
    what = argument.name
    kind = argument.kind
    if kind is Kind.BUNDLES:
        # A str is the word as on the wire: one bundle or a comma list.
        bundles = value.split(",") if isinstance(value, str) else value
        if not isinstance(bundles, Sequence) or not bundles:
            raise TypeError(f"{what} must be a bundle str or a non-empty list of them")
        return ",".join(_bundle(item, what) for item in bundles)
    if kind is Kind.BUNDLE:
        return _bundle(value, what)
    if kind is Kind.WINDOW:
        return _numbers(value, 4, what)
    if kind is Kind.POINT:
        return _numbers(value, 2, what)
    if kind is Kind.INDEX:
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{what} must be an int, not {type(value).__name__}")
        if not -(2**63) <= value < 2**63:
            # The runner reads an index as a 64-bit integer.
            raise ValueError(f"{what} must fit in 64 bits, got {value}")
        return str(value)
    if kind is Kind.DISTANCE:
        return _number(value, what)
    word = encode_text(value, what)  # type: ignore[arg-type]
    if not word:
        # An empty word would vanish from the line: the runner would read
        # the words after it in its place.
        raise ValueError(f"the {what} must not be empty")
    return word


def command_line(word: str, values: Sequence[object]) -> str:
    """The line for command ``word`` with ``values`` for its arguments in
    order; a trailing ``None`` leaves an optional word out."""
    command = COMMANDS.get(word)
    if command is None:
        raise ValueError(f"the runner has no command {word!r}")
    values = list(values)
    while values and values[-1] is None:
        values.pop()
    if len(values) > len(command.arguments):
        raise TypeError(f"{command.synopsis}: too many arguments")
    words = [word]
    for index, argument in enumerate(command.arguments):
        if index >= len(values):
            if not argument.optional:
                raise TypeError(f"{command.synopsis}: {argument.name} is missing")
            break
        value = values[index]
        if value is None:
            raise TypeError(f"{command.synopsis}: {argument.name} is missing")
        if argument.kind is Kind.TEXT and value == "" and index == len(values) - 1:
            # No text to type: the runner focuses and clears the field, as
            # it would before typing an empty one.
            break
        words.append(argument_word(argument, value))
    return " ".join(words)
