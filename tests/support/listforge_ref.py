"""A plain Python reading of limited deck construction (no native code): the
oracle that tests and the benchmark compare service.listforge with. It calls
the same card model and host services, taken from the module `lf` it is
built against (so a rebound card model is seen by both)."""

from collections import Counter
from math import comb

_COLOR_COMBOS = ["W", "U", "B", "R", "G", "WU", "WB", "WR", "WG", "UB", "UR", "UG", "BR", "BG", "RG"]
_COLOR_TO_BASIC = {"W": "Plains", "U": "Island", "B": "Swamp", "R": "Mountain", "G": "Forest"}
_BASIC_TO_COLOR = {v: k for k, v in _COLOR_TO_BASIC.items()}
_PROFILES = {
    "normal": {"lands": 17, "curve": {1: 2, 2: 6, 3: 6, 4: 4, 5: 3, 6: 2}, "creatures": 15},
    "aggro": {"lands": 16, "curve": {1: 3, 2: 7, 3: 6, 4: 3, 5: 1, 6: 0}, "creatures": 17, "max_taplands": 2},
    "heavy": {"lands": 18, "curve": {1: 0, 2: 5, 3: 5, 4: 5, 5: 4, 6: 3}, "creatures": 14},
}
_CURVE_TARGET = _PROFILES["normal"]["curve"]
_MIN_CREATURES = 13
_INTERACTION_MIN = 3


class Reference:
    def __init__(self, lf):
        self.lf = lf
        self.memo = {}

    # -- bindings
    @property
    def DS(self):
        return self.lf.DS

    # -- castability
    def p_at_least(self, m, k, n, deck=40):
        key = (m, k, n, deck)
        if key in self.memo:
            return self.memo[key]
        if m <= 0:
            r = 1.0
        elif k < m:
            r = 0.0
        else:
            total = comb(deck, n)
            miss = sum(comb(k, i) * comb(deck - k, n - i) for i in range(m))
            r = max(0.0, 1.0 - miss / total)
        self.memo[key] = r
        return r

    @staticmethod
    def sources_for(colors, units, untapped_only=False):
        t = 0
        for u in units:
            cols, qty = u[0], u[1]
            tapped = u[2] if len(u) > 2 else False
            if untapped_only and tapped:
                continue
            if set(cols) & set(colors):
                t += qty
        return t

    @staticmethod
    def source_units(lands, used):
        dc = Counter(l["name"] for l in used)
        out = [(set((l.get("fix_colors") or "").upper()), 1, bool(l.get("tapland"))) for l in used]
        for name, cnt in lands.items():
            col = _BASIC_TO_COLOR.get(name)
            q = cnt - dc.get(name, 0)
            if col and q > 0:
                out.append(({col}, q, False))
        return out

    def castability(self, card, units, deck=40):
        groups = {}
        for opts, gen in card.get("pips") or []:
            if gen:
                continue
            key = frozenset(opts)
            groups[key] = groups.get(key, 0) + 1
        cmc = int(card.get("cmc") or 0)
        t = max(1, min(cmc, 10))
        n_curve = 6 + t
        n_late = min(n_curve + 6, deck)
        total = sum(u[1] for u in units)
        p_curve = self.p_at_least(t, total, n_curve, deck)
        p_late = self.p_at_least(t, total, n_late, deck)
        early = cmc <= 3
        for opts, need in groups.items():
            kf = self.sources_for(opts, units)
            kc = self.sources_for(opts, units, True) if early else kf
            p_curve *= self.p_at_least(need, kc, n_curve, deck)
            p_late *= self.p_at_least(need, kf, n_late, deck)
        return (1 - 0.3) * p_late + 0.3 * p_curve

    def k_for_splash(self, cmc):
        t = max(1, min(int(cmc or 0) + 1, 8))
        for k in (2, 3, 4):
            if self.p_at_least(1, k, 6 + t) >= 0.65:
                return k
        return None

    # -- ranking
    @staticmethod
    def val(c):
        v = c.get("v")
        return v if v is not None else c["wr"]

    def rank(self, c):
        return (-self.val(c), c["name"], c["cid"])

    def rank_worst(self, c):
        return (self.val(c), c["name"], c["cid"])

    @staticmethod
    def remove_identity(seq, item):
        for i, x in enumerate(seq):
            if x is item:
                del seq[i]
                return
        seq.remove(item)

    @staticmethod
    def payoff_scale(c):
        return 0.5 if c.get("wr_archetype") is not None else 1.0

    @staticmethod
    def is_creature(c):
        return bool((c.get("info") or {}).get("is_creature"))

    # -- resolution
    def resolve(self, picks, ratings_cards, traits=None):
        DS, lf = self.DS, self.lf
        traits = traits or {}
        spells, lands = [], []
        st = DS.ata_stats(list(ratings_cards.values()))
        for p in picks:
            cid = int(p)
            info = lf.lookup_local(cid) or {}
            name = info.get("name")
            if not name:
                continue
            rating = ratings_cards.get(name) or {}
            tr = traits.get(name)
            colors = (info.get("colors") or "").upper()
            mana_cost = info.get("mana_cost", "")
            rl = DS.rarity_letter(rating.get("rarity")) or info.get("rarity") or ""
            pips = lf.pips_or_colors(mana_cost, colors)
            gold = len({next(iter(o)) for o, g in pips if not g and len(o) == 1}) >= 2
            cmc = info.get("cmc", 0)
            prior = DS.text_prior(tr, rl, cmc, gold)
            ata = rating.get("ata")
            has_ata = isinstance(ata, (int, float)) and ata > 0 and st is not None
            if has_ata:
                prior = DS.ata_prior(ata, st)
            gih = rating.get("gih_wr")
            if gih:
                n = rating.get("n_gih")
                if n is None and rating.get("n_games") is not None:
                    n = 0.55 * rating["n_games"]
                wr = DS.blend(gih, n, prior) if n is not None else gih
                src = "wr"
            elif has_ata:
                wr, src = prior, "ata"
            else:
                wr, src = prior, "est"
            rarity = rating.get("rarity") or {"C": "common", "U": "uncommon", "R": "rare", "M": "mythic"}.get(rl)
            rec = {"cid": cid, "name": name, "info": info, "wr": wr, "wr_estimated": src != "wr",
                   "value_src": src, "iwd": rating.get("iwd") or 0, "stars": rating.get("stars"),
                   "rarity": rarity, "colors": colors, "cmc": cmc, "mana_cost": mana_cost, "pips": pips,
                   "traits": tr}
            if info.get("is_land"):
                rec["fix_colors"] = (info.get("colors") or info.get("land_colors") or "").upper()
                rec["tapland"] = bool(info.get("tapland") or info.get("tapcond"))
                lands.append(rec)
            else:
                spells.append(rec)
        spells.sort(key=lambda c: (c["name"], c["cid"]))
        lands.sort(key=lambda c: (c["name"], c["cid"]))
        return spells, lands

    @staticmethod
    def rescored(cards, data):
        if not data:
            return cards
        ac = data.get("cards") or {}
        out = []
        for c in cards:
            a = ac.get(c["name"]) or {}
            awr = a.get("gih_wr")
            an = a.get("n_games") or 0
            if awr is not None and an >= 50:
                out.append({**c, "wr": awr, "wr_estimated": False, "value_src": "wr", "wr_archetype": awr,
                            "wr_aggregate": c["wr"], "n_games_archetype": an})
            else:
                out.append({**c, "wr_archetype": None, "wr_aggregate": c["wr"], "n_games_archetype": an})
        return out

    def contextualize(self, playable):
        proxy = sorted(playable, key=lambda c: (-c["wr"], c["name"], c["cid"]))[:26]
        ctx = self.DS.context(proxy)
        out = []
        for c in playable:
            d, _ = self.DS.adjust(c, ctx, self.payoff_scale(c))
            out.append({**c, "v": c["wr"] + d})
        return out

    # -- curve and filler
    @staticmethod
    def bucket(c):
        return max(1, min(int(c.get("cmc") or 0), 6))

    def curve_of(self, picks):
        h = {k: 0 for k in _CURVE_TARGET}
        for c in picks:
            h[self.bucket(c)] += 1
        return h

    @staticmethod
    def scale_curve(target, total):
        s = sum(target.values()) or 1
        raw = {k: w * total / s for k, w in target.items()}
        fl = {k: int(v) for k, v in raw.items()}
        short = total - sum(fl.values())
        order = sorted(target, key=lambda k: -(raw[k] - fl[k]))
        for i in range(short):
            if i < len(order):
                fl[order[i]] += 1
        return fl

    def build_main(self, playable, profile):
        n = 40 - profile["lands"]
        k = profile["creatures"]
        curve = profile["curve"]
        cre = {b: [] for b in curve}
        non = {b: [] for b in curve}
        for c in playable:
            (cre if self.is_creature(c) else non)[self.bucket(c)].append(c)
        for b in curve:
            cre[b].sort(key=self.rank)
            non[b].sort(key=self.rank)
        cs, ss = self.scale_curve(curve, k), self.scale_curve(curve, n - k)
        picks, notes = [], []
        for b in sorted(curve):
            wc, ws = cs[b], ss[b]
            tc, ts = cre[b][:wc], non[b][:ws]
            picks += tc + ts
            sc, sn = wc - len(tc), ws - len(ts)
            if sc > 0:
                bor = non[b][ws:ws + sc]
                picks += bor
                if len(bor) < sc:
                    notes.append(f"{b}-CMC bucket short by {sc - len(bor)} (no creatures or spells)")
            elif sn > 0:
                picks += cre[b][wc:wc + sn]
        if len(picks) < n:
            ids = {id(c) for c in picks}
            rest = sorted((c for c in playable if id(c) not in ids), key=self.rank)
            picks += rest[:n - len(picks)]
        if len(picks) > n:
            picks.sort(key=self.rank)
            picks = picks[:n]
        count = sum(1 for c in picks if self.is_creature(c))
        if count < _MIN_CREATURES:
            ids = {id(c) for c in picks}
            reserve = sorted((c for b in curve for c in cre[b] if id(c) not in ids), key=self.rank)
            while count < _MIN_CREATURES and reserve:
                nonc = sorted((c for c in picks if not self.is_creature(c)), key=self.rank_worst)
                if not nonc:
                    break
                o, i = nonc[0], reserve.pop(0)
                self.remove_identity(picks, o)
                picks.append(i)
                count += 1
                notes.append(f"swapped {o['name']} ({o['wr']:.2f} WR) for {i['name']} ({i['wr']:.2f} WR) "
                             "to hit creature floor")
        return {"picks": picks, "curve": self.curve_of(picks), "creature_count": count, "notes": notes}

    @staticmethod
    def viable(playable):
        cheap = sum(1 for c in playable if int(c.get("cmc") or 0) <= 2)
        top = sum(1 for c in playable if int(c.get("cmc") or 0) >= 5)
        names = ["normal"]
        if cheap >= 9 and top <= 3:
            names.append("aggro")
        if top >= 6:
            names.append("heavy")
        return names, cheap, top

    # -- mana base
    def mana_base(self, combo, main, splash_colors="", drafted=None, lands_total=17, splash_sources=2):
        drafted = drafted or []
        ss = set(splash_colors)
        main_only = [c for c in combo if c not in ss]
        main_total = lands_total - splash_sources * len(ss)
        pc = {c: 0.0 for c in main_only}
        for p in main:
            pips = p.get("pips")
            if pips is None:
                pips = self.lf.pips_or_colors(p.get("mana_cost", ""), p.get("colors", ""))
            w = 2.0 if int(p.get("cmc") or 0) <= 3 else 1.0
            for opts, _g in pips:
                pay = [c for c in main_only if c in opts]
                for c in pay:
                    pc[c] += w / len(pay)
        tp = sum(pc.values()) or 1
        raw = {c: main_total * pc[c] / tp for c in main_only}
        targets = {c: int(raw[c]) for c in main_only}
        diff = main_total - sum(targets.values())
        fr = sorted(main_only, key=lambda c: -(raw[c] - targets[c]))
        for i in range(diff):
            if i < len(fr):
                targets[fr[i]] += 1
        for s in ss:
            targets[s] = splash_sources
        for land in drafted:
            fix = land.get("fix_colors") or ""
            match = [c for c in "WUBRG" if c in fix and targets.get(c, 0) > 0]
            if not match:
                match = [c for c in "WUBRG" if targets.get(c, 0) > 0]
            if not match:
                break
            best = max(match, key=lambda c: targets[c])
            targets[best] -= 1
        out = dict(Counter(l["name"] for l in drafted))
        for c in combo:
            if targets.get(c, 0) > 0:
                b = _COLOR_TO_BASIC[c]
                out[b] = out.get(b, 0) + targets[c]
        return out

    # -- interaction, score, assembly
    @staticmethod
    def is_interaction(c):
        info = c.get("info") or {}
        if info.get("is_creature"):
            return False
        if info.get("role") in ("removal", "sweeper", "trick"):
            return True
        if int(c.get("cmc") or 0) > 4:
            return False
        return (c.get("iwd") or 0) >= 0.015

    def floor(self, picks, all_cards):
        notes = []
        chosen = {id(c) for c in picks}
        ic = sum(1 for c in picks if self.is_interaction(c))
        if ic >= _INTERACTION_MIN:
            return picks, notes
        spare = sorted((c for c in all_cards if id(c) not in chosen and self.is_interaction(c)), key=self.rank)
        if not spare:
            notes.append(f"only {ic} interaction pieces available (target 3); pool is too creature-heavy")
            return picks, notes
        np_ = list(picks)
        while ic < _INTERACTION_MIN and spare:
            if sum(1 for c in np_ if self.is_creature(c)) <= _MIN_CREATURES:
                break
            cr = sorted((c for c in np_ if self.is_creature(c)), key=self.rank_worst)
            if not cr:
                break
            d, a = cr[0], spare.pop(0)
            self.remove_identity(np_, d)
            np_.append(a)
            ic += 1
            notes.append(f"swapped {d['name']} ({d['wr']:.2f} WR) for {a['name']} (interaction, {a['wr']:.2f} WR, "
                         f"IWD {a['iwd']:+.3f}) to hit interaction floor")
        return np_, notes

    def score(self, picks, curve, cc, profile, pool_size, units):
        if not picks:
            return -1
        ctx = self.DS.context(picks)
        raw = 0.0
        for c in picks:
            d = self.DS.adjust(c, ctx, self.payoff_scale(c))[0]
            raw += max(0.0, c["wr"] + d - 0.45) * self.castability(c, units)
        exp = self.scale_curve(profile["curve"], 40 - profile["lands"])
        dist = sum((curve.get(b, 0) - e) ** 2 for b, e in exp.items())
        cf = max(0.7, 1.0 - dist / 25.0)
        crf = 1.0 if cc >= _MIN_CREATURES else max(0.6, cc / _MIN_CREATURES)
        df = min(1.0, pool_size / 25)
        return raw * cf * crf * df

    def assemble(self, combo, pname, picks, playable, notes, pool_lands, splash, pool_size):
        prof = _PROFILES[pname]
        picks, fnotes = self.floor(picks, playable)
        build_notes = list(notes)
        notes = build_notes + fnotes
        scol = splash["splash_color"] if splash else ""
        full = self.lf._canonicalize_combo(combo + scol)
        dcs = set(full)
        fitting = []
        for land in pool_lands:
            useful = [c for c in (land.get("fix_colors") or "") if c in dcs]
            if not useful or (land.get("tapland") and len(useful) < 2):
                continue
            fitting.append((land, len(useful)))
        fitting.sort(key=lambda t: (t[1], -(t[0].get("wr") or 0), t[0]["name"], t[0]["cid"]))
        used, tap = [], 0
        mt = prof.get("max_taplands")
        for land, _n in fitting:
            if mt is not None and land.get("tapland"):
                if tap >= mt:
                    continue
                tap += 1
            used.append(land)
        used = used[:prof["lands"]]
        lands = self.mana_base(full, picks, scol, used, lands_total=prof["lands"],
                               splash_sources=splash["sources"] if splash else 2)
        units = self.source_units(lands, used)
        curve = self.curve_of(picks)
        cc = sum(1 for c in picks if self.is_creature(c))
        sc = self.score(picks, curve, cc, prof, pool_size, units)
        return {"score": sc, "combo": full, "base_combo": combo, "profile": pname, "picks": picks,
                "playable": playable, "notes": notes, "build_notes": build_notes, "used_lands": used,
                "lands": lands, "source_units": units, "curve": curve, "creature_count": cc, "splash": splash}

    # -- splash
    @staticmethod
    def wr_agg(c):
        a = c.get("wr_aggregate")
        return a if a is not None else c["wr"]

    def qualifies(self, c, p75):
        if (c.get("stars") or 0) >= 4.0:
            return True
        if self.wr_agg(c) < p75:
            return False
        if (c.get("info") or {}).get("role") in ("removal", "sweeper"):
            return True
        return (c.get("rarity") or "").lower() in ("rare", "mythic")

    def splash_candidates(self, combo, main, all_cards, p75):
        ms = set(combo)
        mn = Counter(c["name"] for c in main)
        seen = Counter()
        out = {}
        for c in all_cards:
            seen[c["name"]] += 1
            if seen[c["name"]] <= mn.get(c["name"], 0):
                continue
            pips = c.get("pips") or []
            if self.lf.castable_in(pips, ms):
                continue
            off = [(o, g) for o, g in pips if not g and not (set(o) & ms)]
            if len(off) != 1:
                continue
            if not self.qualifies(c, p75):
                continue
            if self.k_for_splash(c.get("cmc") or 0) is None:
                continue
            for col in "WUBRG":
                if col in off[0][0]:
                    out.setdefault(col, []).append(c)
        return out

    def splash_variant(self, combo, pname, build, cands, color, playable, pool_lands, pool_size):
        cands = sorted(cands, key=lambda c: (-self.wr_agg(c), c["name"], c["cid"]))
        sim = list(build["picks"])
        used, ids, kreq = [], set(), 0
        for cand in cands[:2]:
            drop = [c for c in sim if id(c) not in ids]
            if not drop:
                break
            worst = min(drop, key=lambda c: (self.wr_agg(c), c["name"]))
            if not self.wr_agg(cand) > self.wr_agg(worst):
                break
            k = self.k_for_splash(cand.get("cmc") or 0)
            self.remove_identity(sim, worst)
            cp = dict(cand)
            if "wr_aggregate" not in cp:
                cp["wr_aggregate"] = cand["wr"]
            sim.append(cp)
            used.append(cp)
            ids.add(id(cp))
            kreq = max(kreq, k or 0)
        if not used:
            return None
        sp = {"splash_color": color, "splash_cards": used, "sources": kreq}
        v = self.assemble(combo, pname, sim, playable, list(build["build_notes"] if "build_notes" in build else build["notes"]),
                          pool_lands, sp, pool_size)
        if not any(id(c) in ids for c in v["picks"]):
            return None
        return v

    # -- dedupe, refine
    @staticmethod
    def complete(v):
        return len(v["picks"]) + sum(v["lands"].values()) == 40

    @staticmethod
    def signature(v):
        return (tuple(sorted(Counter(c["name"] for c in v["picks"]).items())), tuple(sorted(v["lands"].items())))

    def dedupe(self, cands):
        held = {}
        for c in cands:
            s = self.signature(c)
            h = held.get(s)
            if h is None:
                held[s] = c
            elif c["score"] - h["score"] > 1e-12 or (abs(c["score"] - h["score"]) <= 1e-12
                                                      and len(c["combo"]) < len(h["combo"])):
                held[s] = c
        return sorted(held.values(), key=lambda c: (-c["score"], len(c["combo"]), c["combo"]))

    def refine(self, cand, pool_lands):
        if cand.get("splash"):
            return cand
        best = cand
        playable = cand["playable"]
        for _ in range(2):
            main = best["picks"]
            ctx = self.DS.context(main)
            dv = {id(c): c["wr"] + self.DS.adjust(c, ctx, self.payoff_scale(c))[0] for c in main}
            outs = sorted(main, key=lambda c: (dv[id(c)], c["name"]))[:6]
            mids = {id(c) for c in main}
            ins = [c for c in sorted(playable, key=self.rank) if id(c) not in mids][:6]
            improved = None
            for o in outs:
                for i in ins:
                    if self.is_creature(o) != self.is_creature(i) and self.val(i) - dv[id(o)] < 0.04:
                        continue
                    tm = list(main)
                    self.remove_identity(tm, o)
                    tm.append(i)
                    tr = self.assemble(best["base_combo"], best["profile"], tm, playable, best["build_notes"],
                                       pool_lands, None, len(playable))
                    if not self.complete(tr):
                        continue
                    ref = improved["score"] if improved else best["score"]
                    if tr["score"] - ref > 1e-9:
                        improved = tr
            if improved is None:
                break
            for k in ("pool_cheap", "pool_top", "had_splash_option"):
                improved[k] = cand.get(k)
            best = improved
        return best

    # -- rows and result
    @staticmethod
    def aggregate(picks):
        cnt, rep = Counter(), {}
        for c in picks:
            cnt[c["name"]] += 1
            rep[c["name"]] = c
        rows = []
        for name, n in cnt.most_common():
            c = rep[name]
            info = c.get("info") or {}
            rows.append({"cid": c["cid"], "name": name, "count": n, "wr": c["wr"],
                         "wr_estimated": bool(c.get("wr_estimated")), "value_src": c.get("value_src") or "wr",
                         "stars": c["stars"], "rarity": c.get("rarity"), "colors": c["colors"],
                         "mana_cost": c["mana_cost"], "cmc": c["cmc"], "is_creature": bool(info.get("is_creature")),
                         "is_land": bool(info.get("is_land"))})

        def key(r):
            if r["is_land"]:
                return (2, -r["count"], r["name"].lower())
            if r["is_creature"]:
                return (0, int(r["cmc"] or 0), -(r["wr"] or 0))
            return (1, -(r["stars"] or 0), -(r["wr"] or 0))
        rows.sort(key=key)
        return rows

    def theme_line(self, combo, set_themes):
        if not set_themes or len(combo) != 2:
            return ""
        themes = set_themes.get(combo) or []
        labels = [self.DS.axis_label(axis) for axis, _s in themes[:2]]
        if not labels:
            return ""
        return f"{combo} theme in this set: {', '.join(labels)}"

    def explain(self, best, runner, cards, pool_lands, set_themes):
        DS = self.DS
        main = best["picks"]
        notes = list(best["notes"])
        sp = best.get("splash")
        info = None
        scards = []
        if sp:
            mids = {id(c) for c in main}
            scards = [c for c in sp["splash_cards"] if id(c) in mids]
            if scards:
                info = {"color": sp["splash_color"], "cards": [{"name": c["name"], "wr": c["wr"]} for c in scards],
                        "sources": sp["sources"]}
        used = best["used_lands"]
        if used:
            n = len(used)
            notes.append(f"{n} drafted land{'s' if n != 1 else ''} in the mana base")
        lands = best["lands"]
        main_list = self.aggregate(main)
        prof = _PROFILES[best["profile"]]
        why = [f"{prof['lands']} lands \u2014 {best['profile']} build ({best['pool_cheap']} playables at 2 CMC or "
               f"less, {best['pool_top']} at 5+)"]
        if info:
            k = sp["sources"]
            t = min(8, max(int(c.get("cmc") or 0) for c in scards) + 1)
            names = ", ".join(c["name"] for c in scards)
            why.append(f"splashing {sp['splash_color']} for {names}: {k} sources "
                       f"(~{self.p_at_least(1, k, 6 + t):.0%} castable by turn {t})")
        elif best.get("had_splash_option"):
            why.append("no splash: the two-color build scored higher")
        else:
            why.append("no splash: no card cleared the impact gate")
        if runner:
            rv, rd = runner
            pct = (1 - rv["score"] / best["score"]) * 100 if best["score"] > 0 else 0
            why.append(f"{best['base_combo']} over {rv['base_combo']}: {rd} different cards, {pct:.0f}% lower score")
        plan = DS.plan_summary(main)
        th = self.theme_line(best["base_combo"], set_themes)
        if th:
            why.append(th)
        for p in plan[:2]:
            why.append(f"synergy: {p['label']} \u2014 {p['sources']:g} sources for {p['payoffs']} "
                       f"payoff{'' if p['payoffs'] == 1 else 's'} ({', '.join(p['names'][:3])})")
        mc, seen, side = Counter(c["name"] for c in main), Counter(), []
        for c in cards:
            seen[c["name"]] += 1
            if seen[c["name"]] <= mc.get(c["name"], 0):
                continue
            side.append(c)
        uids = {id(l) for l in used}
        side += [l for l in pool_lands if id(l) not in uids]
        side_list = self.aggregate(side)
        ic = sum(1 for c in main if self.is_interaction(c))
        cc = sum(1 for c in main if self.is_creature(c))
        ctx = DS.context(main)
        for row in main_list:
            c = next(x for x in main if x["name"] == row["name"])
            _d, nc = DS.adjust(c, ctx, self.payoff_scale(c))
            row["role"] = DS.role_label(c)
            row["synergy"] = DS.synergy_note(nc)
        srcs = Counter(c.get("value_src", "wr") for c in main)
        nm = len(main) or 1
        if srcs["wr"] >= 0.8 * nm:
            assess = "ratings"
        elif srcs["wr"] + srcs["ata"] >= 0.5 * nm:
            assess = "partial"
        else:
            assess = "estimated"
        return {"colors": best["combo"], "main": main_list, "lands": lands, "side": side_list,
                "main_count": sum(r["count"] for r in main_list), "lands_count": sum(lands.values()),
                "side_count": sum(r["count"] for r in side_list), "score": best["score"],
                "curve": self.curve_of(main), "creature_count": cc, "interaction_count": ic,
                "profile": best["profile"], "why": why, "notes": notes,
                "archetype_aware": any(c.get("wr_archetype") is not None for c in main), "splash": info,
                "plan": plan, "assessment": assess}

    # -- the search
    def suggest(self, picks, ratings, archetype_ratings=None, traits=None, set_themes=None):
        rc = (ratings or {}).get("cards") or {}
        cards, pool_lands = self.resolve(picks, rc, traits)
        if len(cards) < 20:
            return None
        archetype_ratings = archetype_ratings or {}
        agg = sorted(self.wr_agg(c) for c in cards)
        p75 = agg[int((len(agg) - 1) * 0.75)]
        cands = []
        for combo in _COLOR_COMBOS:
            cs = set(combo)
            playable = [c for c in cards if self.lf.castable_in(c["pips"], cs)]
            if len(playable) < 18:
                continue
            res = self.contextualize(self.rescored(playable, archetype_ratings.get(combo)))
            names, cheap, top = self.viable(res)
            for pname in names:
                b = self.build_main(res, _PROFILES[pname])
                if not b["picks"]:
                    continue
                base = self.assemble(combo, pname, b["picks"], res, b["notes"], pool_lands, None, len(res))
                variants = [base]
                for col, cl in self.splash_candidates(combo, b["picks"], cards, p75).items():
                    v = self.splash_variant(combo, pname, base, cl, col, res, pool_lands, len(res))
                    if v:
                        variants.append(v)
                for v in variants:
                    if self.complete(v):
                        v["pool_cheap"], v["pool_top"] = cheap, top
                        v["had_splash_option"] = len(variants) > 1
                        cands.append(v)
        if not cands:
            return None
        cands = self.dedupe(cands)
        refined = [self.refine(c, pool_lands) for c in cands[:3]]
        cands = self.dedupe(refined + cands[3:])
        best = cands[0]
        win = Counter(c["name"] for c in best["picks"])
        runner = None
        for c in cands:
            if c["base_combo"] == best["base_combo"]:
                continue
            cnt = Counter(x["name"] for x in c["picks"])
            diff = sum(max(0, n - win.get(k, 0)) for k, n in cnt.items())
            if diff < 4:
                continue
            if runner is None or c["score"] > runner[0]["score"]:
                runner = (c, diff)
        return self.explain(best, runner, cards, pool_lands, set_themes)


def format_deck_text(s):
    if not s:
        return ""
    lines = [f"{r['count']} {r['name']}" for r in sorted(s["main"], key=lambda r: r["name"].lower())]
    lines += [f"{q} {n}" for n, q in s["lands"].items()]
    side = s.get("side") or []
    if side:
        lines += ["", "Sideboard"] + [f"{r['count']} {r['name']}" for r in sorted(side, key=lambda r: r["name"].lower())]
    return "\n".join(lines)
