#!/usr/bin/python3
"""A traced runner on a screen of 100,001 nodes, as a host meets it:
``pelmot-runner --fast --trace DIR`` started as a program, 30 read-apps,
then quit. Prints, per run, what each command added to the trace on disk
and the runner's resident memory after it (both flat: a picture holds what
lies on the screen, and the pictures waiting are bounded), and the time
from the quit's send to the runner's exit (goal: 100 ms or less).

    bench/trace_quit_bench.py [--build build/default] [--runs 5]
                              [--back-to-back]
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import statistics
import subprocess
import tempfile
import time

BUNDLE = "com.example.list"
COMMANDS = 30


def list_scene(cells: int) -> dict:
    """A table of `cells` cells of nine nodes each, about fourteen on the
    screen: 2 + 9 * cells nodes with the app's root."""
    rows = []
    for i in range(cells):
        y = i * 60.0
        rows.append({
            "type": "cell", "identifier": f"cell{i}", "frame": [0, y, 390, 60],
            "children": [
                {"type": "image", "label": "thumb", "frame": [8, y + 8, 44, 44]},
                {"type": "staticText", "label": f"Item {i}",
                 "frame": [60, y + 8, 200, 20]},
                {"type": "staticText", "label": f"Description of item {i}",
                 "frame": [60, y + 30, 200, 20]},
                {"type": "button", "label": "Buy", "frame": [300, y + 8, 80, 44]},
                {"type": "textField", "placeholder": "Qty", "value": "1",
                 "frame": [260, y + 8, 36, 44]},
                {"type": "secureTextField", "value": "secret",
                 "frame": [0, y, 1, 1]},
                {"type": "other", "children": [
                    {"type": "link", "label": "More",
                     "frame": [60, y + 50, 40, 10]}]},
            ],
        })
    table = {"type": "table", "frame": [0, 0, 390, 844], "children": rows}
    return {"apps": [{"bundle": BUNDLE, "tree": [table]}]}


def replied(path: str, line: str) -> dict:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(path)
        connection.sendall(line.encode() + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = connection.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


def resident_mib(pid: int) -> float:
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def folder_bytes(folder: str) -> int:
    return sum(entry.stat().st_size for entry in os.scandir(folder))


def one_run(program: str, scene_path: str, folder: str, pause: float) -> dict:
    path = os.path.join(folder, "s")
    trace = os.path.join(folder, "trace")
    runner = subprocess.Popen(
        [program, "--fast", "--scene", scene_path, "--socket", path,
         "--trace", trace],
        stderr=subprocess.PIPE,
    )
    assert runner.stderr is not None
    runner.stderr.readline()  # "serving on PATH (pid N)"
    added, resident, before = [], [], folder_bytes(trace)
    for i in range(COMMANDS):
        reply = replied(path, f"read-app {BUNDLE} 0,0,390,844")
        if reply.get("ok") is not True:
            raise SystemExit(f"read-app failed: {reply}")
        if i == COMMANDS - 1:
            break  # the quit follows the last at once, its pictures unwritten
        # The trace's own thread writes beside the serving: what a command
        # added is counted a moment later.
        time.sleep(pause)
        now = folder_bytes(trace)
        added.append(now - before)
        before = now
        resident.append(resident_mib(runner.pid))
    sent = time.monotonic()
    replied(path, "quit")
    runner.wait()
    quit_ms = (time.monotonic() - sent) * 1000
    runner.stderr.close()
    return {"added": added, "resident": resident, "quit_ms": quit_ms,
            "status": runner.returncode}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument(
        "--back-to-back", action="store_true",
        help="send each read-app as soon as the last is answered, so that "
        "pictures wait to be written")
    options = parser.parse_args()
    program = os.path.join(options.build, "tools", "pelmot-runner")
    with tempfile.TemporaryDirectory(prefix="pelmot-trace-quit-") as root:
        scene_path = os.path.join(root, "scene.json")
        with open(scene_path, "w", encoding="utf-8") as out:
            json.dump(list_scene(11111), out)
        quits = []
        for run in range(options.runs):
            folder = os.path.join(root, str(run))
            os.mkdir(folder)
            result = one_run(program, scene_path, folder,
                             0.0 if options.back_to_back else 0.02)
            quits.append(result["quit_ms"])
            kib = [round(b / 1024) for b in result["added"]]
            mib = result["resident"]
            print(f"run {run}: KiB per command {min(kib)}-{max(kib)}, "
                  f"resident MiB after 1st {mib[0]:.1f}, 10th {mib[9]:.1f}, "
                  f"29th {mib[-1]:.1f}; quit -> exit {result['quit_ms']:.1f} ms, "
                  f"status {result['status']}")
    print(f"quit -> exit: median {statistics.median(quits):.1f} ms, "
          f"most {max(quits):.1f} ms (goal: 100 ms or less)")


if __name__ == "__main__":
    main()
