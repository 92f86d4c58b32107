"""The package as `cmake --install` lays it out: where Debian's python3
looks under the prefix, and finding the runner installed beside it."""

from __future__ import annotations

import os
import site
import subprocess
import sys
import tempfile
import textwrap
import unittest

BUILD_DIR = os.environ.get("PELMOT_BUILD_DIR", "")
CMAKE = os.environ.get("PELMOT_CMAKE", "cmake")
PREFIX = os.environ.get("PELMOT_INSTALL_PREFIX", "")
PYTHON_DIR = os.environ.get("PELMOT_PYTHON_DIR", "")

USE = textwrap.dedent(
    """\
    import os, pelmot
    print(pelmot.__file__)
    print(pelmot.find_program())
    from importlib.metadata import entry_points
    print([e.value for e in entry_points(group="pytest11") if e.name == "pelmot"])
    with pelmot.Runner(fast=True) as runner:
        runner.client.tap(0, "Allow")
        print(runner.client.read()["alert"])
    """
)


@unittest.skipUnless(BUILD_DIR and PYTHON_DIR, "run by CTest in a build tree")
class Installed(unittest.TestCase):
    def test_the_package_lies_where_debians_python_looks(self) -> None:
        if PREFIX not in ("/usr", "/usr/local"):
            self.skipTest(f"the build installs under {PREFIX}")
        if not os.path.isdir("/usr/lib/python3/dist-packages"):
            self.skipTest("not Debian's python3")
        self.assertIn(os.path.join(PREFIX, PYTHON_DIR), site.getsitepackages())

    def test_an_installed_package_starts_the_installed_runner(self) -> None:
        with tempfile.TemporaryDirectory(prefix="pelmot-install-") as prefix:
            installed = subprocess.run(
                [CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                capture_output=True,
                text=True,
            )
            self.assertEqual(installed.returncode, 0, installed.stderr)
            packages = os.path.join(prefix, PYTHON_DIR)
            files = sorted(os.listdir(os.path.join(packages, "pelmot")))
            for name in ("__init__.py", "client.py", "protocol.py", "_installed.py"):
                self.assertIn(name, files)
            self.assertNotIn("__pycache__", files)
            # Nothing of the source tree nor of PATH: only the install.
            environment = {
                "PYTHONPATH": packages,
                "PATH": "/nonexistent",
                "HOME": prefix,
            }
            done = subprocess.run(
                [sys.executable, "-B", "-c", USE],
                env=environment,
                cwd=prefix,
                capture_output=True,
                text=True,
                timeout=60,
            )
            self.assertEqual(done.returncode, 0, done.stderr)
            module, program, plugin, alert = done.stdout.splitlines()
            # pytest loads the plugin by its entry point.
            self.assertEqual(plugin, "['pelmot.pytest_plugin']")
            self.assertEqual(module, os.path.join(packages, "pelmot", "__init__.py"))
            self.assertEqual(program, os.path.join(prefix, "bin", "pelmot-runner"))
            self.assertEqual(alert, "None")


if __name__ == "__main__":
    unittest.main()
