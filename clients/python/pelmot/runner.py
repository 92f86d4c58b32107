"""A runner for a test: ``pelmot-runner`` started on a socket of its own,
ended and cleaned away when the test is over."""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
from collections.abc import Mapping, Sequence
from pathlib import Path
from types import TracebackType
from typing import Any, Union

from .client import LONGEST_SOCKET_PATH, Client
from .errors import NoRunner, RunnerExited

__all__ = ["Runner", "find_program"]

PathLike = Union[str, "os.PathLike[str]"]

# Lines the runner writes on standard error that say it serves, not what
# went wrong.
_SERVING = re.compile(r"^(pelmot-runner: )?serving on ")


def find_program() -> str:
    """The ``pelmot-runner`` to start: the one installed with this package,
    else the first on ``PATH``."""
    try:
        from ._installed import BIN_FROM_PACKAGE  # written by cmake --install
    except ImportError:
        BIN_FROM_PACKAGE = None
    if BIN_FROM_PACKAGE is not None:
        package = os.path.dirname(os.path.abspath(__file__))
        beside = os.path.normpath(
            os.path.join(package, BIN_FROM_PACKAGE, "pelmot-runner")
        )
        if os.access(beside, os.X_OK):
            return beside
    found = shutil.which("pelmot-runner")
    if found is None:
        raise NoRunner("no pelmot-runner installed with the package nor on PATH")
    return found


class Runner:
    """``pelmot-runner`` serving a scene for the length of a ``with`` block.

    It listens on a socket in a fresh private folder (mode 0700), or on
    ``socket`` when given; entering waits until it answers ``ping`` and
    gives ``.client``. Leaving sends ``quit``, then SIGTERM, then SIGKILL,
    each when the one before has not ended it within ``stop_timeout``
    seconds, and removes the folder. A runner that ends before it answers
    raises :class:`pelmot.RunnerExited` with its own error line; one that
    does not answer within ``start_timeout`` seconds, :class:`NoRunner`.

    ``scene``: a scene file, or a scene as a dict (written into the folder);
    the demo scene when None. ``fast``: every wait on the device's clock
    passes at once. ``faults``: a fault schedule file, or its rules as a
    list or a ``{"faults": [...]}`` dict. ``chaos``: a seed, or a
    ``(seed, rate)`` pair. ``events``: a file to which the device appends
    one JSON line per action. ``program``: the runner to start (default:
    :func:`find_program`). ``client`` options (``timeout``, ``retry_busy``)
    go to ``.client``.
    """

    def __init__(
        self,
        scene: PathLike | Mapping[str, Any] | None = None,
        fast: bool = False,
        faults: PathLike | Mapping[str, Any] | Sequence[Any] | None = None,
        chaos: int | tuple[int, float] | None = None,
        events: PathLike | None = None,
        program: PathLike | None = None,
        socket: PathLike | None = None,
        *,
        start_timeout: float = 10,
        stop_timeout: float = 5,
        timeout: float = 60,
        retry_busy: float | None = None,
    ) -> None:
        self.scene = scene
        self.fast = fast
        self.faults = faults
        self.chaos = chaos
        self.events = events
        self.program = program
        self.start_timeout = start_timeout
        self.stop_timeout = stop_timeout
        self._socket = os.fspath(socket) if socket is not None else None
        self._client_options: dict[str, Any] = {
            "timeout": timeout,
            "retry_busy": retry_busy,
        }
        self.folder: str | None = None
        self.socket: str | None = None
        self.process: subprocess.Popen[bytes] | None = None
        self._client: Client | None = None
        self.returncode: int | None = None

    @property
    def client(self) -> Client:
        """The client of this runner's socket."""
        if self._client is None:
            raise RuntimeError("the runner is not started: use it in a with block")
        return self._client

    @property
    def pid(self) -> int | None:
        return self.process.pid if self.process is not None else None

    def __enter__(self) -> Runner:
        self.start()
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.stop()

    def start(self) -> None:
        """Starts the runner and waits until it answers ``ping``."""
        if self.process is not None:
            raise RuntimeError("the runner is already started")
        self.folder = _private_folder()
        try:
            self.socket = self._socket or os.path.join(self.folder, "runner.sock")
            self._client = Client(self.socket, **self._client_options)
            argv = self._argv()
            with open(self._errors_path(), "wb") as errors:
                environment = dict(os.environ)
                # The runner ends by itself should this process go first.
                environment["PELMOT_RUNNER_PARENT"] = str(os.getpid())
                try:
                    self.process = subprocess.Popen(
                        argv,
                        stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL,
                        stderr=errors,
                        env=environment,
                    )
                except OSError as error:
                    raise NoRunner(
                        f"cannot start {argv[0]}: {error.strerror or error}"
                    ) from None
            self._wait_until_it_answers()
        except BaseException:
            self.stop()
            raise

    def stop(self) -> None:
        """Ends the runner (quit, SIGTERM, SIGKILL) and removes its folder.
        Safe to call more than once."""
        process = self.process
        if process is not None and process.poll() is None:
            try:
                Client(self.socket, timeout=2).quit()  # type: ignore[arg-type]
            except Exception:
                pass
            for ask in (None, signal.SIGTERM, signal.SIGKILL):
                if ask is not None:
                    try:
                        process.send_signal(ask)
                    except ProcessLookupError:
                        pass
                try:
                    process.wait(timeout=self.stop_timeout)
                    break
                except subprocess.TimeoutExpired:
                    continue
        if process is not None:
            self.returncode = process.poll()
        if self._socket is not None and _is_socket(self._socket):
            # The runner removes its socket file, unless it was killed.
            try:
                os.unlink(self._socket)
            except OSError:
                pass
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def errors(self) -> str:
        """What the runner has written on standard error so far."""
        if self.folder is None:
            return ""
        try:
            return Path(self._errors_path()).read_text("utf-8", "replace")
        except OSError:
            return ""

    def _errors_path(self) -> str:
        assert self.folder is not None
        return os.path.join(self.folder, "runner.err")

    def _argv(self) -> list[str]:
        assert self.folder is not None and self.socket is not None
        program = find_program() if self.program is None else os.fspath(self.program)
        argv = [program, "--socket", self.socket]
        if self.scene is not None:
            argv += ["--scene", self._file("scene.json", self.scene)]
        if self.fast:
            argv.append("--fast")
        if self.faults is not None:
            faults = self.faults
            if isinstance(faults, Sequence) and not isinstance(faults, (str, bytes)):
                faults = {"faults": list(faults)}
            argv += ["--faults", self._file("faults.json", faults)]
        if self.chaos is not None:
            argv += ["--chaos", _chaos_word(self.chaos)]
        if self.events is not None:
            argv += ["--events", os.fspath(self.events)]
        return argv

    def _file(self, name: str, given: Any) -> str:
        """A path as given, or the JSON of a dict written into the folder."""
        if isinstance(given, Mapping):
            assert self.folder is not None
            path = os.path.join(self.folder, name)
            with open(path, "w", encoding="utf-8") as file:
                json.dump(given, file, ensure_ascii=False)
            return path
        return os.fspath(given)

    def _wait_until_it_answers(self) -> None:
        assert self.process is not None and self.socket is not None
        deadline = time.monotonic() + self.start_timeout
        probe = Client(self.socket, timeout=1)
        while True:
            status = self.process.poll()
            if status is not None:
                line = _error_line(self.errors())
                raise RunnerExited(
                    f"pelmot-runner {_ended(status)} before it answered: "
                    f"{line or 'it wrote no error line'}",
                    status,
                    line,
                )
            try:
                reply = probe.ping()
                # Another runner on a socket given by the caller is not ours.
                if reply.get("pid") == self.process.pid:
                    return
            except NoRunner:
                pass
            if time.monotonic() >= deadline:
                raise NoRunner(
                    f"pelmot-runner did not answer ping at {self.socket} "
                    f"within {self.start_timeout:g} s"
                )
            time.sleep(0.02)


def _private_folder() -> str:
    """A fresh folder that only this user can enter, short enough for a
    socket path inside it."""
    base = tempfile.gettempdir()
    inside = len("/pelmot-XXXXXXXX/runner.sock")
    if len(os.fsencode(base)) + inside > LONGEST_SOCKET_PATH:
        base = "/tmp"
    folder = tempfile.mkdtemp(prefix="pelmot-", dir=base)
    os.chmod(folder, 0o700)
    return folder


def _chaos_word(chaos: int | tuple[int, float]) -> str:
    if isinstance(chaos, tuple):
        seed, rate = chaos
        return f"{int(seed)},{float(rate)!r}"
    if isinstance(chaos, bool) or not isinstance(chaos, int):
        raise TypeError("chaos must be a seed or a (seed, rate) pair")
    return str(chaos)


def _error_line(errors: str) -> str | None:
    lines = [
        line.strip()
        for line in errors.splitlines()
        if line.strip() and not _SERVING.match(line.strip())
    ]
    return lines[-1] if lines else None


def _ended(status: int) -> str:
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = f"signal {-status}"
        return f"was ended by {name}"
    return f"exited with status {status}"


def _is_socket(path: str) -> bool:
    try:
        return stat.S_ISSOCK(os.lstat(path).st_mode)
    except OSError:
        return False
