"""The package's table of commands against the runner built in this tree:
the same words, the same arguments in the same order, and the same words
percent-encoded."""

from __future__ import annotations

import inspect
import json
import os
import subprocess
import tomllib
import unittest
from collections.abc import Iterator

import pelmot
from pelmot.client import LONGEST_SOCKET_PATH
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
    Kind.DISTANCE: "0",
    Kind.LABEL: "Nothing",
    Kind.TEXT: "x",
}


def printed_table() -> dict:
    """The table the runner prints for client writers."""
    done = subprocess.run(
        [RUNNER, "--protocol"], capture_output=True, text=True, timeout=30
    )
    if done.returncode != 0:
        raise AssertionError(f"pelmot-runner --protocol: {done.stderr}")
    return json.loads(done.stdout)


def table_rows() -> list[dict]:
    """The package's table in the printed table's form."""
    return [
        {
            "word": command.word,
            "job": command.job,
            "arguments": [
                {
                    "name": argument.wire,
                    "kind": argument.kind.value,
                    "optional": argument.optional,
                    "encoded": argument.encoded,
                }
                for argument in command.arguments
            ],
        }
        for command in COMMANDS.values()
    ]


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

    def test_every_row_is_the_one_the_runner_prints(self) -> None:
        printed = printed_table()
        # The version is the build's (CMakeLists.txt); the package says the
        # same in both its places.
        self.assertEqual(printed["version"], pelmot.__version__)
        pyproject = os.path.join(
            os.environ["PELMOT_SOURCE_DIR"], "clients", "python", "pyproject.toml"
        )
        with open(pyproject, "rb") as file:
            self.assertEqual(tomllib.load(file)["project"]["version"], printed["version"])
        # The runner's limit on socket paths, which the client checks first.
        self.assertEqual(printed["longest_socket_path"], LONGEST_SOCKET_PATH)
        rows = [
            {
                "word": row["word"],
                "job": row["limit_s"] > 0,
                "arguments": row["arguments"],
            }
            for row in printed["commands"]
        ]
        ours = table_rows()
        # Row for row, so that a failure names the row that differs.
        for index in range(max(len(ours), len(rows))):
            with self.subTest(row=index):
                self.assertEqual(
                    ours[index] if index < len(ours) else None,
                    rows[index] if index < len(rows) else None,
                )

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
