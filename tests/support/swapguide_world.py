"""A small world for the swap engine's tests: curated tables, opponent
profiles and card data bound into service.swapguide in place of the real
ones, and helpers that add cards to it."""

import service.swapguide as sg
from service import card_index


class World:
    """Curated tables, opponent profiles and card data of one test, bound
    into the module in place of the real ones."""

    def __init__(self, mp):
        self.cards = {}
        self.profiles = {}
        self.sb = {}
        self.cats = {}
        self.anti = {}
        self.signatures = set()
        self.indexed = set()
        self.meta_calls = []
        self.prefetched = []
        mp.setattr(sg, "_archetype_profiles", lambda: self.profiles)
        mp.setattr(sg, "_with_derived", lambda prof, name, fmt: prof)
        mp.setattr(sg, "_in_index", lambda name, fmt: name in self.indexed)
        mp.setattr(sg, "_sb_card_tags", lambda: self.sb)
        mp.setattr(sg, "_main_card_categories", lambda: self.cats)
        mp.setattr(sg, "_anti_fit_rules", lambda: self.anti)
        mp.setattr(sg, "_signature_cards", lambda fmt: self.signatures)
        mp.setattr(sg, "get_cached_meta", self.get_cached_meta)
        mp.setattr(sg, "prefetch_async", self.prefetch_async)
        mp.setattr(sg, "resolve_card", self.resolve_card)
        mp.setattr(card_index, "lookup_by_name", self.lookup_by_name)

    # -- host services --
    def get_cached_meta(self, names):
        self.meta_calls.append(list(names))
        out = {}
        for n in names:
            c = self.cards.get((n or "").lower())
            if c and c["type_line"] is not None:
                out[n.lower()] = {"text": c["text"], "type_line": c["type_line"], "keywords": []}
        return out

    def prefetch_async(self, names):
        self.prefetched.append(list(names))

    def resolve_card(self, cat_id, name):
        c = self.cards.get((name or "").lower())
        if not c:
            return None
        return {"name": c["name"], "is_land": "land" in (c["type_line"] or ""),
                "mana_cost": c["cost"], "colors": c["colors"], "cmc": c["cmc"]}

    def lookup_by_name(self, name):
        c = self.cards.get((name or "").lower())
        return {"name": c["name"], "cmc": c["cmc"], "colors": c["colors"]} if c else None

    # -- set-up --
    def card(self, name, type_line, text="", cmc=1, cost="", colors="", cat=None, sb=None):
        self.cards[name.lower()] = dict(name=name, type_line=type_line, text=text, cmc=cmc,
                                        cost=cost, colors=colors)
        if cat:
            self.cats[name] = cat
        if sb is not None:
            self.sb[name] = sb
        return name

    def profile(self, tags, name="Opp", fmt="Modern", **fields):
        prof = dict(format=fmt, tags=list(tags), colors="", colors_seen="",
                    min_permanent_mv=None, min_creature_toughness=None, creature_count=None,
                    planeswalker_count=None, makes_tokens=None)
        prof.update(fields)
        self.profiles.setdefault(name, []).append(prof)
        return prof

    def plan(self, main, side, opp="Opp", fmt="Modern", observed=None):
        rows = lambda lst: [{"name": n, "count": c} for c, n in lst]
        return sg.suggest_swapguide(rows(main), rows(side), opp, fmt, observed)


def names(rows):
    return [(r["count"], r["name"]) for r in rows]


def spell(w, name, cat, cmc=2, text="", type_line="instant", **kw):
    return w.card(name, type_line, text=text, cmc=cmc, cat=cat, **kw)


def sideboard_card(w, name, good_vs, cmc=2, type_line="instant", text="", **entry):
    return w.card(name, type_line, text=text, cmc=cmc, sb=dict(good_vs=list(good_vs), **entry))
