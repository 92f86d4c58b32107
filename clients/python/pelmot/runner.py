"""A runner for a test: ``pelmot-runner`` started on a socket of its own,
ended and cleaned away when the test is over."""

from __future__ import annotations

import json
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
from collections.abc import Mapping, Sequence
from types import TracebackType
from typing import IO, Any, Union

from .client import LONGEST_SOCKET_PATH, Client
from .errors import NoRunner, RunnerExited

__all__ = ["Runner", "find_program"]

PathLike = Union[str, "os.PathLike[str]"]

# Lines the runner writes on standard error that say it serves, not what
# went wrong.
_SERVING = re.compile(r"^(pelmot-runner: )?serving on ")
# The line itself: the socket's path and the runner's pid.
_SERVING_LINE = re.compile(r"^(?:pelmot-runner: )?serving on (.+) \(pid (\d+)\)\s*$")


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
    ``socket`` when given; entering waits until the runner says it serves
    (its "serving on PATH (pid N)" line, read from a pipe as it comes) and
    its ``ping`` names the pid of the child started here, then gives
    ``.client``. Leaving sends ``quit`` and waits for the exit itself; a
    runner still there after ``stop_timeout`` seconds gets SIGTERM, and
    after as long again SIGKILL. The folder goes, and a given socket only
    when it is still the one this child made. A runner that ends before it
    serves raises :class:`pelmot.RunnerExited` with its own error line; one
    that does not serve within ``start_timeout`` seconds, :class:`NoRunner`.

    ``scene``: a scene file, or a scene as a dict (written into the folder);
    the demo scene when None. ``fast``: every wait on the device's clock
    passes at once. ``faults``: a fault schedule file, or its rules as a
    list or a ``{"faults": [...]}`` dict. ``chaos``: a seed, or a
    ``(seed, rate)`` pair. ``events``: a file to which the device appends
    one JSON line per action. ``trace``: a folder the runner writes its
    trace into (``pelmot report`` makes a page of it); with
    ``keep_trace="on-failure"`` it is removed again when the ``with`` block
    ends without an exception (``.keep`` set by the caller decides
    otherwise). ``program``: the runner to start (default:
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
        trace: PathLike | None = None,
        keep_trace: str = "always",
        start_timeout: float = 10,
        stop_timeout: float = 5,
        timeout: float = 60,
        retry_busy: float | None = None,
    ) -> None:
        if socket is not None and not os.fspath(socket):
            raise ValueError("the socket path is empty")
        if trace is not None and not os.fspath(trace):
            raise ValueError("the trace folder's path is empty")
        if keep_trace not in ("always", "on-failure"):
            raise ValueError('keep_trace must be "always" or "on-failure"')
        self.scene = scene
        self.fast = fast
        self.faults = faults
        self.chaos = chaos
        self.events = events
        self.program = program
        self.trace = os.fspath(trace) if trace is not None else None
        self.keep_trace = keep_trace
        self.keep: bool | None = None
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
        self._errors: _ErrorReader | None = None
        self._served: tuple[int, int] | None = None  # the socket's dev, ino
        self._trace_made = False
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
        if self.keep is None:
            self.keep = self.keep_trace == "always" or kind is not None
        self.stop()

    def start(self) -> None:
        """Starts the runner and waits until it serves."""
        if self.process is not None:
            raise RuntimeError("the runner is already started")
        self.folder = _private_folder()
        try:
            self.socket = self._socket or os.path.join(self.folder, "runner.sock")
            self._client = Client(self.socket, **self._client_options)
            argv = self._argv()
            environment = dict(os.environ)
            # The runner ends by itself should this process go first.
            environment["PELMOT_RUNNER_PARENT"] = str(os.getpid())
            try:
                self.process = subprocess.Popen(
                    argv,
                    stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE,
                    env=environment,
                )
            except OSError as error:
                raise NoRunner(
                    f"cannot start {argv[0]}: {error.strerror or error}"
                ) from None
            assert self.process.stderr is not None
            self._errors = _ErrorReader(self.process.stderr, self._errors_path())
            self._wait_until_it_serves()
        except BaseException:
            self.stop()
            raise

    def stop(self) -> None:
        """Ends the runner (quit, SIGTERM, SIGKILL), removes its folder and
        what else it made. Safe to call more than once."""
        process = self.process
        if process is not None and process.poll() is None:
            if self._served is not None:
                try:
                    Client(self.socket, timeout=self.stop_timeout).quit()  # type: ignore[arg-type]
                except Exception:
                    pass
            else:
                process.send_signal(signal.SIGTERM)
            for ask in (signal.SIGTERM, signal.SIGKILL, None):
                if _ended_within(process, self.stop_timeout) or ask is None:
                    break
                try:
                    process.send_signal(ask)
                except ProcessLookupError:
                    pass
        if process is not None:
            self.returncode = process.wait()
        if self._errors is not None:
            self._errors.finish(self.stop_timeout)
        self._remove_what_it_made()

    def errors(self) -> str:
        """What the runner has written on standard error so far."""
        if self._errors is not None:
            return self._errors.text()
        return ""

    def _remove_what_it_made(self) -> None:
        if self._socket is not None and self._served is not None:
            # The runner removes its socket file, unless it was killed; a
            # file someone else has put there since is left alone.
            if _identity(self._socket) == self._served:
                try:
                    os.unlink(self._socket)
                except OSError:
                    pass
        self._served = None
        if self.trace is not None and self._trace_made and self.keep is False:
            shutil.rmtree(self.trace, ignore_errors=True)
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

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
        if self.trace is not None:
            self._trace_made = not os.path.lexists(self.trace)
            argv += ["--trace", self.trace]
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

    def _wait_until_it_serves(self) -> None:
        assert self.process is not None and self.socket is not None
        assert self._errors is not None
        pid = self.process.pid
        said = self._errors.serving(self.start_timeout)
        if said is None and not (
            self._errors.ended() and _ended_within(self.process, self.start_timeout)
        ):
            raise NoRunner(
                f"pelmot-runner did not answer ping at {self.socket} "
                f"within {self.start_timeout:g} s: it never said it serves"
            )
        if said is None:
            status = self.process.wait()
            line = _error_line(self.errors())
            raise RunnerExited(
                f"pelmot-runner {_ended(status)} before it answered: "
                f"{line or 'it wrote no error line'}",
                status,
                line,
            )
        served = _identity(self.socket)
        # Only the child started here, answering on the socket it said it
        # made, is this runner: never another runner found there.
        try:
            answered = Client(self.socket, timeout=self.start_timeout).ping()
        except NoRunner as error:
            raise NoRunner(f"pelmot-runner said it serves, but {error}") from None
        if said != (self.socket, pid) or answered.get("pid") != pid:
            raise NoRunner(
                f"another runner answers at {self.socket} "
                f"(pid {answered.get('pid')}, not {pid})"
            )
        self._served = served


class _ErrorReader:
    """The runner's standard error, read on a thread of its own as it
    comes: kept in a file, and its "serving on" line told to whoever waits
    for it."""

    def __init__(self, pipe: IO[bytes], path: str) -> None:
        self._pipe = pipe
        self._file = open(path, "wb")
        self._lock = threading.Lock()
        self._lines: list[bytes] = []
        self._said: tuple[str, int] | None = None
        self._told = threading.Event()
        self._ended = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self) -> None:
        try:
            for line in self._pipe:
                with self._lock:
                    self._lines.append(line)
                    self._file.write(line)
                    self._file.flush()
                if self._said is None:
                    said = _SERVING_LINE.match(line.decode("utf-8", "replace"))
                    if said:
                        self._said = (said.group(1), int(said.group(2)))
                        self._told.set()
        except (OSError, ValueError):
            pass
        finally:
            self._ended = True
            self._told.set()

    def serving(self, timeout: float) -> tuple[str, int] | None:
        """The path and pid of the serving line, once it comes; None when
        the runner closed its standard error first, or time ran out."""
        self._told.wait(timeout)
        return self._said

    def ended(self) -> bool:
        return self._ended

    def text(self) -> str:
        with self._lock:
            return b"".join(self._lines).decode("utf-8", "replace")

    def finish(self, timeout: float) -> None:
        """Waits for the end of the pipe (the runner has exited; a process
        it left behind may hold it longer) and closes the file."""
        self._thread.join(timeout)
        with self._lock:
            self._file.close()
        if not self._thread.is_alive():
            self._pipe.close()


def _ended_within(process: subprocess.Popen[bytes], seconds: float) -> bool:
    """Whether the process ends within ``seconds``, waiting on its pid's
    descriptor (woken the moment it exits) where the system has one."""
    if process.poll() is not None:
        return True
    try:
        descriptor = os.pidfd_open(process.pid)
    except (AttributeError, OSError):
        try:
            process.wait(seconds)
            return True
        except subprocess.TimeoutExpired:
            return False
    try:
        ready, _, _ = select.select([descriptor], [], [], seconds)
    finally:
        os.close(descriptor)
    return bool(ready) or process.poll() is not None


def _identity(path: str) -> tuple[int, int] | None:
    """The device and inode of the socket file at ``path``, None when no
    socket is there."""
    try:
        found = os.lstat(path)
    except OSError:
        return None
    return (found.st_dev, found.st_ino) if stat.S_ISSOCK(found.st_mode) else None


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
