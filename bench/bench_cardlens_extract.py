"""extract per card over a whole real set (OTJ) and over 30,000 cards made by
replicating it with varied names, with the tribal vocabulary as a 300-word
collection and as one pattern; beside the plain Python reading that runs
every pattern on every card. Prints median microseconds per card."""

import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from _compare import shared_data as _shared_data  # noqa: E402

from service import cardlens as C  # noqa: E402
from standin import limited_cards as L  # noqa: E402
from support import cardlens_ref as R  # noqa: E402




DATA = _shared_data()


def vocabulary_300(cards):
    words = [w.lower() for w in L.vocabulary(cards)]
    # Pad with real creature types of other sets up to 300 words.
    extra = ("angel archer assassin avatar barbarian bat bear beast berserker bird boar cat centaur cleric "
             "construct crab demon devil dinosaur djinn dog dragon drake druid dwarf elemental elephant elf "
             "faerie fish fox frog fungus giant gnome goat goblin golem gorgon griffin hag horror human hydra "
             "illusion imp insect jellyfish kavu knight kor kraken leviathan lizard mercenary merfolk minotaur "
             "monk mouse mutant naga ninja noble octopus ogre ooze orc otter ox peasant pegasus phoenix pirate "
             "plant rabbit raccoon rat rhino rogue salamander samurai saproling satyr scarecrow scout serpent "
             "shade shaman shapeshifter skeleton slith sliver snake soldier specter sphinx spider spirit squirrel "
             "thopter treefolk troll turtle unicorn vampire wall warlock warrior weird werewolf whale wizard wolf "
             "wraith wurm yeti zombie").split()
    i = 0
    while len(words) < 300:
        w = extra[i % len(extra)] + ("" if i < len(extra) else str(i // len(extra)))
        if w not in words:
            words.append(w)
        i += 1
    return words[:300]


def run(fn, cards, tw, rounds):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        for c in cards:
            fn(c["name"], c["text"], tribe_words=tw, **L.extract_args(c))
        times.append((time.perf_counter() - t0) / len(cards) * 1e6)
    return statistics.median(times)


def main():
    base = L.load_cards(os.path.join(DATA, "otj-scryfall-cards.json"))
    words = vocabulary_300(base)
    big = []
    k = 0
    while len(big) < 30000:
        for c in base:
            d = dict(c)
            d["name"] = f"{c['name']} {k}"
            d["text"] = c["text"].replace(c["name"], d["name"])
            big.append(d)
        k += 1
    big = big[:30000]
    pat, rpat = C.tribe_regex(words), R.tribe_regex(words)
    for c in base:
        for tw, rtw in ((words, words), (pat, rpat)):
            a = C.extract(c["name"], c["text"], tribe_words=tw, **L.extract_args(c))
            b = R.extract(c["name"], c["text"], tribe_words=rtw, **L.extract_args(c))
            assert json.dumps(a) == json.dumps(b), c["name"]
    print(f"cards: {len(base)} (OTJ), {len(big)} (replicated); vocabulary {len(words)} words")
    for label, cards, rounds in (("OTJ", base, 15), ("30k", big, 3)):
        for tw_label, tw, rtw in (("collection", words, words), ("pattern", pat, rpat)):
            mod = run(C.extract, cards, tw, rounds)
            ref = run(R.extract, cards, rtw, max(1, rounds // 3))
            print(f"{label:>4} {tw_label:<10} extract {mod:7.2f} us/card   plain reading {ref:8.2f} us/card"
                  f"   ratio {ref / mod:5.1f}x")


if __name__ == "__main__":
    main()
