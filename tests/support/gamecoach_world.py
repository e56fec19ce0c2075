"""A small fake host for the advisor's tests: a card index of hand-made
records and the matching rules-text answer, installed on the native module
and on the plain Python reading alike (both look their host names up at
call time)."""

from support import gamecoach_ref


def card(name, cmc=0, mana_cost="", colors="", creature=False, land=False, text="", type_line=None,
         keywords=()):
    """One card: its index record and its rules-text entry (lower case, as
    the host's cache gives them)."""
    if type_line is None:
        type_line = "land" if land else ("creature — test" if creature else "instant")
    rec = {"name": name, "cmc": cmc, "is_creature": creature, "is_land": land, "colors": colors,
           "mana_cost": mana_cost}
    entry = {"text": text.lower(), "type_line": type_line.lower(), "keywords": [k.lower() for k in keywords]}
    return rec, entry


class World:
    def __init__(self, cards=()):
        self.records = {}
        self.meta = {}
        self.calls = []
        for rec, entry in cards:
            self.add(rec, entry)

    def add(self, rec, entry=None):
        self.records[rec["name"].lower()] = rec
        if entry is not None:
            self.meta[rec["name"].lower()] = entry

    def resolve_card(self, cat_id, name):
        self.calls.append(("resolve_card", cat_id, name))
        rec = self.records.get(str(name).lower())
        return dict(rec) if rec else None

    def lookup_by_name(self, name):
        self.calls.append(("lookup_by_name", name))
        rec = self.records.get(str(name).lower())
        return dict(rec) if rec else None

    def printed_name(self, name):
        self.calls.append(("printed_name", name))
        return name.title() if isinstance(name, str) else ""

    def get_cached_meta(self, names):
        self.calls.append(("get_cached_meta", list(names)))
        return {n.lower(): dict(self.meta[n.lower()]) for n in names if isinstance(n, str) and n.lower() in self.meta}

    def prefetch_async(self, names):
        self.calls.append(("prefetch_async", list(names)))

    def install(self, monkeypatch, *modules):
        import service.gamecoach as g
        for mod in modules or (g, gamecoach_ref):
            for n in ("resolve_card", "lookup_by_name", "printed_name", "get_cached_meta", "prefetch_async"):
                if hasattr(mod, n) or mod is g:
                    monkeypatch.setattr(mod, n, getattr(self, n), raising=False)
        return self
