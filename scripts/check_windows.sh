#!/usr/bin/env bash
# Syntax-checks every C++ source of the modules as a 64-bit Windows build
# would see it: Debian's MinGW-w64 cross compiler, C++20, the interpreter's
# and nanobind's headers, and scripts/windows/pyconfig.h in place of the
# interpreter's own (Linux) configuration header. A Windows-only break
# (a name that a Windows header defines as a macro, a POSIX-only call, an
# LP64 assumption) fails here.
#   scripts/check_windows.sh [--install]   (--install: apt-get the compiler)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CXX="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"

if ! command -v "$CXX" >/dev/null 2>&1; then
    if [ "${1:-}" = "--install" ]; then
        echo "check_windows: installing the MinGW-w64 cross compiler (g++-mingw-w64-x86-64-posix)"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++-mingw-w64-x86-64-posix >/dev/null
    else
        echo "check_windows: $CXX not found (apt-get install g++-mingw-w64-x86-64-posix, or pass --install)" >&2
        exit 2
    fi
fi

PY="$ROOT/.venv/bin/python"
[ -x "$PY" ] || { echo "check_windows: run ./scripts/setup.sh first (no .venv)" >&2; exit 2; }
PYINC="$("$PY" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
NBDIR="$("$PY" -c 'import nanobind, os; print(os.path.dirname(nanobind.include_dir()))')"

# The interpreter's headers without its pyconfig.h: Python.h includes
# "pyconfig.h" from its own folder first, so a shadow folder of links holds ours.
SHADOW="$(mktemp -d)"
trap 'rm -rf "$SHADOW"' EXIT
for entry in "$PYINC"/*; do
    [ "$(basename "$entry")" = "pyconfig.h" ] || ln -s "$entry" "$SHADOW/"
done
ln -s "$ROOT/scripts/windows/pyconfig.h" "$SHADOW/pyconfig.h"

mapfile -t SOURCES < <(cd "$ROOT" && ls common/*.cpp service/*/*.cpp)
failed=0
for src in "${SOURCES[@]}"; do
    mod_dir="$(dirname "$src")"
    if ! "$CXX" -fsyntax-only -std=c++20 -Wall -Wextra \
        -DNB_STATIC -DNDEBUG \
        -I "$SHADOW" -I "$NBDIR/include" -I "$NBDIR/ext/robin_map/include" \
        -I "$ROOT/common" -I "$ROOT/$mod_dir" "$ROOT/$src"; then
        echo "check_windows: $src does not compile for Windows" >&2
        failed=1
    fi
done
if [ "$failed" -ne 0 ]; then exit 1; fi
echo "check_windows: ${#SOURCES[@]} sources compile for 64-bit Windows"
