"""A plain Python reading of the home-page overview (and the window filter
it uses), as a test oracle and the benchmark's baseline. Signature cards
come from a function passed in."""

import copy
from datetime import date, datetime, timedelta, timezone


def cutoff(window, now):
    if window == "year":
        return datetime(now.year, 1, 1, tzinfo=timezone.utc).isoformat()
    days = {"30d": 30, "14d": 14, "7d": 7}.get(window)
    if days is None:
        return None
    return (now - timedelta(days=days)).isoformat()


def filter_by_window(games, window, now):
    c = cutoff(window, now) if isinstance(window, str) else None
    if c is None:
        return list(games)
    return [g for g in games if (g.get("date") or "") >= c]


def is_limited(fmt):
    return isinstance(fmt, str) and fmt.startswith("Limited")


def _text(v, default):
    return v if isinstance(v, str) and v else default


def _day(stamp):
    if not isinstance(stamp, str) or not stamp:
        return None
    try:
        return datetime.fromisoformat(stamp).date()
    except ValueError:
        return None


def aggregate_filtered(games):
    acc = {}
    for g in games:
        key = (_text(g.get("your_archetype"), "Unknown"), _text(g.get("your_format"), ""),
               _text(g.get("opp_archetype"), "Unknown"))
        a = acc.setdefault(key, {"wins": 0, "losses": 0, "last": ""})
        r = g.get("result")
        if r == "win":
            a["wins"] += 1
        elif r == "loss":
            a["losses"] += 1
        d = _text(g.get("date"), "")
        if d > a["last"]:
            a["last"] = d
    out = []
    for (arch, fmt, opp), a in acc.items():
        n = a["wins"] + a["losses"]
        if n:
            out.append({"your_archetype": arch, "your_format": fmt, "opp_archetype": opp, "wins": a["wins"],
                        "losses": a["losses"], "games": n, "win_rate": a["wins"] / n, "last_played": a["last"]})
    out.sort(key=lambda b: (-b["games"], -b["win_rate"]))
    return out


def overview(rows, now, sig, window="all", mode="all", daily_window=30, recent_limit=8, min_games_for_best=5):
    games = copy.deepcopy(rows)
    mode = (mode or "all").lower()
    n_lim = sum(1 for g in games if is_limited(g.get("your_format")))
    mode_rows = [g for g in games if mode not in ("limited", "constructed")
                 or is_limited(g.get("your_format")) == (mode == "limited")]
    win_rows = filter_by_window(mode_rows, window, now)
    out = {"window": window, "mode": mode, "mode_games": {"constructed": len(games) - n_lim, "limited": n_lim},
           "total_games": len(mode_rows), "window_games": 0, "window_wins": 0, "window_losses": 0,
           "game_win_rate": None, "match_wins": 0, "match_losses": 0, "match_win_rate": None, "month_games": 0,
           "month_wins": 0, "month_losses": 0, "month_win_rate": None, "current_streak": {"kind": "", "count": 0},
           "daily_series": [], "top_decks": [], "best_deck": None, "worst_deck": None, "by_set": [],
           "most_faced_opp": None, "best_matchup": None, "worst_matchup": None, "recent_matches": []}
    today = now.date()
    first = today - timedelta(days=daily_window - 1)
    counts = {}
    if mode_rows:
        for g in mode_rows:
            d = _day(g.get("date"))
            if d is None or d < first:
                continue
            c = counts.setdefault(d, [0, 0])
            c[0] += 1
            c[1] += g.get("result") == "win"
    series = []
    for i in range(max(daily_window, 0)):
        d = first + timedelta(days=i)
        n, w = counts.get(d, (0, 0))
        series.append({"date": d.isoformat(), "games": n, "wins": w, "win_rate": (w / n) if n else None})
    out["daily_series"] = series
    if not mode_rows:
        return out
    key = lambda g: g.get("date") or ""  # noqa: E731
    win_rows.sort(key=key, reverse=True)
    mode_rows.sort(key=key, reverse=True)
    out["recent_matches"] = win_rows[:recent_limit]
    kind, count = "", 0
    for g in mode_rows:
        letter = {"win": "W", "loss": "L"}.get(g.get("result"))
        if not letter:
            continue
        if not kind:
            kind, count = letter, 1
        elif letter == kind:
            count += 1
        else:
            break
    out["current_streak"] = {"kind": kind, "count": count}
    w = sum(1 for g in win_rows if g.get("result") == "win")
    l = sum(1 for g in win_rows if g.get("result") == "loss")  # noqa: E741
    rate = (w / (w + l)) if w + l else None
    out.update(window_games=w + l, window_wins=w, window_losses=l, game_win_rate=rate, month_games=w + l,
               month_wins=w, month_losses=l, month_win_rate=rate)
    matches = {}
    for g in win_rows:
        u = g.get("match_uuid")
        if not u:
            continue
        m = matches.setdefault(u, [0, 0, ""])
        if g.get("result") == "win":
            m[0] += 1
        elif g.get("result") == "loss":
            m[1] += 1
        if g.get("match_result") in ("win", "loss"):
            m[2] = g["match_result"]
    mw = ml = 0
    for a, b, stamp in matches.values():
        v = stamp or ("win" if a > b else "loss" if b > a else "")
        mw += v == "win"
        ml += v == "loss"
    out.update(match_wins=mw, match_losses=ml, match_win_rate=(mw / (mw + ml)) if mw + ml else None)

    decks = {}
    for g in win_rows:
        arch = _text(g.get("your_archetype"), "Unknown")
        if arch == "Unknown":
            continue
        d = decks.setdefault((arch, _text(g.get("your_format"), "")), [0, 0])
        d[0] += g.get("result") == "win"
        d[1] += g.get("result") == "loss"
    standings = [{"archetype": a, "format": f, "games": w + l, "wins": w, "losses": l, "win_rate": w / (w + l),
                  "signature_card": sig(a, f)} for (a, f), (w, l) in decks.items() if w + l]
    standings.sort(key=lambda s: (-s["games"], -s["win_rate"]))
    out["top_decks"] = standings[:6]
    elig = [s for s in standings if s["games"] >= min_games_for_best]
    if elig:
        best = max(elig, key=lambda s: (s["win_rate"], s["games"]))
        worst = min(elig, key=lambda s: (s["win_rate"], -s["games"]))
        out["best_deck"] = best
        out["worst_deck"] = None if worst is best else worst
    sets = {}
    for g in win_rows:
        f = _text(g.get("your_format"), "")
        if not is_limited(f):
            continue
        s = sets.setdefault(f, [0, 0])
        s[0] += g.get("result") == "win"
        s[1] += g.get("result") == "loss"
    by_set = []
    for f, (w, l) in sets.items():
        if not w + l:
            continue
        code = f[len("Limited ("):-1] if f.startswith("Limited (") and f.endswith(")") else ""
        by_set.append({"format": f, "set": code or "—", "games": w + l, "wins": w, "losses": l,
                       "win_rate": w / (w + l)})
    by_set.sort(key=lambda s: (-s["games"], s["set"]))
    out["by_set"] = by_set
    faced = {}
    for g in win_rows:
        opp = _text(g.get("opp_archetype"), "Unknown")
        if opp == "Unknown":
            continue
        k = (opp, _text(g.get("your_format"), ""))
        faced[k] = faced.get(k, 0) + 1
    if faced:
        (opp, f), n = max(faced.items(), key=lambda kv: kv[1])
        out["most_faced_opp"] = {"opp_archetype": opp, "format": f, "games": n, "signature_card": sig(opp, f)}
    kept = [b for b in aggregate_filtered(win_rows) if b["your_archetype"] != "Unknown"
            and b["opp_archetype"] != "Unknown" and b["games"] >= min_games_for_best]
    if kept:
        best = max(kept, key=lambda b: (b["win_rate"], b["games"]))
        worst = min(kept, key=lambda b: (b["win_rate"], -b["games"]))

        def hl(b):
            return {"your_archetype": b["your_archetype"], "opp_archetype": b["opp_archetype"],
                    "format": b["your_format"], "wins": b["wins"], "losses": b["losses"], "win_rate": b["win_rate"],
                    "opp_signature_card": sig(b["opp_archetype"], b["your_format"])}

        out["best_matchup"] = hl(best)
        if (worst["your_archetype"], worst["opp_archetype"]) != (best["your_archetype"], best["opp_archetype"]):
            out["worst_matchup"] = hl(worst)
    return out
