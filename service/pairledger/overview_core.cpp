#include "overview_core.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "isotime_core.hpp"

namespace pairledger {

namespace {

struct PairKey {
    std::string_view a, b;
    bool operator==(const PairKey& o) const { return a == o.a && b == o.b; }
};
struct PairHash {
    size_t operator()(const PairKey& k) const {
        std::hash<std::string_view> h;
        size_t x = h(k.a);
        return x ^ (h(k.b) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2));
    }
};

std::string_view or_default(std::string_view v, std::string_view d) { return v.empty() ? d : v; }

}  // namespace

void newest_first(const std::vector<OvRow>& rows, std::vector<size_t>& idx) {
    // Rows are mostly stored oldest first: then the order is the reverse,
    // with rows of equal dates kept in stored order.
    bool ascending = true;
    for (size_t i = 1; i < idx.size() && ascending; ++i) ascending = rows[idx[i - 1]].date <= rows[idx[i]].date;
    if (ascending) {
        std::vector<size_t> out;
        out.reserve(idx.size());
        size_t end = idx.size();
        while (end > 0) {
            size_t start = end - 1;
            while (start > 0 && rows[idx[start - 1]].date == rows[idx[end - 1]].date) --start;
            out.insert(out.end(), idx.begin() + (long)start, idx.begin() + (long)end);
            end = start;
        }
        idx.swap(out);
        return;
    }
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return rows[a].date > rows[b].date; });
}

OvResult compute_overview(const OvInput& in) {
    OvResult r;
    const auto& rows = in.rows;
    for (const OvRow& row : rows) (row.limited ? r.limited : r.constructed) += 1;
    std::vector<size_t> mode_rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (in.mode == "limited" && !rows[i].limited) continue;
        if (in.mode == "constructed" && rows[i].limited) continue;
        mode_rows.push_back(i);
    }
    r.total = (long long)mode_rows.size();

    // The daily series (all of the mode's rows, the window does not apply).
    long long dw = in.daily_window;
    int64_t first_day = in.today - (dw - 1);
    std::vector<DayPoint> days;
    if (dw > 0) {
        days.resize((size_t)dw);
        for (long long i = 0; i < dw; ++i) days[(size_t)i].day = first_day + i;
    }
    r.empty = mode_rows.empty();
    if (!r.empty && dw > 0) {
        for (size_t i : mode_rows) {
            const OvRow& row = rows[i];
            if (row.date.empty()) continue;
            auto st = parse_iso(row.date);
            if (!st) continue;
            int64_t day = st->wall_sec >= 0 ? st->wall_sec / 86400 : -((-st->wall_sec + 86399) / 86400);
            if (day < first_day || day > in.today) continue;
            DayPoint& p = days[(size_t)(day - first_day)];
            p.games += 1;
            if (row.result == "win") p.wins += 1;
        }
    }
    r.daily = std::move(days);
    if (r.empty) return r;

    // The window's rows in newest-first order are the sorted mode rows
    // filtered (the sort is stable).
    newest_first(rows, mode_rows);
    std::vector<size_t> window_rows;
    for (size_t i : mode_rows)
        if (!in.cutoff || std::string_view(rows[i].date) >= std::string_view(*in.cutoff)) window_rows.push_back(i);

    // Streak of the mode's rows, newest first.
    for (size_t i : mode_rows) {
        char letter = rows[i].result == "win" ? 'W' : rows[i].result == "loss" ? 'L' : 0;
        if (!letter) continue;
        if (!r.streak) {
            r.streak = letter;
            r.streak_count = 1;
        } else if (letter == r.streak) {
            r.streak_count += 1;
        } else {
            break;
        }
    }

    // Game KPIs and match verdicts over the window.
    struct Match {
        long long w = 0, l = 0;
        std::string_view stamp;
    };
    std::vector<std::string_view> match_order;
    std::unordered_map<std::string_view, Match> matches;
    for (size_t i : window_rows) {
        const OvRow& row = rows[i];
        if (row.result == "win") r.wins += 1;
        else if (row.result == "loss") r.losses += 1;
        if (row.uuid.empty()) continue;
        auto [it, fresh] = matches.try_emplace(row.uuid);
        if (fresh) match_order.push_back(row.uuid);
        Match& m = it->second;
        if (row.result == "win") m.w += 1;
        else if (row.result == "loss") m.l += 1;
        if (row.match_result == "win" || row.match_result == "loss") m.stamp = row.match_result;
    }
    for (std::string_view u : match_order) {
        const Match& m = matches[u];
        std::string_view verdict = !m.stamp.empty() ? m.stamp : m.w > m.l ? "win" : m.l > m.w ? "loss" : "";
        if (verdict == "win") r.match_wins += 1;
        else if (verdict == "loss") r.match_losses += 1;
    }

    // Deck standings.
    std::vector<DeckStanding> decks;
    std::unordered_map<PairKey, size_t, PairHash> deck_at;
    for (size_t i : window_rows) {
        const OvRow& row = rows[i];
        std::string_view arch = or_default(row.arch, "Unknown");
        if (arch == "Unknown") continue;
        PairKey key{arch, row.fmt};
        auto it = deck_at.find(key);
        if (it == deck_at.end()) {
            it = deck_at.emplace(key, decks.size()).first;
            decks.push_back({arch, row.fmt, 0, 0});
        }
        DeckStanding& d = decks[it->second];
        if (row.result == "win") d.wins += 1;
        else if (row.result == "loss") d.losses += 1;
    }
    decks.erase(std::remove_if(decks.begin(), decks.end(), [](const DeckStanding& d) { return d.games() == 0; }),
                decks.end());
    std::stable_sort(decks.begin(), decks.end(), [](const DeckStanding& a, const DeckStanding& b) {
        if (a.games() != b.games()) return a.games() > b.games();
        return a.win_rate() > b.win_rate();
    });
    for (size_t i = 0; i < decks.size(); ++i) {
        if (decks[i].games() < in.min_games) continue;
        if (r.best_deck < 0) {
            r.best_deck = r.worst_deck = (int)i;
            continue;
        }
        const DeckStanding& b = decks[(size_t)r.best_deck];
        if (decks[i].win_rate() > b.win_rate() ||
            (decks[i].win_rate() == b.win_rate() && decks[i].games() > b.games()))
            r.best_deck = (int)i;
        const DeckStanding& w = decks[(size_t)r.worst_deck];
        if (decks[i].win_rate() < w.win_rate() ||
            (decks[i].win_rate() == w.win_rate() && decks[i].games() > w.games()))
            r.worst_deck = (int)i;
    }
    if (r.worst_deck == r.best_deck) r.worst_deck = -1;
    r.decks = std::move(decks);

    // Set standings.
    std::vector<SetStanding> sets;
    std::unordered_map<std::string_view, size_t> set_at;
    for (size_t i : window_rows) {
        const OvRow& row = rows[i];
        if (!row.limited) continue;
        auto it = set_at.find(row.fmt);
        if (it == set_at.end()) {
            it = set_at.emplace(row.fmt, sets.size()).first;
            SetStanding s;
            s.fmt = row.fmt;
            std::string_view f = row.fmt;
            if (f.size() >= 10 && f.substr(0, 9) == "Limited (" && f.back() == ')') s.code = f.substr(9, f.size() - 10);
            sets.push_back(s);
        }
        SetStanding& s = sets[it->second];
        if (row.result == "win") s.wins += 1;
        else if (row.result == "loss") s.losses += 1;
    }
    sets.erase(std::remove_if(sets.begin(), sets.end(), [](const SetStanding& s) { return s.games() == 0; }),
               sets.end());
    std::stable_sort(sets.begin(), sets.end(), [](const SetStanding& a, const SetStanding& b) {
        if (a.games() != b.games()) return a.games() > b.games();
        std::string_view sa = a.code.empty() ? std::string_view("\xe2\x80\x94") : a.code;
        std::string_view sb = b.code.empty() ? std::string_view("\xe2\x80\x94") : b.code;
        return sa < sb;
    });
    r.sets = std::move(sets);

    // Most-faced opponent.
    std::vector<Faced> faced;
    std::unordered_map<PairKey, size_t, PairHash> faced_at;
    for (size_t i : window_rows) {
        const OvRow& row = rows[i];
        std::string_view opp = or_default(row.opp, "Unknown");
        if (opp == "Unknown") continue;
        PairKey key{opp, row.fmt};
        auto it = faced_at.find(key);
        if (it == faced_at.end()) {
            it = faced_at.emplace(key, faced.size()).first;
            faced.push_back({opp, row.fmt, 0});
        }
        faced[it->second].games += 1;
    }
    for (const Faced& f : faced)
        if (!r.faced || f.games > r.faced->games) r.faced = f;

    // Best and worst matchup, from the window's buckets.
    std::vector<TallyRow> trows;
    trows.reserve(window_rows.size());
    for (size_t i : window_rows) {
        const OvRow& row = rows[i];
        TallyRow t;
        t.arch = or_default(row.arch, "Unknown");
        t.fmt = row.fmt;
        t.opp = or_default(row.opp, "Unknown");
        t.date = row.date;
        t.res = row.result == "win" ? Res::Win : row.result == "loss" ? Res::Loss : Res::Other;
        trows.push_back(t);
    }
    std::vector<Bucket> buckets = tally(trows, false);
    std::optional<size_t> best, worst;
    std::vector<Bucket> kept;
    for (const Bucket& b : buckets)
        if (b.arch != "Unknown" && b.opp != "Unknown" && b.games() >= in.min_games) kept.push_back(b);
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!best) {
            best = worst = i;
            continue;
        }
        const Bucket& bb = kept[*best];
        if (kept[i].win_rate() > bb.win_rate() || (kept[i].win_rate() == bb.win_rate() && kept[i].games() > bb.games()))
            best = i;
        const Bucket& ww = kept[*worst];
        if (kept[i].win_rate() < ww.win_rate() || (kept[i].win_rate() == ww.win_rate() && kept[i].games() > ww.games()))
            worst = i;
    }
    if (best) {
        r.best_mu = kept[*best];
        const Bucket& w = kept[*worst];
        if (w.arch != r.best_mu->arch || w.opp != r.best_mu->opp) r.worst_mu = w;
    }
    return r;
}

}  // namespace pairledger
