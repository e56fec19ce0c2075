"""Builds the sideboard guide's data pack from the loose curated files, and
back.

    python tools/sbpack.py pack   [--data DIR] [--out FILE]
    python tools/sbpack.py unpack --out DIR [--pack FILE] [--force]

The loose files in data/ are the truth; data/sb_pack.bin is rebuilt from
them whenever they change, never edited. Layout: the 5-byte magic, then the
zlib stream of the JSON object {file name: parsed content}, XOR-masked with
SHA-256(key + decimal length) repeated. The key is the setting
PELLUCOR_PACK_KEY, the magic itself when unset.
"""

import argparse
import hashlib
import json
import os
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "data")
PACK_NAME = "sb_pack.bin"
PACK_MAGIC = b"SBPK\x01"
KEY_ENV = "PELLUCOR_PACK_KEY"

CURATED_FILES = (
    "archetypes_seed.json",
    "sideboard_card_tags.json",
    "main_deck_card_categories.json",
    "anti_fit_rules.json",
)


def pack_key():
    key = os.environ.get(KEY_ENV)
    return key.encode("utf-8") if key else PACK_MAGIC


def mask(payload: bytes) -> bytes:
    """Applies (and equally removes) the mask of a pack body."""
    n = len(payload)
    key = hashlib.sha256(pack_key() + str(n).encode("ascii")).digest()
    stream = (key * (n // len(key) + 1))[:n]
    return bytes(a ^ b for a, b in zip(payload, stream))


def build(contents: dict) -> bytes:
    raw = json.dumps(contents, ensure_ascii=False).encode("utf-8")
    return PACK_MAGIC + mask(zlib.compress(raw))


def read(blob: bytes) -> dict:
    if not blob.startswith(PACK_MAGIC):
        raise ValueError("not a data pack (wrong magic)")
    obj = json.loads(zlib.decompress(mask(blob[len(PACK_MAGIC):])))
    if not isinstance(obj, dict):
        raise ValueError("pack does not hold an object")
    return obj


def _write_atomic(path: str, data: bytes) -> None:
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _is_bare_json_name(name) -> bool:
    return (isinstance(name, str) and name.endswith(".json") and name == os.path.basename(name)
            and "/" not in name and "\\" not in name and ":" not in name and ".." not in name)


def pack(data_dir: str, out: str) -> list:
    """Packs every curated file present in `data_dir`; returns their names."""
    contents = {}
    for name in CURATED_FILES:
        path = os.path.join(data_dir, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            contents[name] = json.load(f)
    if not contents:
        raise SystemExit(f"sbpack: no curated files in {data_dir}")
    _write_atomic(out, build(contents))
    return list(contents)


class Refused(Exception):
    """Unpacking would overwrite files that were not offered for it."""


def unpack(pack_path: str, out_dir: str, force: bool = False) -> list:
    """Writes the pack's entries as loose files into `out_dir`; returns their
    names. Files already there are hand edits until proven otherwise: unless
    `force`, nothing is written when any of them exists."""
    with open(pack_path, "rb") as f:
        contents = read(f.read())
    entries = []
    for name, value in contents.items():
        if value is None:
            continue
        if not _is_bare_json_name(name):
            print(f"sbpack: skipped entry {name!r} (not a bare .json file name)", file=sys.stderr)
            continue
        entries.append((name, value))
    taken = [name for name, _ in entries if os.path.lexists(os.path.join(out_dir, name))]
    if taken and not force:
        raise Refused(f"{out_dir} already holds {', '.join(taken)}; "
                      f"unpack into another folder, or pass --force to overwrite them")
    os.makedirs(out_dir, exist_ok=True)
    written = []
    for name, value in entries:
        text = json.dumps(value, ensure_ascii=False, indent=2) + "\n"
        _write_atomic(os.path.join(out_dir, name), text.encode("utf-8"))
        written.append(name)
    return written


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("pack", help="Build the pack from the loose curated files.")
    p.add_argument("--data", default=DATA, help="The folder of the loose files (default: data/).")
    p.add_argument("--out", help="The pack to write (default: sb_pack.bin in the data folder).")
    u = sub.add_parser("unpack", help="Write the pack's files as loose files into a folder of your choice.")
    u.add_argument("--pack", help="The pack to read (default: data/sb_pack.bin).")
    u.add_argument("--out", required=True, help="The folder to write the files into.")
    u.add_argument("--force", action="store_true", help="Overwrite files that are already in that folder.")
    args = ap.parse_args(argv)
    if args.cmd == "pack":
        out = os.path.abspath(args.out or os.path.join(args.data, PACK_NAME))
        names = pack(args.data, out)
        print(f"packed {_files(len(names))} into {out}: {', '.join(names)}")
    else:
        src = args.pack or os.path.join(DATA, PACK_NAME)
        try:
            names = unpack(src, args.out, args.force)
        except Refused as e:
            print(f"sbpack: {e}", file=sys.stderr)
            return 2
        print(f"unpacked {_files(len(names))} into {os.path.abspath(args.out)}: {', '.join(names)}")
    return 0


def _files(n: int) -> str:
    return f"{n} file" if n == 1 else f"{n} files"


if __name__ == "__main__":
    sys.exit(main())
