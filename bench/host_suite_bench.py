#!/usr/bin/python3
"""A host's suite at the speed of its work: N tests, each a fresh fast
runner and five commands on the demo (read, tap, read-app, type-app,
tap-app), through the Python package, serially and with ``pytest -n``.

Prints, measured in the same run:
- the floor: exec to the first reply of a server of the same protocol that
  does nothing else (``minimal_server``), and its start and stop together;
- ``pelmot-runner --fast`` started and stopped the same way, by hand;
- ``pelmot.Runner`` start and stop (median of the rounds), and start+stop
  over the floor's start+stop (goal: 2x or less);
- each suite's time over its commands' own time (goal for the serial
  pytest suite: 3x or less).

    bench/host_suite_bench.py [--build build/default] [--tests 200]
                              [--workers 12] [--rounds 40]
"""

from __future__ import annotations

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "clients", "python"))

import pelmot  # noqa: E402
from pelmot.runner import _ended_within  # noqa: E402

SUITE = textwrap.dedent(
    """\
    import os, time

    SHOP, SCREEN = "com.example.shop", (0, 0, 390, 844)

    def test_five_commands(phone, k):
        started = time.perf_counter()
        phone.read()
        phone.tap(0, "Allow")
        phone.read_app(SHOP, SCREEN)
        phone.type_app(SHOP, SCREEN, 0, "Email", "ada@example.org")
        phone.tap_app(SHOP, SCREEN, 0, "Sign in")
        took = time.perf_counter() - started
        with open(os.environ["COMMANDS_FILE"], "a") as file:
            file.write(f"{took}\\n")
    """
)


def ping_until_it_answers(path: str, process: subprocess.Popen[bytes]) -> None:
    """Pings `path` with a back-off from 0.05 ms until it answers."""
    pause = 0.00005
    while True:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.connect(path)
                connection.sendall(b"ping\n")
                connection.shutdown(socket.SHUT_WR)
                if connection.recv(4096).endswith(b"\n"):
                    return
        except OSError:
            pass
        if process.poll() is not None:
            raise SystemExit(f"{process.args[0]} ended before it answered")
        time.sleep(pause)
        pause = min(pause * 2, 0.001)


def by_hand(argv: list[str], path: str) -> tuple[float, float]:
    """Exec to the first reply, and quit to the exit, in seconds."""
    started = time.perf_counter()
    process = subprocess.Popen(
        argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    ping_until_it_answers(path, process)
    answered = time.perf_counter()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(path)
        connection.sendall(b"quit\n")
        connection.shutdown(socket.SHUT_WR)
        connection.recv(4096)
    _ended_within(process, 10)
    process.wait()
    return answered - started, time.perf_counter() - answered


def medians(pairs: list[tuple[float, float]]) -> tuple[float, float, float]:
    starts = statistics.median(p[0] for p in pairs)
    stops = statistics.median(p[1] for p in pairs)
    whole = statistics.median(p[0] + p[1] for p in pairs)
    return starts, stops, whole


def through_the_package(runner: str, rounds: int) -> list[tuple[float, float]]:
    pairs = []
    for _ in range(rounds):
        served = pelmot.Runner(program=runner, fast=True)
        started = time.perf_counter()
        served.start()
        ready = time.perf_counter()
        served.stop()
        pairs.append((ready - started, time.perf_counter() - ready))
    return pairs


def five_commands(client: pelmot.Client) -> float:
    shop, screen = "com.example.shop", (0, 0, 390, 844)
    started = time.perf_counter()
    client.read()
    client.tap(0, "Allow")
    client.read_app(shop, screen)
    client.type_app(shop, screen, 0, "Email", "ada@example.org")
    client.tap_app(shop, screen, 0, "Sign in")
    return time.perf_counter() - started


def plain_suite(runner: str, tests: int) -> tuple[float, float]:
    """The suite without pytest: a Runner per test in a loop."""
    commands = 0.0
    started = time.perf_counter()
    for _ in range(tests):
        with pelmot.Runner(program=runner, fast=True) as served:
            commands += five_commands(served.client)
    return time.perf_counter() - started, commands


def pytest_suite(runner: str, tests: int, workers: int) -> tuple[float, float]:
    """The suite through the plugin, `workers` 0 for a serial run: its
    whole time (pytest's own start included) and its commands' time."""
    with tempfile.TemporaryDirectory(prefix="pelmot-suite-") as folder:
        suite = os.path.join(folder, "test_suite.py")
        with open(suite, "w") as file:
            file.write(SUITE)
            file.write(
                "\nimport pytest\n\n@pytest.fixture(params=range(%d))\n"
                "def k(request):\n    return request.param\n" % tests
            )
        commands_file = os.path.join(folder, "commands")
        environment = dict(os.environ)
        environment["COMMANDS_FILE"] = commands_file
        environment["PYTHONPATH"] = os.path.join(SOURCE, "clients", "python")
        argv = [
            sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
            "-p", "pelmot.pytest_plugin", f"--pelmot-program={runner}", suite,
        ]
        if workers:
            argv += ["-n", str(workers)]
        started = time.perf_counter()
        done = subprocess.run(
            argv, cwd=folder, env=environment, capture_output=True, text=True
        )
        took = time.perf_counter() - started
        if done.returncode != 0:
            raise SystemExit(done.stdout + done.stderr)
        with open(commands_file) as file:
            commands = [float(line) for line in file]
        if len(commands) != tests:
            raise SystemExit(f"{len(commands)} of {tests} tests ran")
        return took, sum(commands)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build", "default"))
    parser.add_argument("--tests", type=int, default=200)
    parser.add_argument("--workers", type=int, default=12)
    parser.add_argument("--rounds", type=int, default=40)
    options = parser.parse_args()
    # Absolute: the pytest suites run in a folder of their own.
    build = os.path.abspath(options.build)
    runner = os.path.join(build, "tools", "pelmot-runner")
    floor = os.path.join(build, "bench", "minimal_server")

    with tempfile.TemporaryDirectory(prefix="pelmot-floor-") as folder:
        path = os.path.join(folder, "s")
        floor_pairs = [by_hand([floor, path], path) for _ in range(options.rounds)]
        runner_pairs = [
            by_hand([runner, "--fast", "--socket", path], path)
            for _ in range(options.rounds)
        ]
    package_pairs = through_the_package(runner, options.rounds)

    f_start, f_stop, f_whole = medians(floor_pairs)
    print(f"medians of {options.rounds} rounds, in ms:")
    print(f"  floor (minimal_server)     start {f_start * 1e3:6.2f}"
          f"  stop {f_stop * 1e3:6.2f}  both {f_whole * 1e3:6.2f}")
    for name, pairs in (
        ("pelmot-runner by hand", runner_pairs),
        ("pelmot.Runner", package_pairs),
    ):
        start, stop, whole = medians(pairs)
        print(f"  {name:26s} start {start * 1e3:6.2f}  stop {stop * 1e3:6.2f}"
              f"  both {whole * 1e3:6.2f}  ({whole / f_whole:.2f}x the floor;"
              f" start {start / f_start:.2f}x the floor's start)")

    print(f"suites of {options.tests} tests, each a fresh runner and five commands:")
    for name, (took, commands) in (
        ("Runner in a loop", plain_suite(runner, options.tests)),
        ("pytest, serial", pytest_suite(runner, options.tests, 0)),
        (f"pytest -n {options.workers}",
         pytest_suite(runner, options.tests, options.workers)),
    ):
        print(f"  {name:18s} {took:6.2f} s for {commands:5.3f} s of commands:"
              f" {took / commands:5.1f}x")


if __name__ == "__main__":
    main()
