"""Small hand-written archetype indexes for the estimator's boundary numbers."""


def arch(name, family=None, sig=(), main=(), identity=None, reps=()):
    """One IndexArchetype: `sig` as (name, weight) pairs, `main` as (name,
    presence) pairs, `reps` as (id, main names) pairs with 4 copies each."""
    a = {"name": name}
    if family is not None:
        a["family"] = family
    a["signature"] = [{"n": n, "w": w} for n, w in sig]
    a["main"] = [{"n": n, "c": 4, "p": p} for n, p in main]
    if identity is not None:
        a["identity_lands"] = list(identity)
    a["representatives"] = [{"id": rid, "main": [[n, 4] for n in cards]} for rid, cards in reps]
    return a


def index(*archetypes, **extra):
    return {"format": "Modern", "version": "2025-06-30", "archetypes": list(archetypes), **extra}


SPELLS = [f"Spell {c}" for c in "ABCDEFGHIJ"]
