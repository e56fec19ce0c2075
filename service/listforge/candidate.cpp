// One candidate build: the interaction floor, its drafted lands and mana
// base, and its score.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "listforge.hpp"

using namespace nb::literals;

namespace listforge {

nb::object units_to_list(const std::vector<lfcore::Unit>& u);
nb::dict lands_to_dict(const Lands& l);
Lands lands_from(nb::handle d);
std::vector<lfcore::Unit> units_from(nb::handle seq);

Counters& counters() {
    static thread_local Counters c;
    return c;
}

nb::object Playable::get() {
    if (!list.is_valid()) list = to_list(cards);
    return list;
}

long long Candidate::total_cards() const {
    long long n = (long long)picks.size();
    for (auto& kv : lands) n += kv.second;
    return n;
}

bool is_interaction(const Card* c) {
    if (c->is_creature) return false;
    if (c->role != 0) return true;
    if (c->cmc_int() > 4) return false;
    if (c->e_iwd) c->e_iwd->raise();
    return c->iwd >= 0.015;
}

namespace {

std::string fmtf(const char* f, double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, x);
    return buf;
}

nb::list str_list(const std::vector<std::string>& v) {
    nb::list l;
    for (auto& s : v) l.append(nb::str(s.data(), s.size()));
    return l;
}

std::vector<std::string> strs_of(nb::handle seq) {
    std::vector<std::string> out;
    for (nb::handle h : nb::iter(seq)) {
        auto s = svc::as_utf8(h);
        if (!s) svc::raise(PyExc_TypeError, "notes must be text");
        out.push_back(*s);
    }
    return out;
}

double land_wr(const Card* c) {
    if (c->e_wr) {
        nb::object w = dget(c->dict(), LF_KEY("wr"));
        if (w.is_none() || !svc::truthy(w)) return 0.0;
        c->e_wr->raise();
    }
    return c->wr;
}

}  // namespace

std::pair<std::vector<Card*>, std::vector<std::string>> enforce_interaction_floor(const std::vector<Card*>& picks,
                                                                                  const std::vector<Card*>& all_cards,
                                                                                  bool& same) {
    std::vector<std::string> notes;
    same = false;
    long long int_count = 0;
    for (const Card* c : picks) int_count += is_interaction(c) ? 1 : 0;
    if (int_count >= 3) {
        same = true;
        return {picks, notes};
    }
    PtrSet chosen(picks.begin(), picks.end());
    std::vector<Card*> spare;
    for (Card* c : all_cards)
        if (!chosen.count(c) && is_interaction(c)) spare.push_back(c);
    sort_rank(spare);
    if (spare.empty()) {
        notes.push_back("only " + std::to_string(int_count) +
                        " interaction pieces available (target 3); pool is too creature-heavy");
        same = true;
        return {picks, notes};
    }
    std::vector<Card*> np = picks;
    size_t next = 0;
    while (int_count < 3 && next < spare.size()) {
        long long cc = 0;
        for (const Card* c : np) cc += c->is_creature ? 1 : 0;
        if (cc <= 13) break;
        std::vector<Card*> cre;
        for (Card* c : np)
            if (c->is_creature) cre.push_back(c);
        if (cre.empty()) break;
        sort_rank_worst(cre);
        Card* drop = cre[0];
        Card* add = spare[next++];
        remove_identity(np, drop);
        np.push_back(add);
        ++int_count;
        if (add->e_iwd) add->e_iwd->raise();
        notes.push_back("swapped " + drop->name + " (" + fmtf("%.2f", drop->wr_checked()) + " WR) for " + add->name +
                        " (interaction, " + fmtf("%.2f", add->wr_checked()) + " WR, IWD " + fmtf("%+.3f", add->iwd) +
                        ") to hit interaction floor");
    }
    return {np, notes};
}

const std::vector<std::pair<long long, long long>>& Model::expected_curve(
    const std::vector<std::pair<long long, long long>>& curve, long long total) {
    for (const CurveTarget& t : curve_targets)
        if (t.total == total && t.curve == curve) return t.expected;
    auto expected = scale_curve(curve, total);
    curve_targets.push_back({curve, total, std::move(expected)});
    return curve_targets.back().expected;
}

double score_candidate(Model& md, const std::vector<Card*>& picks, const Curve& curve, long long creature_count,
                       const Profile& profile, long long pool_size, const std::vector<lfcore::Unit>& units,
                       bool& neg1) {
    neg1 = false;
    if (picks.empty()) {
        neg1 = true;
        return -1;
    }
    Ctx ctx;
    md.score_context(ctx, picks);
    ManaBase mb(units);
    double raw = 0.0;
    for (Card* c : picks) {
        double delta = md.delta(c, ctx, c->payoff_scale());
        double q = c->wr_checked() + delta - 0.45;
        double term = q > 0.0 ? q : 0.0;
        raw += term * castability(md, c, mb);
    }
    const auto& expected = md.expected_curve(profile.curve, 40 - profile.lands);
    long long dist = 0;
    for (auto& [b, e] : expected) {
        long long have = (b >= 1 && b <= 6) ? curve[(size_t)b - 1] : 0;
        dist += (have - e) * (have - e);
    }
    double cf = 1.0 - (double)dist / 25.0;
    if (!(cf > 0.7)) cf = 0.7;
    double crf = 1.0;
    if (creature_count < 13) {
        crf = (double)creature_count / 13.0;
        if (!(crf > 0.6)) crf = 0.6;
    }
    double df = (double)pool_size / 25.0;
    if (!(df < 1.0)) df = 1.0;
    return raw * cf * crf * df;
}

std::unique_ptr<Candidate> assemble(Model& md, const std::string& combo, const std::string& profile_name,
                                    const Profile& prof, const std::vector<Card*>& picks_in,
                                    std::shared_ptr<Playable> playable, const std::vector<std::string>& notes_in,
                                    const std::vector<Card*>& pool_lands, std::shared_ptr<Splash> splash,
                                    long long pool_size) {
    ++counters().assemblies;
    auto cand = std::make_unique<Candidate>();
    bool same = false;
    auto [picks, fnotes] = enforce_interaction_floor(picks_in, playable->cards, same);
    cand->build_notes = notes_in;
    cand->notes = notes_in;
    cand->notes.insert(cand->notes.end(), fnotes.begin(), fnotes.end());
    std::string scol = splash ? splash->color : std::string();
    std::string full = canonicalize(combo + scol);
    uint8_t deck_mask = mask_of(full);

    struct Fit {
        Card* c;
        int useful;
    };
    std::vector<Fit> fitting;
    for (Card* land : pool_lands) {
        int useful = __builtin_popcount((unsigned)(land->fix & deck_mask));
        if (useful == 0) continue;
        if (land->tapland && useful < 2) continue;
        fitting.push_back({land, useful});
    }
    for (auto& f : fitting) {
        land_wr(f.c);
        f.c->need_rank();
    }
    stable_sort_small(fitting.begin(), fitting.end(), [](const Fit& a, const Fit& b) {
        if (a.useful != b.useful) return a.useful < b.useful;
        double wa = ord(land_wr(a.c)), wb = ord(land_wr(b.c));
        if (wa != wb) return wa > wb;
        if (a.c->name != b.c->name) return a.c->name < b.c->name;
        return a.c->cid < b.c->cid;
    });
    std::vector<Card*> used;
    long long tap_used = 0;
    for (auto& f : fitting) {
        if (prof.has_max_tap && f.c->tapland) {
            if (tap_used >= prof.max_tap) continue;
            ++tap_used;
        }
        used.push_back(f.c);
    }
    if ((long long)used.size() > prof.lands) used.resize((size_t)std::max(0LL, prof.lands));

    cand->lands = build_mana_base(full, picks, scol, used, prof.lands, splash ? splash->sources : 2);
    cand->units = source_units(cand->lands, used);
    cand->curve = curve_of(picks);
    long long cc = 0;
    for (Card* c : picks) cc += c->is_creature ? 1 : 0;
    cand->creature_count = cc;
    cand->score = score_candidate(md, picks, cand->curve, cc, prof, pool_size, cand->units, cand->score_neg1);
    cand->combo = full;
    cand->base_combo = combo;
    cand->profile = profile_name;
    cand->picks = std::move(picks);
    cand->playable = std::move(playable);
    cand->used_lands = std::move(used);
    cand->splash = std::move(splash);
    return cand;
}

nb::dict splash_dict(Splash& s) {
    if (s.obj.is_valid()) return nb::borrow<nb::dict>(s.obj);
    nb::dict d;
    d["splash_color"] = nb::str(s.color.c_str());
    d["splash_cards"] = to_list(s.cards);
    d["sources"] = s.sources;
    s.obj = d;
    return d;
}

nb::dict candidate_dict(Candidate& c) {
    if (c.src.is_valid()) return nb::borrow<nb::dict>(c.src);
    nb::dict d;
    if (c.score_neg1) d["score"] = -1;
    else d["score"] = c.score;
    d["combo"] = nb::str(c.combo.c_str());
    d["base_combo"] = nb::str(c.base_combo.c_str());
    d["profile"] = nb::str(c.profile.c_str());
    d["picks"] = to_list(c.picks);
    d["playable"] = c.playable->get();
    d["notes"] = str_list(c.notes);
    d["build_notes"] = str_list(c.build_notes);
    d["used_lands"] = to_list(c.used_lands);
    d["lands"] = lands_to_dict(c.lands);
    d["source_units"] = units_to_list(c.units);
    d["curve"] = curve_dict(c.curve);
    d["creature_count"] = c.creature_count;
    if (c.splash) d["splash"] = splash_dict(*c.splash);
    else d["splash"] = nb::none();
    if (c.has_pool_keys) {
        d["pool_cheap"] = c.pool_cheap;
        d["pool_top"] = c.pool_top;
        d["had_splash_option"] = c.had_splash_option;
    }
    c.src = d;
    return d;
}

std::shared_ptr<Splash> parse_splash(Arena& a, nb::handle s) {
    if (!svc::truthy(s)) return nullptr;
    auto sp = std::make_shared<Splash>();
    sp->obj = nb::borrow(s);
    nb::object col = dget(s, LF_KEY("splash_color"), nb::str(""));
    if (!svc::truthy(col)) col = nb::str("");
    auto cs = svc::as_utf8(col);
    if (!cs) svc::raise(PyExc_TypeError, "splash_color must be text");
    sp->color = *cs;
    nb::object src = s["sources"];
    auto v = svc::as_int(src);
    if (!v) svc::raise(PyExc_TypeError, "splash sources must be an integer");
    sp->sources = *v;
    nb::object cards = dget(s, LF_KEY("splash_cards"));
    if (!cards.is_none()) sp->cards = a.list_of(cards);
    return sp;
}

std::unique_ptr<Candidate> parse_candidate(Arena& a, nb::handle d) {
    auto c = std::make_unique<Candidate>();
    c->src = nb::borrow(d);
    nb::object score = d["score"];
    if (PyFloat_Check(score.ptr())) c->score = PyFloat_AS_DOUBLE(score.ptr());
    else if (auto v = svc::as_int(score)) {
        c->score = (double)*v;
        c->score_neg1 = *v == -1;
    } else svc::raise(PyExc_TypeError, "score must be a number");
    auto txt = [&](const char* k, std::string& out) {
        nb::object o = svc::mapping_get(d, k);
        if (o.is_none()) return;
        auto s = svc::as_utf8(o);
        if (!s) svc::raise(PyExc_TypeError, "candidate text fields must be text");
        out = *s;
    };
    txt("combo", c->combo);
    txt("base_combo", c->base_combo);
    txt("profile", c->profile);
    c->picks = a.list_of(d["picks"]);
    nb::object pl = dget(d, LF_KEY("playable"));
    c->playable = std::make_shared<Playable>();
    if (!pl.is_none()) {
        c->playable->cards = a.list_of(pl);
        c->playable->list = pl;
    }
    nb::object notes = dget(d, LF_KEY("notes"));
    if (!notes.is_none()) c->notes = strs_of(notes);
    nb::object bn = dget(d, LF_KEY("build_notes"));
    if (!bn.is_none()) c->build_notes = strs_of(bn);
    else c->build_notes = c->notes;
    nb::object lands = dget(d, LF_KEY("lands"));
    if (!lands.is_none()) c->lands = lands_from(lands);
    nb::object ul = dget(d, LF_KEY("used_lands"));
    if (!ul.is_none()) c->used_lands = a.list_of(ul);
    c->splash = parse_splash(a, dget(d, LF_KEY("splash")));
    if (PyDict_Contains(d.ptr(), nb::str("pool_cheap").ptr()) == 1 ||
        PyDict_Contains(d.ptr(), nb::str("had_splash_option").ptr()) == 1) {
        c->has_pool_keys = true;
        c->pool_cheap = dget(d, LF_KEY("pool_cheap"));
        c->pool_top = dget(d, LF_KEY("pool_top"));
        c->had_splash_option = dget(d, LF_KEY("had_splash_option"));
    }
    return c;
}

Profile profile_named(const std::string& name) {
    nb::object profiles = mod_attr("_PROFILES");
    nb::object p = profiles[nb::str(name.c_str())];
    Profile pr = parse_profile(p, true);
    pr.name = name;
    return pr;
}

void init_candidate(nb::module_& m) {
    m.def(
        "_is_interaction",
        [](nb::handle card) {
            Arena a;
            return is_interaction(a.of(card));
        },
        "card"_a, nb::sig("def _is_interaction(card: dict) -> bool"),
        "Removal, sweepers and tricks, or a cheap non-creature that improves the game when drawn.");
    m.def(
        "_enforce_interaction_floor",
        [](nb::handle picks, nb::handle all_cards) {
            Arena a;
            bool same = false;
            auto [np, notes] = enforce_interaction_floor(a.list_of(picks), a.list_of(all_cards), same);
            nb::object out = same ? nb::borrow(picks) : nb::object(to_list(np));
            return nb::make_tuple(out, str_list(notes));
        },
        "picks"_a, "all_cards"_a,
        nb::sig("def _enforce_interaction_floor(picks: list[dict], all_cards: list[dict]) -> tuple[list[dict], "
                "list[str]]"),
        "Swaps the weakest creatures for the pool's best interaction until three, above the creature floor.");
    m.def(
        "_score_candidate",
        [](nb::handle picks, nb::handle curve, long long creature_count, nb::handle profile, long long pool_size,
           nb::handle units) -> nb::object {
            Arena a;
            std::vector<Card*> p = a.list_of(picks);
            if (p.empty()) return nb::int_(-1);
            Profile pr = parse_profile(profile, false);
            Curve cv{};
            for (int b = 1; b <= 6; ++b) {
                nb::object v = curve.attr("get")(b, 0);
                auto iv = svc::as_int(v);
                if (!iv) svc::raise(PyExc_TypeError, "curve counts must be integers");
                cv[(size_t)b - 1] = *iv;
            }
            Model md = current_model();
            bool neg1 = false;
            std::vector<lfcore::Unit> us = units_from(units);
            double s = score_candidate(md, p, cv, creature_count, pr, pool_size, us, neg1);
            return nb::float_(s);
        },
        "picks"_a, "curve"_a, "creature_count"_a, "profile"_a, "pool_size"_a, "source_units"_a,
        nb::sig("def _score_candidate(picks: list[dict], curve: dict, creature_count: int, profile: dict, "
                "pool_size: int, source_units: list) -> float"),
        "Quality above the floor times castability, shaped by curve, creatures and pool depth.");
    m.def(
        "_assemble",
        [](const std::string& combo, const std::string& profile_name, nb::handle picks, nb::handle playable,
           nb::handle notes, nb::handle pool_lands, nb::handle splash, long long pool_size) {
            Arena a;
            Profile pr = profile_named(profile_name);
            auto pl = std::make_shared<Playable>();
            pl->cards = a.list_of(playable);
            pl->list = nb::borrow(playable);
            Model md = current_model();
            auto c = assemble(md, combo, profile_name, pr, a.list_of(picks), pl, strs_of(notes),
                              a.list_of(pool_lands), parse_splash(a, splash), pool_size);
            return candidate_dict(*c);
        },
        "combo"_a, "profile_name"_a, "picks"_a, "playable"_a, "notes"_a, "pool_lands"_a, "splash"_a.none(),
        "pool_size"_a,
        nb::sig("def _assemble(combo: str, profile_name: str, picks: list[dict], playable: list[dict], "
                "notes: list[str], pool_lands: list[dict], splash: dict | None, pool_size: int) -> dict"),
        "A complete, scored candidate: interaction floor, drafted lands, mana base, score.");
}

}  // namespace listforge
