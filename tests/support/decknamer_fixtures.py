"""Small seeds and decks for the deck namer's tests, and the real decks of
the shared monthly Challenge file as deck boards."""

import json
import os


def arch(name, sig=(), **kw):
    """A seed archetype named `name` whose signature cards are `sig`."""
    a = {"name": name, "signature_cards": list(sig)}
    a.update(kw)
    return a


def cards(prefix, n):
    return [f"{prefix} {i}" for i in range(n)]


def rows(names, count=4):
    return [{"name": n, "count": count} for n in names]


def deck(main=(), side=(), count=4):
    return {"main": rows(main, count), "sideboard": rows(side, count)}


def use_seed(monkeypatch, dn, seed):
    """Makes `seed` the module's cached seed for one test."""
    seed = dict(seed)
    seed.setdefault("_meta", {"rules_version": "test-1"})
    monkeypatch.setattr(dn, "_seed_cache", seed)
    return seed


def real_decks(shared_data, step=1):
    path = os.path.join(shared_data, "mtgo-challenges-2025h1-monthly.jsonl")
    with open(path, encoding="utf-8") as fh:
        recs = [json.loads(line) for line in fh if line.strip()]
    out = []
    for rec in recs[::step]:
        out.append((rec["format"], {
            "main": [{"name": n, "count": c} for c, n in rec["main"]],
            "sideboard": [{"name": n, "count": c} for c, n in rec["side"]],
        }))
    return out


def as_text(deck):
    lines = [f"{r['count']} {r['name']}" for r in deck["main"]]
    lines.append("")
    lines.append("Sideboard")
    lines += [f"{r['count']} {r['name']}" for r in deck["sideboard"]]
    return "\n".join(lines)
