#!/usr/bin/env bash
# The main job: the stand-in host runs the system over the bundled samples
# (or an MTGO log folder given as the first argument).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
"$ROOT/scripts/setup.sh"
export PYTHONPATH="$ROOT/host${PYTHONPATH:+:$PYTHONPATH}"
exec "$ROOT/.venv/bin/python" -m standin "$@"
