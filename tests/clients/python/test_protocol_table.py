"""The package's table of commands against the runner built in this tree:
the same words, the same arguments in the same order, and the same words
percent-encoded."""

from __future__ import annotations

import inspect
import re
import struct
import unittest
from collections.abc import Iterator

import pelmot
from pelmot.protocol import COMMANDS, Command, Kind
from support import RUNNER, runner

# A word for each kind that the runner takes on the demo without acting on
# anything that matters.
SAMPLE = {
    Kind.BUNDLES: "com.example.shop",
    Kind.BUNDLE: "com.example.shop",
    Kind.WINDOW: "0,0,390,844",
    Kind.POINT: "1,1",
    Kind.INDEX: "0",
    Kind.NUMBER: "0",
    Kind.LABEL: "Nothing",
    Kind.TEXT: "x",
}


def read_only_data(path: str) -> bytes:
    """The constant data of an ELF program (its .rodata), where the string
    literals that name the runner's commands lie; the whole file when it is
    not ELF."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return data
    order = "<" if data[5] == 1 else ">"
    shoff, = struct.unpack_from(order + "Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)

    def section(index: int) -> tuple[int, int, int]:
        name, _, _, _, offset, size = struct.unpack_from(
            order + "IIQQQQ", data, shoff + index * shentsize
        )
        return name, offset, size

    _, names_at, _ = section(shstrndx)
    for index in range(shnum):
        name, offset, size = section(index)
        end = data.index(b"\0", names_at + name)
        if data[names_at + name : end] == b".rodata":
            return data[offset : offset + size]
    return data


def candidate_words(data: bytes) -> set[str]:
    """Every lower-case word, hyphens joining its parts, that the data holds,
    and every run of its parts: what a command word could be."""
    words: set[str] = set()
    for match in re.finditer(rb"[a-z][a-z0-9]*(?:-[a-z0-9]+)*", data):
        parts = match.group().decode().split("-")
        runs = [parts]
        # A text may lie glued to the bytes before it (the compiler keeps a
        # piece of a literal as a constant without its end), so a run of
        # several parts may also begin inside its first part.
        if len(parts) > 1:
            runs += [[parts[0][i:], *parts[1:]] for i in range(1, len(parts[0]))]
        for run in runs:
            for first in range(len(run)):
                for last in range(first + 1, min(len(run), first + 4) + 1):
                    word = "-".join(run[first:last])
                    if 2 <= len(word) <= 24:
                        words.add(word)
    return words


def sample_words(command: Command) -> Iterator[list[str]]:
    """The command's whole line of sample words, and for each argument the
    same line with "%zz" (no valid percent-encoding) in its place."""
    words = [SAMPLE[argument.kind] for argument in command.arguments]
    for index in range(len(words)):
        yield [*words[:index], "%zz", *words[index + 1 :]]


class ProtocolTable(unittest.TestCase):
    def test_every_word_of_the_table_is_the_runners(self) -> None:
        with runner() as served:
            client = served.client
            for word, command in COMMANDS.items():
                if word == "quit":
                    continue
                with self.subTest(word=word):
                    reply = client.exchange(word)
                    self.assertNotEqual(reply.get("error"), "unknown command", reply)
                    required = [a for a in command.arguments if not a.optional]
                    if required:
                        self.assertEqual(reply.get("error"), command.synopsis)
                    else:
                        self.assertIs(reply["ok"], True, reply)
                    # Answered at once, or through the serving thread.
                    self.assertEqual("pid" in reply, word == "ping")
            self.assertIs(client.exchange("quit")["ok"], True)
            served.process.wait(timeout=5)  # type: ignore[union-attr]

    def test_every_word_the_runner_knows_is_in_the_table(self) -> None:
        candidates = candidate_words(read_only_data(RUNNER))
        # The table's words lie in the runner's data, so the scan finds what
        # command words look like.
        self.assertLessEqual(set(COMMANDS), candidates)
        candidates |= {word.upper() for word in COMMANDS}
        candidates |= {word.capitalize() for word in COMMANDS}
        ends = ("app", "sheet", "all")
        candidates |= {f"{word}-{end}" for word in COMMANDS for end in ends}
        unknown = sorted(candidates - set(COMMANDS))
        self.assertGreater(len(unknown), 500)
        known = []
        with runner() as served:
            for word in unknown:
                reply = served.client.exchange(word)
                if reply.get("error") != "unknown command":
                    known.append((word, reply))
            # Every probe met the same runner: none of them ended it.
            self.assertEqual(served.client.ping()["pid"], served.pid)
        self.assertEqual(known, [], "words the runner knows that the table lacks")

    def test_the_encoded_words_are_those_the_runner_decodes(self) -> None:
        with runner() as served:
            client = served.client
            for word, command in COMMANDS.items():
                for index, line in enumerate(sample_words(command)):
                    argument = command.arguments[index]
                    with self.subTest(word=word, argument=argument.name):
                        reply = client.exchange(" ".join([word, *line]))
                        refused = reply.get("error") == command.synopsis
                        # A label or text is decoded, and "%zz" is refused as
                        # a wrong word; a bundle is taken as written. (A
                        # number or frame word is no number either way.)
                        if argument.encoded:
                            self.assertTrue(refused, reply)
                        elif argument.kind in (Kind.BUNDLE, Kind.BUNDLES):
                            self.assertFalse(refused, reply)
            # A bundle word is not decoded: "%2E" stays in the name read.
            reply = client.read("com%2Eexample%2Eshop")
            self.assertEqual(list(reply["states"]), ["com%2Eexample%2Eshop"])

    def test_the_methods_take_the_tables_arguments(self) -> None:
        methods = {
            name
            for name, value in vars(pelmot.Client).items()
            if callable(value) and not name.startswith("_")
        }
        self.assertEqual(
            methods - {"raw", "exchange"}, {w.replace("-", "_") for w in COMMANDS}
        )
        for word, command in COMMANDS.items():
            with self.subTest(word=word):
                method = getattr(pelmot.Client, word.replace("-", "_"))
                parameters = list(inspect.signature(method).parameters.values())[1:]
                self.assertEqual(
                    [(p.name, p.default is None) for p in parameters],
                    [(a.name, a.optional) for a in command.arguments],
                )


if __name__ == "__main__":
    unittest.main()
