#!/usr/bin/env bash
# Creates .venv from Python 3.13 (first time only), installs the build and
# test tools, and builds and installs every module. The CMake build folder
# (build/) persists, so a rebuild only compiles what changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

find_python() {
    for cand in python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13; do
        if command -v "$cand" >/dev/null 2>&1 && "$cand" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))' 2>/dev/null; then
            echo "$cand"; return 0
        fi
    done
    if command -v pyenv >/dev/null 2>&1; then
        for v in $(pyenv versions --bare 2>/dev/null | grep -E '^3\.13(\.|$)' | sort -V -r); do
            if PYENV_VERSION="$v" python3.13 -c 'import sys' 2>/dev/null; then
                echo "env PYENV_VERSION=$v python3.13"; return 0
            fi
        done
    fi
    return 1
}

say() { echo "setup: $*" >&2; }

if [ ! -x "$VENV/bin/python" ]; then
    PY="$(find_python)" || { echo "Python 3.13 not found: install it (e.g. apt-get install python3.13-dev python3.13-venv)" >&2; exit 1; }
    say "creating $VENV"
    $PY -m venv "$VENV"
fi

# What the installed modules are built from: when none of it changed since
# the last install, the install is skipped.
cd "$ROOT"
STAMP="$VENV/.pellucor-install-stamp"
stamp() {
    {
        "$VENV/bin/python" -VV
        ls -d "$VENV"/lib/python3.13/site-packages/nanobind-*.dist-info 2>/dev/null || true
        find CMakeLists.txt pyproject.toml README.md common service data -type f \
            ! -name '*.pyc' ! -name '*~' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
    } | sha256sum | cut -d' ' -f1
}
NOW="$(stamp)"
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$NOW" ] && [ -d "$VENV/lib/python3.13/site-packages/service" ]; then
    exit 0
fi

PIP="$VENV/bin/python -m pip"
if ! "$VENV/bin/python" -c 'import nanobind, scikit_build_core, pytest, hypothesis, ninja, cmake' 2>/dev/null; then
    say "installing the build and test tools into $VENV"
    $PIP install -q --upgrade pip
    $PIP install -q "scikit-build-core>=0.10" "nanobind>=2.4,<4" ninja "cmake>=3.24" "pytest>=8" "hypothesis>=6"
fi

# No build isolation: the build tools above stay put, so CMake's cache in
# build/ stays valid and the build is incremental.
LOG="$ROOT/build/pip-install.log"
mkdir -p "$ROOT/build"
if ls -d "$ROOT"/build/cp3* >/dev/null 2>&1; then
    say "sources changed: rebuilding and installing the modules (log: $LOG)"
else
    say "building and installing the modules for the first time; this takes a minute or two (log: $LOG)"
fi
rm -f "$STAMP"
if ! $PIP install --no-build-isolation --no-deps . >"$LOG" 2>&1; then
    tail -n 60 "$LOG" >&2
    echo "build failed (full log: $LOG)" >&2
    exit 1
fi
echo "$NOW" >"$STAMP"
