"""The stand-in host's glue between games: what the host does with the
modules once game one of a match is over.

- Constructed: fetch the format's archetype index (`service.fieldintel`,
  disk cache first), recognise the opponent from its observed casts, or
  offer the tied choices of a declined read; with a named archetype build
  the census and expected sideboard from the read's entry, ask
  `service.swapguide` for the archetype's tags, and call
  `service.gamecoach.suggest_sideboard` with them.
- Limited: `infer_pairs` for both players' colour pairs, the set's rating
  table and the two pairs' tables, and the advisor without a census.
- Labels: before a game result is recorded, the history label of
  `service.decknamer`, and the backend's label when that names nothing.

`MatchDesk` follows the watchers' events of the live run and does all of
it when a game of a match ends. `LocalBackend` is the backend the main job
starts on 127.0.0.1, serving the bundled archetype indexes.
"""

import json
import os
import tempfile

from standin import swapdemo

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(os.path.dirname(HERE), "samples")
INDEX_DIR = os.path.join(SAMPLES, "index")
BOROS_CARDS = os.path.join(SAMPLES, "matches", "boros-energy.cards.json")
LTR_LEAGUE = os.path.join(SAMPLES, "limited", "ltr-league.json")
CONSTRUCTED_DECK = "dimir-murktide"

# MTGO's format codes of the text log's match blocks.
FORMAT_CODES = {"CSTANDARD": "Standard", "CPIONEER": "Pioneer", "CMODERN": "Modern", "CLEGACY": "Legacy",
                "CVINTAGE": "Vintage", "CPAUPER": "Pauper", "CPREMODERN": "Premodern"}


# --- sample data -------------------------------------------------------------

def _cards(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    if isinstance(doc, dict):
        doc = doc.get("data") or doc.get("cards") or []
    return doc


def load_league(path=LTR_LEAGUE):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def sample_card_data(directory):
    """One card-data file in `directory` holding every card the sample run
    meets: the stand-in's sample cards, the player's constructed deck, its
    opponent's Boros Energy cards and the limited league's cards (for a
    name in several files, the last file's rules text)."""
    cards = {}
    # Keyed by name and catalogue id: a card of two printings (the league's
    # sample ids beside the shared sample's) is found by either id.
    for path in (swapdemo.SAMPLE_CARDS,
                 os.path.splitext(swapdemo.deck_path(CONSTRUCTED_DECK))[0] + ".cards.json",
                 BOROS_CARDS):
        cards.update({(c["name"], c.get("mtgo_id")): c for c in _cards(path)})
    cards.update({(c["name"], c.get("mtgo_id")): c for c in load_league()["cards"]})
    out = os.path.join(directory, "cards-sample-run.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"object": "list", "data": list(cards.values())}, f)
    return out


class LocalBackend:
    """The backend on 127.0.0.1 serving every index file of `index_dir`
    (one ArchetypeIndex per format, named after the format), pointed at by
    the setting PELLUCOR_BACKEND_URL while it runs."""

    def __init__(self, index_dir=INDEX_DIR):
        from standin.index_server import IndexBackend

        self.server = IndexBackend()
        for name in sorted(os.listdir(index_dir)):
            if name.endswith(".json"):
                with open(os.path.join(index_dir, name), encoding="utf-8") as f:
                    doc = json.load(f)
                self.server.indexes[doc.get("format") or name[:-5]] = doc
        self._old = None

    @property
    def url(self):
        return self.server.url

    def __enter__(self):
        self.server.start()
        self._old = os.environ.get("PELLUCOR_BACKEND_URL")
        os.environ["PELLUCOR_BACKEND_URL"] = self.server.url
        return self

    def __exit__(self, *exc):
        if self._old is None:
            os.environ.pop("PELLUCOR_BACKEND_URL", None)
        else:
            os.environ["PELLUCOR_BACKEND_URL"] = self._old
        self.server.stop()


# --- deck rows and observed casts ------------------------------------------

def deck_row(name, count, cat_id=0):
    """A `DeckRow` as the host keeps it, filled from its card index."""
    from service.card_index import lookup_by_name

    rec = lookup_by_name(name) or {}
    type_line = rec.get("type_line") or ""
    return {"name": rec.get("name") or name, "count": count, "cat_id": cat_id or rec.get("cat_id") or 0,
            "is_land": bool(rec.get("is_land")), "is_basicland": "Basic" in type_line and bool(rec.get("is_land")),
            "colors": rec.get("colors") or "", "cost": rec.get("mana_cost") or ""}


def rows_of_pairs(pairs):
    """Deck rows of (count, name) pairs, as the deck files give them."""
    return [deck_row(name, count) for count, name in pairs]


def rows_of_catalogue(rows):
    """Deck rows of (catalogue id, copies) pairs, as MTGO's deck lines give
    them; an id the card index does not know keeps a "#id" placeholder."""
    from service.card_index import resolve_card

    out = []
    for cat_id, count in rows:
        rec = resolve_card(cat_id, "") or {}
        out.append(deck_row(rec.get("name") or f"#{cat_id}", count, cat_id))
    return out


def constructed_deck(deck=CONSTRUCTED_DECK):
    main, side = swapdemo.read_deck(swapdemo.deck_path(deck))
    return rows_of_pairs(main), rows_of_pairs(side)


def observed_cast(ev):
    """The `ObservedCast` of one card event of the game-log reader."""
    return {"cat_id": ev.get("cat_id") or 0, "name": ev.get("card") or "", "method": ev.get("method")}


# --- the three roads ---------------------------------------------------------

def constructed_advice(main, side, observed, fmt):
    """Every step of the constructed road, as a dict: `index`, `read`,
    `tied`, `label`, `census`, `expected`, `tags` and `advice` (`read` is
    None and `tied` may list choices when the estimator declined; the advice
    is then computed from the casts alone)."""
    import service.fieldintel as fi
    import service.gamecoach as gc
    import service.swapguide as sg

    steps = {"format": fmt, "index": fi.fetch_format_index(fmt), "read": None, "tied": [], "label": "",
             "census": None, "expected": [], "tags": [], "advice": None}
    read = fi.identify_from_observed(observed, steps["index"]) if steps["index"] else None
    steps["read"] = read
    if read is None:
        steps["tied"] = fi.tied_from_observed(observed, steps["index"]) if steps["index"] else []
        steps["advice"] = gc.suggest_sideboard(main, side, observed, None, your_format=fmt)
        return steps
    entry = read["entry"]
    steps["label"] = read["name"]
    steps["census"] = fi.census_from_entry(entry)
    steps["expected"] = fi.expected_sideboard(entry)
    steps["tags"] = sg.archetype_tags(read["name"], fmt)
    steps["advice"] = gc.suggest_sideboard(
        main, side, observed, None, census_override=steps["census"], opp_label=read["name"],
        expect_side=steps["expected"], your_format=fmt, opp_tags=steps["tags"])
    return steps


def limited_advice(main, side, observed, league):
    """The limited road: `pairs` (mine, theirs), the tables used and `advice`."""
    import service.gamecoach as gc

    mine, theirs = gc.infer_pairs(main, observed)
    pair_tables = league.get("pair_ratings") or {}
    my_table, opp_table = pair_tables.get(mine), pair_tables.get(theirs)
    advice = gc.suggest_sideboard(main, side, observed, league.get("ratings"), my_table, opp_table)
    return {"pairs": (mine, theirs), "my_table": my_table, "opp_table": opp_table, "advice": advice}


def history_label(main, side=None, format_hint=None, draft_set=None):
    """The labels road: (archetype label, format label, where it came from),
    "seed" for the deck namer, "backend" for the remote label, or
    ("Unknown", None, "none") when neither names the deck."""
    import service.decknamer as dn
    import service.fieldintel as fi

    label, fmt = dn.label_deck_for_history(main, draft_set, format_hint, side)
    if label is not None or fmt is not None:
        return label, fmt, "seed"
    label, fmt = fi.label_deck_remote(main, format_hint or "")
    if label is not None:
        return label, fmt, "backend"
    return "Unknown", None, "none"


# --- what the player reads ---------------------------------------------------

def _staple(s):
    copies = f"{s['c']:g} " if isinstance(s.get("c"), (int, float)) else ""
    return f"{copies}{s['name']} ({s['p']:g}%)"


def _swap(s):
    """One swap: a copy of `in` for a copy of `out`, with both reasons."""
    line = f"IN {s['in']['name']}, OUT {s['out']['name']} (+{s['delta']:g}) — {s['reason']}"
    return line + (f"; out: {s['out_reason']}" if s.get("out_reason") else "")


def advice_lines(advice):
    """The between-games advice as the modal would show it, line by line."""
    if advice is None:
        return ["no advice: the deck has no cards"]
    lines = []
    summary = advice.get("opponent_summary") or {}
    lines.append(f"opponent: {advice.get('opponent_archetype')}"
                 + (f" — {advice['opp_label']}" if advice.get("opp_label") else ""))
    if "reason" in summary:
        lines.append(f"  ({summary['reason']})")
    else:
        lines.append(f"  census: {summary.get('cards_observed')} cards, {summary.get('creatures')} creatures, "
                     f"{summary.get('removal_seen')} removal, curve {summary.get('avg_cmc')}, colours "
                     f"{summary.get('top_colors') or '-'}" + (" (archetype's typical list)"
                                                              if summary.get("from_meta_list") else ""))
    plan = advice.get("plan")
    if plan:
        lines.append(f"plan: {plan['line']}")
        if plan.get("play_draw"):
            lines.append(f"  {plan['play_draw']}")
    for s in advice.get("swaps") or ():
        lines.append("swap: " + _swap(s))
    for s in advice.get("close_calls") or ():
        lines.append("close call: " + _swap(s))
    for d in advice.get("dead_cards") or ():
        lines.append(f"dead card: {d['card']['name']} — {d['reason']}")
    if advice.get("expect"):
        lines.append("still to come: " + ", ".join(
            f"{e['name']} ({e['rarity'] + ', ' if e['rarity'] else ''}{e['gih_wr']:.1%} in hand)" for e in advice["expect"]))
    if advice.get("expect_side"):
        lines.append("their sideboard: " + ", ".join(_staple(s) for s in advice["expect_side"]))
    for note in advice.get("notes") or ():
        lines.append(f"note: {note}")
    return lines


# --- the live run ------------------------------------------------------------

class MatchDesk:
    """Follows the watchers' events as the host's per-match state does and,
    when a game of a match ends, labels the player's deck and prints the
    advice for the next game.

    The text log's match blocks and the binary game logs carry no common
    id, so a game log's match takes the format of the last match block seen
    before its game ended (the client writes that block as the match starts).
    """

    def __init__(self, out, league=None, constructed_deck_name=CONSTRUCTED_DECK, history=None):
        self.out = out
        self.league = league
        self.history = history  # a service.pairledger MatchupStore, or None
        self.deck_name = constructed_deck_name
        self.matches = {}      # match uuid -> {"players", "cards": [(player, ObservedCast)], "games"}
        self.format_code = None
        self.user = None
        self.limited_main = []
        self.pool = []
        self.results = []      # (match uuid, steps) of every game advised

    def feed(self, ev):
        if not isinstance(ev, dict):
            return
        kind = ev.get("kind")
        if kind == "match_metadata" and ev.get("format_code"):
            self.format_code = ev["format_code"]
        elif kind == "deck_used" and not ev.get("recovered"):
            self.user = ev.get("username") or self.user
            self.limited_main = [(r.get("CatalogID"), r.get("Quantity") or 0) for r in ev.get("deck") or ()
                                 if isinstance(r, dict)]
        elif kind == "league_pool":
            self.pool = [tuple(r) for r in ev.get("cards") or ()]
        uuid = ev.get("match_uuid")
        if not uuid:
            return
        m = self.matches.setdefault(uuid, {"players": [], "cards": [], "games": 0})
        if kind == "match_change":
            m["players"] = list(ev.get("players") or m["players"])
        elif kind == "join" and ev.get("player") not in m["players"]:
            m["players"].append(ev.get("player"))
        elif kind == "card" and ev.get("action") in ("casts", "plays"):
            m["cards"].append((ev.get("player"), observed_cast(ev)))
        elif kind == "end":
            m["games"] += 1
            m["end"] = (ev.get("player"), str(ev.get("result") or ""))
            self.between_games(uuid, m)

    def _opponent(self, m):
        me = self.user or (m["players"][0] if m["players"] else None)
        others = [p for p in m["players"] if p != me]
        return me, (others[0] if others else None)

    def between_games(self, uuid, m):
        me, opp = self._opponent(m)
        observed = [c for who, c in m["cards"] if who == opp]
        fmt = FORMAT_CODES.get(self.format_code or "")
        out = self.out
        out(f"between games <{uuid[:8]}>: game {m['games']} done, {opp} showed "
            f"{len({c['name'] for c in observed})} cards")
        try:
            if fmt:
                steps = self._constructed(observed, fmt)
            else:
                steps = self._limited(observed)
        except Exception as e:  # the host shows the match on; one line for the failure
            out(f"  advice failed: {type(e).__name__}: {e}")
            return
        self.results.append((uuid, steps))
        for line in advice_lines(steps["advice"]):
            out("  " + line)
        self._record(uuid, m, me, opp, steps)

    def _result(self, m, me, opp):
        """"win", "loss" or None from the game's end line."""
        who, phrase = m.get("end") or (None, "")
        phrase = phrase.lower()
        if "wins" in phrase:
            return "win" if who == me else "loss" if who == opp else None
        if "loses" in phrase or "conceded" in phrase:
            return "loss" if who == me else "win" if who == opp else None
        return None

    def _record(self, uuid, m, me, opp, steps):
        # The host records each finished game with its history label.
        if self.history is None:
            return
        label, lfmt = steps.get("history_label") or (None, None)
        read = steps.get("read")
        opp_arch = read["name"] if read else None
        result = self._result(m, me, opp)
        try:
            self.history.record_game(your_archetype=label, your_format=lfmt, opp_archetype=opp_arch,
                                     result=result, match_uuid=uuid, game_index=m["games"], opp_name=opp)
            today = self.history.today_record()
        except Exception as e:  # the match goes on; one line for the failure
            self.out(f"  history not recorded: {type(e).__name__}: {e}")
            return
        self.out(f"  recorded in the match history: game {m['games']}, {result or 'no result'}"
                 f"{' vs ' + opp_arch if opp_arch else ''}; today {today['wins']}-{today['losses']}")

    def _constructed(self, observed, fmt):
        main, side = constructed_deck(self.deck_name)
        label, lfmt, source = history_label(main, side, fmt)
        self.out(f"  history label of your deck: {label} ({lfmt or 'no format'}, from the {source})")
        steps = constructed_advice(main, side, observed, fmt)
        steps["history_label"] = (label, lfmt)
        idx = steps["index"]
        self.out(f"  {fmt} index: {len((idx or {}).get('archetypes') or ()) if idx else 'none'}"
                 f"{' archetypes, version ' + str(idx.get('version')) if idx else ''}")
        read = steps["read"]
        if read is None:
            choices = ", ".join(steps["tied"]) or "none"
            self.out(f"  recognition declined; tied choices: {choices}")
        else:
            self.out(f"  recognised: {read['name']} (confidence {read['confidence']}, from "
                     f"{', '.join(read['matched'])})")
            self.out(f"  tags: {', '.join(steps['tags']) or 'none'}")
        return steps

    def _limited(self, observed):
        league = self.league or load_league()
        main = rows_of_catalogue(self.limited_main)
        pool = dict()
        for cid, q in self.pool:
            pool[cid] = pool.get(cid, 0) + q
        for cid, q in self.limited_main:
            if cid in pool:
                pool[cid] -= q
        side = rows_of_catalogue([(cid, q) for cid, q in pool.items() if q > 0])
        label, lfmt, source = history_label(main, side, None, league.get("set"))
        self.out(f"  history label of your deck: {label} ({lfmt or 'no format'}, from the {source})")
        steps = limited_advice(main, side, observed, league)
        steps["history_label"] = (label, lfmt)
        mine, theirs = steps["pairs"]
        self.out(f"  colour pairs: you {mine or '-'}, opponent {theirs or '-'}; ratings: {league.get('set')} "
                 f"set table{', ' + mine + ' table' if steps['my_table'] else ''}"
                 f"{', ' + theirs + ' table' if steps['opp_table'] else ''}")
        return steps


def temp_card_data():
    """A temporary folder holding the sample run's card data; the caller
    removes it (`TemporaryDirectory`)."""
    tmp = tempfile.TemporaryDirectory(prefix="standin-cards-")
    return tmp, sample_card_data(tmp.name)
