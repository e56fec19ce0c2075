"""Curated data store and archetype profiles: what one guide request pays.

Prints the cost of loading a curated table of 3,000 entries loose and from
the pack (first load and the cached pack), of a cached archetype_tags and
_signature_cards call, and of wish_kinds over a 60-card main deck. Works in a
temporary data directory of its own. One core, one thread."""

import importlib.util
import json
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _compare import interleaved, pin_one_core  # noqa: E402

from service import swapguide as sg  # noqa: E402

_spec = importlib.util.spec_from_file_location("sbpack", os.path.join(ROOT, "tools", "sbpack.py"))
sbpack = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sbpack)


def per_call(fn, rounds):
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        for _ in range(rounds):
            fn()
        best = min(best, (time.perf_counter() - t0) / rounds)
    return best


def show(label, seconds, reading=None):
    text = f"{label:<44} {seconds * 1e6:10.1f} us"
    if reading is not None:
        text += f"   reading {reading * 1e6:10.1f} us   ({reading / seconds:.1f}x)"
    print(text, flush=True)


def compare(label, module, reading, rounds):
    """Same result first, then interleaved rounds of both."""
    assert module() == reading(), f"{label}: module and reading disagree"
    med = interleaved({"module": module, "reading": reading}, rounds=7, warmup=1, inner=rounds)
    show(label, med["module"], med["reading"])


def main():
    print(f"(one core: {pin_one_core()}; readings are plain Python: json, and tools/sbpack.py's own unpacking)")
    tags = {f"Sideboard Card {i}": {"good_vs": ["aggro", "combo"], "typical_count": 2} for i in range(3000)}
    seed = {"Modern": [{"name": f"Archetype {i}", "tags": ["aggro", "midrange"]} for i in range(200)]}
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data")
        os.makedirs(data)
        for name, obj in (("sideboard_card_tags.json", tags), ("archetypes_seed.json", seed)):
            with open(os.path.join(data, name), "w", encoding="utf-8") as f:
                json.dump(obj, f)
        sbpack.pack(data, os.path.join(data, "sb_pack.bin"))
        sg.__file__ = os.path.join(tmp, "service", "swapguide.so")

        def read_loose():
            with open(os.path.join(data, "sideboard_card_tags.json"), encoding="utf-8") as f:
                return json.load(f)
        compare("load_curated, loose file (3,000 entries)", lambda: sg.load_curated("sideboard_card_tags.json"),
                read_loose, 20)

        def first_pack_load():
            sg._PACK = None
            return sg._load_pack()

        def read_pack():
            with open(os.path.join(data, "sb_pack.bin"), "rb") as f:
                return sbpack.read(f.read())
        compare("first pack load (unmask, inflate, parse)", first_pack_load, read_pack, 20)
        sys.frozen = True
        sys._MEIPASS = tmp
        first_pack_load()
        show("load_curated, frozen, pack cached", per_call(lambda: sg.load_curated("sideboard_card_tags.json"), 2000))
        del sys.frozen, sys._MEIPASS

        sg._ARCHETYPE_PROFILES = None
        sg.fetch_format_index = lambda fmt, cache_only=False: None
        sg.derive_profile = None
        show("archetype_tags, seed table built", per_call(lambda: sg.archetype_tags("Archetype 150", "Modern"), 20000))

        index = {"archetypes": [{"name": f"A{i}", "signature": [{"n": f"Sig {i}"}],
                                 "main": [{"n": f"Card {i}-{k}", "p": 50 + k} for k in range(40)]}
                                for i in range(60)]}
        sg.fetch_format_index = lambda fmt, cache_only=False: index
        sg._SIGNATURES.clear()
        show("_signature_cards, rebuilt (60 archetypes)", per_call(lambda: (sg._SIGNATURES.clear(), sg._signature_cards("Modern")), 50))
        show("_signature_cards, cached", per_call(lambda: sg._signature_cards("Modern"), 20000))

    deck = [{"name": f"Main Card {i}", "count": 4} for i in range(15)]
    meta = {f"Main Card {i}": {"text": "Draw a card. " * 20, "type_line": "Instant"} for i in range(15)}
    meta["Main Card 3"] = {"text": "You may reveal a creature or land card you own from outside the game.",
                           "type_line": "Sorcery"}
    show("wish_kinds, 15 distinct main cards", per_call(lambda: sg.wish_kinds(deck, meta), 2000))


if __name__ == "__main__":
    main()
