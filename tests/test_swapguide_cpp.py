"""Builds and runs the GoogleTest unit tests of the swap engine's typed core
(skipped where GoogleTest or CMake is not installed)."""

import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "cpptests", "swapguide")
BUILD = os.path.join(ROOT, "build", "cpptests-swapguide")


def test_core_unit_tests():
    bindir = os.path.dirname(sys.executable)
    cmake = os.path.join(bindir, "cmake") if os.path.exists(os.path.join(bindir, "cmake")) else shutil.which("cmake")
    if not cmake or not (os.path.isdir("/usr/include/gtest") or os.path.isdir("/usr/local/include/gtest")):
        pytest.skip("GoogleTest or CMake not installed")
    gen = ["-G", "Ninja"] if shutil.which("ninja") or os.path.exists(os.path.join(bindir, "ninja")) else []
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    subprocess.run([cmake, "-S", SRC, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", *gen], check=True,
                   capture_output=True, env=env, timeout=300)
    subprocess.run([cmake, "--build", BUILD], check=True, capture_output=True, env=env, timeout=300)
    out = subprocess.run([os.path.join(BUILD, "swapguide_core_tests")], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout[-3000:] + out.stderr[-2000:]
