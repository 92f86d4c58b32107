"""A pytest plugin: a fresh fast runner for each test that asks for one.

    def test_sign_in(phone):
        phone.tap(0, "Allow")
        phone.tap_app("com.example.shop", (0, 0, 390, 844), 0, "Sign in")

``phone`` is the :class:`pelmot.Client` of a runner started for the test
alone, ``pelmot_runner`` that :class:`pelmot.Runner`. The scene, faults
and chaos come from a ``pytest.mark.pelmot(scene=..., faults=...,
chaos=..., fast=...)`` marker, else from ``--pelmot-scene``,
``--pelmot-faults`` and ``--pelmot-chaos``; a scene is a path or a dict.
A test may also override the ``pelmot_options`` fixture.

``--pelmot-trace=on`` keeps each test's trace, ``retain-on-failure`` only
a failed test's; each is kept in a folder named after the test under
``--pelmot-output`` (default ``pelmot-results/``), with the trace and its
``report.html``. A failed test names that folder in its failure text and,
in pytest's JUnit XML, as its property ``pelmot_trace``. Each runner
listens in a private folder of its own, so ``pytest -n`` is safe.
"""

from __future__ import annotations

import hashlib
import os
import re
import shutil
import subprocess
from collections.abc import Iterator
from typing import Any

import pytest

from .client import Client
from .runner import Runner, find_program

_TRACE_MODES = ("off", "on", "retain-on-failure")
_REPORTS = pytest.StashKey[dict[str, pytest.TestReport]]()
_FOLDER = pytest.StashKey[str]()
_CHAOS = pytest.StashKey[Any]()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("pelmot", "pelmot-runner for each test")
    group.addoption(
        "--pelmot-trace",
        choices=_TRACE_MODES,
        default="off",
        help="keep each test's trace (on), only a failed test's "
        "(retain-on-failure), or none (off, the default)",
    )
    group.addoption(
        "--pelmot-output",
        default="pelmot-results",
        metavar="DIR",
        help="where the kept traces go, a folder per test "
        "(default: pelmot-results)",
    )
    group.addoption(
        "--pelmot-scene", metavar="FILE", help="the scene of every runner"
    )
    group.addoption(
        "--pelmot-faults", metavar="FILE", help="the fault schedule of every runner"
    )
    group.addoption(
        "--pelmot-chaos",
        metavar="SEED[,RATE]",
        help="faults of every kind at random, as pelmot-runner --chaos",
    )
    group.addoption(
        "--pelmot-program",
        metavar="PATH",
        help="the pelmot-runner to start (default: the one installed with "
        "the package, else the first on PATH)",
    )


def pytest_configure(config: pytest.Config) -> None:
    chaos = config.getoption("--pelmot-chaos", None)
    if chaos is not None:
        config.stash[_CHAOS] = _chaos(chaos)  # refused here, before any test
    config.addinivalue_line(
        "markers",
        "pelmot(scene=None, faults=None, chaos=None, fast=True): the runner "
        "the test's phone talks to",
    )


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(
    item: pytest.Item, call: pytest.CallInfo[None]
) -> Iterator[None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    item.stash.setdefault(_REPORTS, {})[report.when] = report
    folder = item.stash.get(_FOLDER, None)
    if folder is None or not report.failed:
        return
    mode = item.config.getoption("--pelmot-trace")
    if mode == "off":
        return
    report.sections.append(
        (
            "pelmot trace",
            f"the runner's trace is kept in {folder}"
            f" (its page: {os.path.join(folder, 'report.html')})",
        )
    )
    # JUnit XML takes the properties of the test's last report.
    item.user_properties.append(("pelmot_trace", folder))


@pytest.fixture
def pelmot_options(request: pytest.FixtureRequest) -> dict[str, Any]:
    """The Runner's options for this test: the marker's, else the command
    line's."""
    config = request.config
    options: dict[str, Any] = {"fast": True}
    for name in ("scene", "faults"):
        given = config.getoption(f"--pelmot-{name}")
        if given is not None:
            options[name] = given
    if _CHAOS in config.stash:
        options["chaos"] = config.stash[_CHAOS]
    marker = request.node.get_closest_marker("pelmot")
    if marker is not None:
        if marker.args:
            raise pytest.UsageError("pytest.mark.pelmot takes keywords only")
        unknown = set(marker.kwargs) - {"scene", "faults", "chaos", "fast"}
        if unknown:
            raise pytest.UsageError(
                f"pytest.mark.pelmot takes scene, faults, chaos and fast, "
                f"not {', '.join(sorted(unknown))}"
            )
        options.update(marker.kwargs)
    return options


@pytest.fixture
def pelmot_runner(
    request: pytest.FixtureRequest, pelmot_options: dict[str, Any]
) -> Iterator[Runner]:
    """A runner started for this test alone, ended after it."""
    config = request.config
    mode = config.getoption("--pelmot-trace")
    program = config.getoption("--pelmot-program")
    folder = None
    options = dict(pelmot_options)
    if mode != "off":
        folder = os.path.abspath(
            os.path.join(config.getoption("--pelmot-output"), _folder_name(request.node))
        )
        shutil.rmtree(folder, ignore_errors=True)  # a run before this one's
        os.makedirs(folder)
        options["trace"] = os.path.join(folder, "trace")
        request.node.stash[_FOLDER] = folder
    runner = Runner(program=program, **options)
    try:
        runner.start()
    except BaseException:
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
            del request.node.stash[_FOLDER]
        raise
    try:
        yield runner
    finally:
        runner.keep = True
        runner.stop()
        if folder is not None:
            reports = request.node.stash.get(_REPORTS, {})
            failed = any(report.failed for report in reports.values())
            if mode == "retain-on-failure" and not failed:
                shutil.rmtree(folder, ignore_errors=True)
            else:
                _write_report(runner, folder)


@pytest.fixture
def phone(pelmot_runner: Runner) -> Client:
    """The client of a fresh fast runner, for this test alone."""
    return pelmot_runner.client


def _folder_name(item: pytest.Item) -> str:
    """A folder name for the test: its id with every character outside
    letters, digits, "-", "_" and "." as "-", cut with a hash of the whole
    id when long."""
    name = re.sub(r"[^A-Za-z0-9_.-]+", "-", item.nodeid).strip("-.") or "test"
    if len(name) > 120:
        digest = hashlib.sha256(item.nodeid.encode()).hexdigest()[:10]
        name = f"{name[:100]}-{digest}"
    return name


def _write_report(runner: Runner, folder: str) -> None:
    """The trace's page beside it, written by ``pelmot report``."""
    trace = runner.trace
    if trace is None or not os.path.isdir(trace):
        return
    program = runner.program or find_program()
    client = os.path.join(os.path.dirname(os.fspath(program)), "pelmot")
    if not os.access(client, os.X_OK):
        client = shutil.which("pelmot") or ""
    if not client:
        return
    subprocess.run(
        [client, "report", "-o", os.path.join(folder, "report.html"), trace],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        timeout=60,
        check=False,
    )


def _chaos(word: str) -> int | tuple[int, float]:
    seed, _, rate = str(word).partition(",")
    try:
        return (int(seed), float(rate)) if rate else int(seed)
    except ValueError:
        raise pytest.UsageError(
            f"--pelmot-chaos takes SEED[,RATE], got {word!r}"
        ) from None
