"""Builds one GoogleTest suite under cpptests/ and runs it (skipped where
GoogleTest or CMake is not installed)."""

import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _tool(name):
    venv = os.path.join(os.path.dirname(sys.executable), name)
    return venv if os.path.exists(venv) else shutil.which(name)


def run_core_tests(folder, binary):
    cmake = _tool("cmake")
    if not cmake or not (os.path.isdir("/usr/include/gtest") or os.path.isdir("/usr/local/include/gtest")):
        pytest.skip("GoogleTest or CMake not installed")
    src = os.path.join(ROOT, "cpptests", folder)
    build = os.path.join(ROOT, "build", f"cpptests-{folder}")
    gen = ["-G", "Ninja"] if _tool("ninja") else []
    env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    subprocess.run([cmake, "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Release", *gen], check=True,
                   capture_output=True, env=env, timeout=300)
    subprocess.run([cmake, "--build", build], check=True, capture_output=True, env=env, timeout=300)
    out = subprocess.run([os.path.join(build, binary)], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout[-3000:] + out.stderr[-2000:]
