// The opponent census counted from observed casts, and its reduction (with
// an identified deck's tags) to the archetype bucket.
#include <algorithm>

#include "gamecoach.hpp"

namespace gamecoach {

namespace {

// Colour letters in the order each was first counted, with their counts.
struct Tally {
    // A plain vector searched from the front is enough for a few colour letters, and unlike a map
    // it remembers which one was counted first.
    std::vector<std::pair<char, long long>> v;
    void add(char c, long long n) {
        for (auto& [l, k] : v)
            if (l == c) {
                k += n;
                return;
            }
        v.emplace_back(c, n);
    }
    // The letters ordered by count, highest first; ties keep first-counted order.
    std::vector<char> ranked() const {
        // Sorts a copy, because `v` itself must keep first-counted order for `color_counts`. With
        // W 1, U 3 and B 1 the result is U, W, B.
        auto w = v;
        std::stable_sort(w.begin(), w.end(), [](auto& a, auto& b) { return a.second > b.second; });
        std::vector<char> out;
        for (auto& [l, k] : w) out.push_back(l);
        return out;
    }
};

// Without a newline, find returns npos and substr then yields the whole text.
std::string first_line(const std::string& t) { return t.substr(0, t.find('\n')); }

}  // namespace

// Works through the casts once. A card cast twice adds twice to the type, colour and cost figures,
// but only once to `cards_observed` and `bombs`, which go by name.
nb::object census_opponent(nb::handle opp_cards, nb::handle ratings_cards, nb::handle meta, RoleMemo* memo) {
    const double bomb_wr = to_float(mod_attr("BOMB_GIH_WR"));
    long long unknown = 0, creatures = 0, noncreatures = 0, typed = 0, fliers = 0, artifacts = 0, equipment = 0,
              enchantments = 0, planeswalkers = 0, removal_seen = 0;
    long long cmc_sum = 0, cmc_n = 0;
    Tally tally;
    std::vector<std::string> seen, bombs;
    nb::object free_fn = mod_attr("is_free_effective_cost");

    for (nb::handle cast : opp_cards) {
        Resolved r = resolve(cast);
        // A card with no name, or with a name that starts with '#', is counted as unknown and left
        // out of every other figure.
        if (r.name.empty() || r.name[0] == '#') {
            ++unknown;
            continue;
        }
        // Lands are dropped before anything is counted, so an opponent who has shown only lands
        // has `cards_observed` 0, which archetype_from_census answers with "unknown".
        if (r.is_land) continue;
        if (std::find(seen.begin(), seen.end(), r.name) == seen.end()) seen.push_back(r.name);
        bool free = svc::truthy(free_fn(get(cast, "method")));
        // A free cast adds at most 1 to the sum: a card with mana value 7 adds 1, and one with 0
        // adds 0. This keeps cards cast for free from making a fast deck look slow.
        cmc_sum = add_int(cmc_sum, free ? std::min<long long>(r.cmc, 1) : r.cmc);
        ++cmc_n;
        if (r.is_creature) ++creatures;
        else ++noncreatures;
        for (char c : colours(r, meta))
            if (colour_bit(c)) tally.add(c, 1);
        Entry e = read_entry(meta, lower(r.name));
        const std::string& tl = e.type_line;
        // Counts the casts whose type line is known. The share of these becomes `type_coverage`,
        // by which matchup_evidence tells "no artifacts" from "types not loaded".
        if (!tl.empty()) ++typed;
        if (contains(tl, "planeswalker")) ++planeswalkers;
        if (contains(tl, "artifact")) ++artifacts;
        if (contains(tl, "equipment")) ++equipment;
        if (contains(tl, "enchantment")) ++enchantments;
        // Only the first line of the text is searched, so a creature that mentions flying further
        // down isn't taken for a flier.
        if (r.is_creature && (e.has_kw("flying") || contains(first_line(e.text), "flying"))) ++fliers;
        if (roles_of_entry(e, memo) & R_REMOVAL_CREATURE) ++removal_seen;
        nb::object rating = get(ratings_cards, make_str(r.name));
        if (svc::truthy(rating)) {
            nb::object gih = get(rating, "gih_wr");
            // A missing or zero win rate never makes a bomb, whatever the threshold is set to.
            if (svc::truthy(gih) && to_float(gih) >= bomb_wr &&
                std::find(bombs.begin(), bombs.end(), r.name) == bombs.end())
                bombs.push_back(r.name);
        }
    }

    const long long total = creatures + noncreatures;
    nb::dict c;
    c["cards_observed"] = nb::int_((long long)seen.size());
    c["unknown_skipped"] = nb::int_(unknown);
    // The share is taken over nonland casts with a name: 2 typed out of 3 gives 0.67. With no such
    // casts it is 0.0, which avoids a division by zero.
    c["type_coverage"] = flt(total ? round_to((double)typed / (double)total, 2) : 0.0);
    c["creatures"] = nb::int_(creatures);
    c["fliers"] = nb::int_(fliers);
    c["artifacts"] = nb::int_(artifacts);
    c["equipment"] = nb::int_(equipment);
    c["enchantments"] = nb::int_(enchantments);
    c["planeswalkers"] = nb::int_(planeswalkers);
    c["removal_seen"] = nb::int_(removal_seen);
    nb::list b;
    // Keeps the first four bombs in the order they were cast, not the four with the highest win
    // rates.
    for (size_t i = 0; i < bombs.size() && i < 4; ++i) b.append(make_str(bombs[i]));
    c["bombs"] = b;
    c["avg_cmc"] = cmc_n ? flt(round_to((double)cmc_sum / (double)cmc_n, 2)) : nb::object(nb::int_(0));
    c["creature_ratio"] = total ? flt(round_to((double)creatures / (double)total, 2)) : nb::object(nb::int_(0));
    std::string top;
    for (char l : tally.ranked()) {
        if (top.size() == 2) break;
        top.push_back(l);
    }
    c["top_colors"] = make_str(top);
    nb::dict counts;
    for (auto& [l, k] : tally.v) counts[make_str(std::string(1, l))] = nb::int_(k);
    c["color_counts"] = counts;
    return c;
}

// The tags' own order doesn't matter, as aggro wins over combo and combo over control: "control"
// with "fast_combo" gives "combo", and adding "must_race" gives "aggro". Tags that match none of
// these give "midrange".
std::string bucket_from_tags(nb::handle tags) {
    bool aggro = false, combo = false, control = false;
    if (!tags.is_none()) {
        for (nb::handle t : tags) {
            auto s = svc::as_utf8(t);
            if (!s) {
                if (PyObject_Hash(t.ptr()) == -1) throw nb::python_error();  // set(tags) would raise
                continue;
            }
            aggro = aggro || *s == "aggro" || *s == "must_race";
            combo = combo || *s == "combo" || *s == "fast_combo" || *s == "slow_combo";
            control = control || *s == "control";
        }
    }
    return aggro ? "aggro" : combo ? "combo" : control ? "control" : "midrange";
}

nb::object archetype_from_census(nb::handle census, nb::handle tags) {
    if (svc::compare(item(census, "cards_observed"), nb::int_(0), Py_EQ)) return nb::str("unknown");
    if (!tags.is_none() && svc::truthy(tags)) return make_str(bucket_from_tags(tags));
    // The census has already rounded both figures to two places, so an average of 74/41, about
    // 1.805, arrives as 1.8 and still passes.
    if (svc::compare(item(census, "avg_cmc"), mod_attr("AGGRO_AVG_CMC"), Py_LE) &&
        svc::compare(item(census, "creature_ratio"), mod_attr("AGGRO_CREATURE_RATIO"), Py_GE))
        return nb::str("aggro");
    return nb::str("unread");
}

void init_census(nb::module_& m) {
    m.attr("BOMB_GIH_WR") = 0.58;
    m.attr("AGGRO_AVG_CMC") = 1.8;
    m.attr("AGGRO_CREATURE_RATIO") = 0.6;
    m.def(
        "_census_opponent",
        [](nb::handle opp_cards, nb::handle ratings_cards, nb::handle meta) {
            // The memo lives for this one call, so roles worked out from one `meta` can't leak
            // into a call made with another.
            RoleMemo memo;
            return census_opponent(opp_cards, ratings_cards, meta, &memo);
        },
        nb::arg("opp_cards"), nb::arg("ratings_cards"), nb::arg("meta"),
        nb::sig("def _census_opponent(opp_cards: list[dict], ratings_cards: dict, meta: dict) -> dict"));
    m.def("_bucket_from_tags", [](nb::handle tags) { return bucket_from_tags(tags); }, nb::arg("tags").none(),
          nb::sig("def _bucket_from_tags(tags: list[str] | set[str] | tuple[str, ...] | None) -> str"));
    m.def(
        "_archetype_from_census", [](nb::handle census, nb::handle tags) { return archetype_from_census(census, tags); },
        nb::arg("census"), nb::arg("tags").none() = nb::none(),
        nb::sig("def _archetype_from_census(census: dict, tags: list[str] | None = None) -> str"));
}

}  // namespace gamecoach
