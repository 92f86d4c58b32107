"""The pytest plugin, run by pytest's own pytester in a process of its own:
a passing run, a failing run and its kept trace, a parallel run."""

from __future__ import annotations

import os
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

pytest_plugins = ["pytester"]

RUNNER = os.environ.get("PELMOT_RUNNER_BIN", "pelmot-runner")
SOURCE_DIR = os.environ.get("PELMOT_SOURCE_DIR", "")

# Tests of a host suite: the demo, a scene given as a dict, as a path and
# with faults.
SUITE = '''
import json, os
import pytest
import pelmot

SHOP, SCREEN = "com.example.shop", (0, 0, 390, 844)
MINE = {"apps": [{"bundle": "com.example.mine",
                  "tree": [{"type": "button", "label": "Mine",
                            "frame": [10, 10, 100, 40]}]}]}

def test_the_demo(phone):
    assert phone.tap(0, "Allow")["tapped"] == "Allow"
    labels = [e["label"] for e in phone.read_app(SHOP, SCREEN)["elements"]]
    assert "Sign in" in labels

@pytest.mark.pelmot(scene=MINE)
def test_a_scene_as_a_dict(phone):
    reply = phone.read_app("com.example.mine", SCREEN)
    assert [e["label"] for e in reply["elements"]] == ["Mine"]

@pytest.mark.pelmot(scene=os.path.join(os.path.dirname(__file__), "mine.json"))
def test_a_scene_as_a_path(phone):
    assert phone.tap_app("com.example.mine", SCREEN, 0, "Mine")["tapped"] == "Mine"

@pytest.mark.pelmot(faults=[{"on": "snapshot", "app": SHOP, "fail": True}])
def test_faults(phone, pelmot_runner):
    with pytest.raises(pelmot.CommandFailed):
        phone.read_app(SHOP, SCREEN)
    assert phone.ping()["pid"] == pelmot_runner.pid
'''

FAILING = '''
SHOP, SCREEN = "com.example.shop", (0, 0, 390, 844)

def test_passes(phone):
    phone.tap(0, "Allow")

def test_fails(phone):
    phone.tap(0, "Allow")
    assert phone.read_app(SHOP, SCREEN)["elements"] == []
'''

PARALLEL = '''
import os
import pytest

@pytest.mark.parametrize("k", range(8))
def test_a_runner_of_its_own(phone, pelmot_runner, k):
    pid = phone.ping()["pid"]
    assert pid == pelmot_runner.pid
    phone.tap(0, "Allow")
    with open(os.environ["PIDS"], "a") as file:
        file.write(f"{pid} {pelmot_runner.socket}\\n")
'''


def run(pytester: pytest.Pytester, *args: str) -> pytest.RunResult:
    return pytester.runpytest_subprocess(
        "-p", "pelmot.pytest_plugin", f"--pelmot-program={RUNNER}", *args
    )


def kept(pytester: pytest.Pytester) -> list[str]:
    output = pytester.path / "pelmot-results"
    return sorted(os.listdir(output)) if output.exists() else []


def test_a_passing_run_keeps_nothing(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(test_suite=SUITE)
    pytester.path.joinpath("mine.json").write_text(
        '{"apps": [{"bundle": "com.example.mine", "tree": [{"type": "button",'
        ' "label": "Mine", "frame": [10, 10, 100, 40]}]}]}'
    )
    result = run(pytester, "--pelmot-trace=retain-on-failure")
    result.assert_outcomes(passed=4)
    assert kept(pytester) == []


def test_a_failing_run_keeps_the_failed_tests_trace(
    pytester: pytest.Pytester,
) -> None:
    pytester.makepyfile(test_shop=FAILING)
    result = run(
        pytester, "--pelmot-trace=retain-on-failure", "--junitxml=results.xml"
    )
    result.assert_outcomes(passed=1, failed=1)
    assert kept(pytester) == ["test_shop.py-test_fails"]
    folder = pytester.path / "pelmot-results" / "test_shop.py-test_fails"
    records = (folder / "trace" / "trace.jsonl").read_text().splitlines()
    assert any('"read-app com.example.shop' in record for record in records)
    page = (folder / "report.html").read_text()
    assert "read-app" in page
    result.stdout.fnmatch_lines(
        [f"*pelmot trace*", f"*the runner's trace is kept in {folder}*"]
    )
    tree = ElementTree.parse(pytester.path / "results.xml")
    properties = {
        case.get("name"): {
            p.get("name"): p.get("value") for p in case.iter("property")
        }
        for case in tree.iter("testcase")
    }
    assert properties["test_fails"] == {"pelmot_trace": str(folder)}
    assert properties["test_passes"] == {}


def test_traces_on_and_off(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(test_shop=FAILING)
    run(pytester, "--pelmot-trace=on", "--pelmot-output=out").assert_outcomes(
        passed=1, failed=1
    )
    out = pytester.path / "out"
    assert sorted(os.listdir(out)) == [
        "test_shop.py-test_fails",
        "test_shop.py-test_passes",
    ]
    assert (out / "test_shop.py-test_passes" / "report.html").exists()
    off = run(pytester)
    off.assert_outcomes(passed=1, failed=1)
    assert "pelmot trace" not in off.stdout.str()
    assert kept(pytester) == []


def test_a_parallel_run(
    pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch
) -> None:
    pytest.importorskip("xdist")
    pytester.makepyfile(test_many=PARALLEL)
    pids = pytester.path / "pids"
    monkeypatch.setenv("PIDS", str(pids))
    result = run(pytester, "-n", "4", "--pelmot-trace=on")
    result.assert_outcomes(passed=8)
    lines = pids.read_text().splitlines()
    assert len(lines) == 8
    assert len({line.split()[0] for line in lines}) == 8
    assert len({line.split()[1] for line in lines}) == 8
    assert len(kept(pytester)) == 8
    for line in lines:
        assert not Path(line.split()[1]).exists()


def test_the_readmes_example(pytester: pytest.Pytester) -> None:
    readme = Path(SOURCE_DIR, "README.md").read_text(encoding="utf-8")
    section = readme.split("## Driving it from Python", 1)[1]
    code = section.split("```python\n")[2].split("```", 1)[0]
    assert "def test_sign_in(phone)" in code
    pytester.makepyfile(test_readme=code)
    run(pytester, "-n", "2").assert_outcomes(passed=2)


def test_the_command_lines_scene_and_chaos(pytester: pytest.Pytester) -> None:
    pytester.path.joinpath("mine.json").write_text(
        '{"apps": [{"bundle": "com.example.mine", "tree": [{"type": "button",'
        ' "label": "Mine", "frame": [10, 10, 100, 40]}]}]}'
    )
    pytester.makepyfile(
        test_mine='''
import pytest

def test_mine(phone, pelmot_runner):
    reply = phone.read_app("com.example.mine", (0, 0, 390, 844))
    assert [e["label"] for e in reply["elements"]] == ["Mine"]
    assert pelmot_runner.chaos == (5, 0.0)

@pytest.mark.pelmot(scene=None)
def test_the_marker_wins(phone):
    assert phone.tap(0, "Allow")["tapped"] == "Allow"
'''
    )
    result = run(pytester, "--pelmot-scene=mine.json", "--pelmot-chaos=5,0")
    result.assert_outcomes(passed=2)
    bad = run(pytester, "--pelmot-chaos=soon")
    assert bad.ret != 0
    assert "ERROR: --pelmot-chaos takes SEED[,RATE], got 'soon'" in bad.stderr.str()
