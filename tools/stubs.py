"""Writes or checks the typed stubs of the installed modules.

    python tools/stubs.py            # rewrite service/<mod>/<mod>.pyi for every module that has one
    python tools/stubs.py MOD ...    # write (or create) the stubs of these modules
    python tools/stubs.py --check    # exit 1 when a committed stub differs from a fresh one

Run with the project's venv and host/ on the import path (the stand-in host
modules resolve the names the modules bind at import).
"""

import difflib
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE = os.path.join(ROOT, "service")


def committed_stubs():
    """(module, path) of every committed stub."""
    out = []
    for mod in sorted(os.listdir(SERVICE)):
        path = os.path.join(SERVICE, mod, mod + ".pyi")
        if os.path.isfile(path):
            out.append((mod, path))
    return out


def generate(mod):
    """A fresh stub of service.<mod> as text."""
    env = dict(os.environ)
    host = os.path.join(ROOT, "host")
    env["PYTHONPATH"] = host + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, mod + ".pyi")
        cmd = [sys.executable, "-m", "nanobind.stubgen", "-q", "-m", "service." + mod, "-o", out]
        # Values that depend on the host's settings are typed, not written out.
        patterns = os.path.join(SERVICE, mod, "stubgen-patterns.txt")
        if os.path.isfile(patterns):
            cmd += ["-p", patterns]
        subprocess.run(cmd, check=True, env=env, cwd=tmp)
        with open(out, encoding="utf-8") as fh:
            return fh.read()


def diff(mod, path):
    """Unified diff of the committed stub against a fresh one ('' when equal)."""
    with open(path, encoding="utf-8") as fh:
        old = fh.read()
    new = generate(mod)
    if old == new:
        return ""
    return "".join(difflib.unified_diff(
        old.splitlines(True), new.splitlines(True), path, "generated"))


def main(argv):
    if argv and argv[0] == "--check":
        bad = 0
        for mod, path in committed_stubs():
            d = diff(mod, path)
            if d:
                bad += 1
                sys.stdout.write(d)
        if bad:
            print(f"{bad} stub(s) out of date: run tools/stubs.py to rewrite them")
        return 1 if bad else 0
    mods = argv or [m for m, _ in committed_stubs()]
    for mod in mods:
        path = os.path.join(SERVICE, mod, mod + ".pyi")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(generate(mod))
        print("wrote", os.path.relpath(path, ROOT))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
