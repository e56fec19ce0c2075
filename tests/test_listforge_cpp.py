"""Builds and runs the GoogleTest unit tests of listforge's C++ kernels
(skipped where GoogleTest or CMake is not installed)."""

import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "cpptests", "listforge")
BUILD = os.path.join(ROOT, "build", "cpptests-listforge")


def _cmake():
    venv = os.path.join(os.path.dirname(sys.executable), "cmake")
    return venv if os.path.exists(venv) else shutil.which("cmake")


def test_core_unit_tests():
    cmake = _cmake()
    if not cmake or not (os.path.isdir("/usr/include/gtest") or os.path.isdir("/usr/local/include/gtest")):
        pytest.skip("GoogleTest or CMake not installed")
    gen = ["-G", "Ninja"] if shutil.which("ninja") or os.path.exists(
        os.path.join(os.path.dirname(sys.executable), "ninja")) else []
    env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    subprocess.run([cmake, "-S", SRC, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", *gen], check=True,
                   capture_output=True, env=env, timeout=300)
    subprocess.run([cmake, "--build", BUILD], check=True, capture_output=True, env=env, timeout=300)
    out = subprocess.run([os.path.join(BUILD, "listforge_core_tests")], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout[-3000:] + out.stderr[-2000:]
