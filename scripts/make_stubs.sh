#!/usr/bin/env bash
# Regenerates the typed stub of every built module (service/<mod>/<mod>.pyi)
# with nanobind's stub generator, from the installed modules. A module's
# stubgen-patterns.txt, when present, replaces values that depend on the
# host's settings by their types, so the stubs read the same everywhere.
#   scripts/make_stubs.sh [module ...]   (default: every module with sources)
#   scripts/make_stubs.sh --check        (exit 1 when a committed stub is stale)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
mods=("$@")
if [ ${#mods[@]} -eq 0 ]; then
    for d in service/*/; do
        m="$(basename "$d")"
        ls "$d"*.cpp >/dev/null 2>&1 && [ -f "$d$m.pyi" ] && mods+=("$m")
    done
fi
stale=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for m in "${mods[@]}"; do
    args=(-q -m "service.$m" -o "$tmp/$m.pyi")
    [ -f "service/$m/stubgen-patterns.txt" ] && args+=(-p "service/$m/stubgen-patterns.txt")
    PYTHONPATH=host "$ROOT/.venv/bin/python" -m nanobind.stubgen "${args[@]}"
    if [ "$check" -eq 1 ]; then
        if ! cmp -s "$tmp/$m.pyi" "service/$m/$m.pyi"; then
            echo "make_stubs: service/$m/$m.pyi is stale (run scripts/make_stubs.sh $m)" >&2
            stale=1
        fi
    else
        cp "$tmp/$m.pyi" "service/$m/$m.pyi"
        echo "make_stubs: service/$m/$m.pyi"
    fi
done
exit "$stale"
