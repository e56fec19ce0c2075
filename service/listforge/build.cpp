// The mana-value curve, largest-remainder scaling, the main-deck slot filler
// and the build profiles a pool can feed.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "listforge.hpp"

using namespace nb::literals;

namespace listforge {

int bucket_of(const Card* c) {
    long long b = c->cmc_int();
    if (b > 6) b = 6;
    if (b < 1) b = 1;
    return (int)b;
}

Curve curve_of(const std::vector<Card*>& picks) {
    Curve c{};
    for (const Card* x : picks) ++c[(size_t)bucket_of(x) - 1];
    return c;
}

nb::dict curve_dict(const Curve& c) {
    nb::dict d;
    for (int b = 1; b <= 6; ++b) d[nb::int_(b)] = c[(size_t)b - 1];
    return d;
}

std::vector<std::pair<long long, long long>> scale_curve(const std::vector<std::pair<long long, long long>>& target,
                                                         long long total) {
    __int128 s = 0;
    for (auto& kv : target) s += kv.second;
    if (s == 0) s = 1;
    size_t n = target.size();
    std::vector<double> raw(n);
    std::vector<long long> fl(n);
    __int128 sum = 0;
    for (size_t i = 0; i < n; ++i) {
        // Exact for every realistic weight; a product beyond 2**53 rounds
        // once more than the interpreter's integer division would.
        raw[i] = (double)((__int128)target[i].second * total) / (double)s;
        if (!(std::fabs(raw[i]) < 9.2e18)) svc::raise(PyExc_OverflowError, "curve weights out of range");
        fl[i] = (long long)std::trunc(raw[i]);
        sum += fl[i];
    }
    __int128 shortw = (__int128)total - sum;
    long long shortv = shortw > (__int128)n ? (long long)n : (long long)shortw;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return ord(raw[a] - (double)fl[a]) > ord(raw[b] - (double)fl[b]);
    });
    for (long long i = 0; i < shortv && (size_t)i < n; ++i) fl[order[(size_t)i]] += 1;
    std::vector<std::pair<long long, long long>> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = {target[i].first, fl[i]};
    return out;
}

namespace {

std::string fmt2(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

[[noreturn]] void missing_bucket(int b) {
    PyErr_SetObject(PyExc_KeyError, nb::int_(b).ptr());
    throw nb::python_error();
}

}  // namespace

MainBuild build_main_smart(const std::vector<Card*>& playable, const Profile& p) {
    MainBuild out;
    long long n = 40 - p.lands;
    long long k = p.creatures;
    // Buckets in the curve's order; the fill walks them ascending.
    size_t nb_ = p.curve.size();
    std::vector<std::vector<Card*>> cre(nb_), non(nb_);
    auto index_of = [&](int b) -> size_t {
        for (size_t i = 0; i < nb_; ++i)
            if (p.curve[i].first == b) return i;
        missing_bucket(b);
    };
    std::vector<size_t> where(playable.size());
    std::vector<size_t> n_cre(nb_, 0), n_non(nb_, 0);
    for (size_t j = 0; j < playable.size(); ++j) {
        size_t i = where[j] = index_of(bucket_of(playable[j]));
        ++(playable[j]->is_creature ? n_cre : n_non)[i];
    }
    for (size_t i = 0; i < nb_; ++i) {
        cre[i].reserve(n_cre[i]);
        non[i].reserve(n_non[i]);
    }
    for (size_t j = 0; j < playable.size(); ++j)
        (playable[j]->is_creature ? cre[where[j]] : non[where[j]]).push_back(playable[j]);
    for (size_t i = 0; i < nb_; ++i) {
        sort_rank(cre[i]);
        sort_rank(non[i]);
    }
    auto c_slots = scale_curve(p.curve, k);
    auto s_slots = scale_curve(p.curve, n - k);
    std::vector<size_t> asc(nb_);
    for (size_t i = 0; i < nb_; ++i) asc[i] = i;
    std::stable_sort(asc.begin(), asc.end(), [&](size_t a, size_t b) { return p.curve[a].first < p.curve[b].first; });

    std::vector<Card*>& picks = out.picks;
    for (size_t i : asc) {
        long long wantC = c_slots[i].second, wantS = s_slots[i].second;
        auto& cl = cre[i];
        auto& sl = non[i];
        long long tc = std::max(0LL, std::min(wantC, (long long)cl.size()));
        long long ts = std::max(0LL, std::min(wantS, (long long)sl.size()));
        for (long long j = 0; j < tc; ++j) picks.push_back(cl[(size_t)j]);
        for (long long j = 0; j < ts; ++j) picks.push_back(sl[(size_t)j]);
        long long shortC = wantC - tc, shortS = wantS - ts;
        if (shortC > 0) {
            long long borrowed = 0;
            for (long long j = wantS; j < wantS + shortC && j < (long long)sl.size(); ++j) {
                if (j < 0) continue;
                picks.push_back(sl[(size_t)j]);
                ++borrowed;
            }
            if (borrowed < shortC)
                out.notes.push_back(std::to_string(p.curve[i].first) + "-CMC bucket short by " +
                                    std::to_string(shortC - borrowed) + " (no creatures or spells)");
        } else if (shortS > 0) {
            for (long long j = wantC; j < wantC + shortS && j < (long long)cl.size(); ++j) {
                if (j < 0) continue;
                picks.push_back(cl[(size_t)j]);
            }
        }
    }
    if ((long long)picks.size() < n) {
        PtrSet in(picks.begin(), picks.end());
        std::vector<Card*> rest;
        for (Card* c : playable)
            if (!in.count(c)) rest.push_back(c);
        sort_rank(rest);
        long long need = n - (long long)picks.size();
        for (long long j = 0; j < need && j < (long long)rest.size(); ++j) picks.push_back(rest[(size_t)j]);
    }
    if ((long long)picks.size() > n) {
        sort_rank(picks);
        picks.resize((size_t)std::max(0LL, n));
    }
    long long count = 0;
    for (Card* c : picks) count += c->is_creature ? 1 : 0;
    if (count < 13) {
        PtrSet in(picks.begin(), picks.end());
        std::vector<Card*> reserve;
        for (size_t i = 0; i < nb_; ++i)
            for (Card* c : cre[i])
                if (!in.count(c)) reserve.push_back(c);
        sort_rank(reserve);
        size_t next = 0;
        while (count < 13 && next < reserve.size()) {
            std::vector<Card*> nonc;
            for (Card* c : picks)
                if (!c->is_creature) nonc.push_back(c);
            if (nonc.empty()) break;
            sort_rank_worst(nonc);
            Card* outc = nonc[0];
            Card* inc = reserve[next++];
            remove_identity(picks, outc);
            picks.push_back(inc);
            ++count;
            out.notes.push_back("swapped " + outc->name + " (" + fmt2(outc->wr_checked()) + " WR) for " + inc->name +
                                " (" + fmt2(inc->wr_checked()) + " WR) to hit creature floor");
        }
    }
    out.creature_count = count;
    out.curve = curve_of(picks);
    return out;
}

Viable viable_profiles(const std::vector<Card*>& playable) {
    Viable v;
    for (const Card* c : playable) {
        long long m = c->cmc_int();
        if (m <= 2) ++v.cheap;
        if (m >= 5) ++v.top;
    }
    v.names.push_back("normal");
    if (v.cheap >= 9 && v.top <= 3) v.names.push_back("aggro");
    if (v.top >= 6) v.names.push_back("heavy");
    return v;
}

namespace {

nb::list str_list(const std::vector<std::string>& v) {
    nb::list l;
    for (auto& s : v) l.append(nb::str(s.data(), s.size()));
    return l;
}

}  // namespace

void init_build(nb::module_& m) {
    m.def(
        "_build_main_smart",
        [](nb::handle playable, nb::handle profile) {
            Arena a;
            std::vector<Card*> pl = a.list_of(playable);
            Profile p = parse_profile(profile, false);
            MainBuild b = build_main_smart(pl, p);
            nb::dict d;
            d["picks"] = to_list(b.picks);
            d["curve"] = curve_dict(b.curve);
            d["creature_count"] = b.creature_count;
            d["notes"] = str_list(b.notes);
            return d;
        },
        "playable"_a, "profile"_a, nb::sig("def _build_main_smart(playable: list[dict], profile: dict) -> dict"),
        "The main deck's spells for one build profile, along its curve and creature target.");
    m.def(
        "_curve_of",
        [](nb::handle picks) {
            Arena a;
            return curve_dict(curve_of(a.list_of(picks)));
        },
        "picks"_a, nb::sig("def _curve_of(picks: list[dict]) -> dict"), "Cards per mana-value bucket 1 to 6.");
    m.def(
        "_scale_curve",
        [](nb::handle target, long long total) {
            std::vector<std::pair<long long, long long>> t;
            std::vector<nb::object> keys;
            nb::object items = nb::steal(PySequence_List(nb::object(target.attr("items")()).ptr()));
            svc::check(items.is_valid());
            for (nb::handle kv : nb::list(items)) {
                auto [key, weight] = unpack_pair(kv);
                auto w = svc::as_int(weight);
                if (!w) svc::raise(PyExc_TypeError, "curve weights must be integers");
                keys.push_back(key);
                t.emplace_back((long long)keys.size() - 1, *w);
            }
            auto r = scale_curve(t, total);
            nb::dict d;
            for (auto& [i, v] : r) d[keys[(size_t)i]] = v;
            return d;
        },
        "target"_a, "total"_a, nb::sig("def _scale_curve(target: dict, total: int) -> dict"),
        "The weights of `target` scaled to `total` by largest remainders.");
    m.def(
        "_viable_profiles",
        [](nb::handle playable) {
            Arena a;
            Viable v = viable_profiles(a.list_of(playable));
            return nb::make_tuple(str_list(v.names), v.cheap, v.top);
        },
        "playable"_a, nb::sig("def _viable_profiles(playable: list[dict]) -> tuple[list[str], int, int]"),
        "The build profiles a pool can feed, and its cheap and top-end counts.");
}

}  // namespace listforge
