// suggest_sideboard: the between-games advice. The flow reads the request's
// rules text once, counts or takes the census, buckets the opponent, makes
// the role call, then reoptimises main deck and sideboard as one pool: the
// difference between the best selection and the current main deck gives
// the swaps, close calls and dead cards.
#include <algorithm>
#include <map>
#include <optional>

#include "gamecoach.hpp"

namespace gamecoach {

namespace {

long long const_int(const char* name) { return to_int(mod_attr(name)); }

// swapguide's wish test, through its C entry point while the binding is
// still its own function.
bool wishable(nb::handle card, nb::handle kinds, nb::handle meta) {
    nb::object fn = mod_attr("wishable");
    if (g_swapguide && fn.ptr() == g_swapguide->py_wishable) {
        int r = g_swapguide->wishable(card.ptr(), kinds.ptr(), meta.ptr());
        if (r < 0) throw nb::python_error();
        return r == 1;
    }
    return svc::truthy(fn(card, kinds, meta));
}

bool count_positive(nb::handle row) {
    nb::object c = get(row, "count");
    if (!svc::truthy(c)) return false;
    return svc::compare(c, nb::int_(0), Py_GT);
}

// Every copy of a row becomes one unit of the pool: a request holds at most
// this many, so an absurd count fails at once instead of exhausting memory.
constexpr long long kMaxCopies = 10000;

// The row's copies, added to `total`, the copies of the request so far.
long long count_of(nb::handle row, long long& total) {
    nb::object c = get(row, "count");
    long long n = svc::truthy(c) ? to_int(c) : 0;
    if (n < -kMaxCopies || n > kMaxCopies - total)
        svc::raise(PyExc_ValueError, "the deck rows hold more copies than a request may (10000)");
    if (n > 0) total += n;
    return n;
}

nb::object short_answer(nb::object summary, const std::string& note) {
    nb::dict d;
    d["opponent_archetype"] = nb::str("unknown");
    d["opponent_summary"] = summary;
    d["plan"] = nb::none();
    d["expect"] = nb::list();
    d["swaps"] = nb::list();
    d["close_calls"] = nb::list();
    d["dead_cards"] = nb::list();
    nb::list notes_;
    notes_.append(make_str(note));
    d["notes"] = notes_;
    return d;
}

// The rows of `rows` whose rules text, as swapguide's wish_kinds finds it
// (the entry under the stripped name, else under it lower-cased), may
// hold a wish: every wish it reads says "... you own from outside the
// game". A row left out adds no kind; a row of any unusual shape stays, so
// wish_kinds meets it as before. Its pattern is slow on long texts, and
// few decks hold a wish.
// Whether ASCII `text`, lower-cased, holds `needle` (lower-case ASCII).
bool contains_ascii_folded(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    if (text.size() < needle.size()) return false;
    const char first = needle[0];
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        if (c != first) continue;
        size_t k = 1;
        for (; k < needle.size(); ++k) {
            char d = text[i + k];
            if (d >= 'A' && d <= 'Z') d = (char)(d + 32);
            if (d != needle[k]) break;
        }
        if (k == needle.size()) return true;
    }
    return false;
}

nb::object wish_rows(nb::handle rows, nb::handle meta) {
    if (!PyList_CheckExact(rows.ptr()) || !PyDict_CheckExact(meta.ptr())) return nb::borrow(rows);
    nb::list out;
    for (nb::handle row : rows) {
        bool keep = true;
        if (PyDict_CheckExact(row.ptr())) {
            // Read as wish_kinds reads them (a failing lookup raises there too).
            nb::object name = svc::mapping_get(row, nb::handle(key_str("name")));
            if (!svc::truthy(name)) name = nb::str("");
            // Only text that is its str's own UTF-8 (no lone surrogates) is
            // read here; anything else stays for wish_kinds.
            auto own_utf8 = [](nb::handle s) -> std::optional<std::string_view> {
                Py_ssize_t n = 0;
                const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
                if (!p) {
                    PyErr_Clear();
                    return std::nullopt;
                }
                return std::string_view(p, (size_t)n);
            };
            if (PyUnicode_CheckExact(name.ptr())) {
                auto utf8 = own_utf8(name);
                if (utf8) {
                    std::string_view bare = svc::py_strip(*utf8);
                    nb::object key = bare.size() == utf8->size() ? name : nb::object(make_str(bare));
                    nb::object e = get(meta, key);
                    if (!svc::truthy(e)) e = get(meta, make_str(lower(bare)));
                    if (!svc::truthy(e)) {
                        keep = false;
                    } else if (PyDict_CheckExact(e.ptr())) {
                        nb::object text = svc::mapping_get(e, nb::handle(key_str("text")));
                        if (!svc::truthy(text)) keep = false;
                        else if (PyUnicode_CheckExact(text.ptr())) {
                            if (PyUnicode_IS_ASCII(text.ptr())) {
                                // ASCII lowers byte by byte: search it folded, uncopied.
                                keep = contains_ascii_folded(
                                    std::string_view((const char*)PyUnicode_DATA(text.ptr()),
                                                     (size_t)PyUnicode_GET_LENGTH(text.ptr())),
                                    "outside the game");
                            } else {
                                auto t = own_utf8(text);
                                keep = !t || contains(lower(*t), "outside the game");
                            }
                        }
                    }
                }
            }
        }
        if (keep) out.append(row);
    }
    return out;
}

struct Unit {
    std::string name;
    double score;
    const Evidence* ev;
    nb::handle row;
    int origin;  // 0 main, 1 side
};

// Names in the order first counted, with a count.
struct Counts {
    std::vector<std::pair<std::string, long long>> v;
    long long& at(const std::string& n) {
        for (auto& [k, c] : v)
            if (k == n) return c;
        v.emplace_back(n, 0);
        return v.back().second;
    }
    long long get(const std::string& n) const {
        for (auto& [k, c] : v)
            if (k == n) return c;
        return 0;
    }
};

struct Request {
    nb::handle meta, census, ratings_cards, archetype_obj, my_arch_cards, signatures;
    nb::object role_obj;
    std::string archetype;
    bool has_wr = false;
    nb::object deck_colors;  // a set of letters
    RoleMemo memo;
    std::map<std::string, Scored> scored;

    nb::object base_for(const std::string& name) {
        nb::object e = get(my_arch_cards, make_str(name));
        if (!svc::truthy(e)) return nb::none();
        nb::object g = get(e, "gih_wr");
        if (g.is_none()) return nb::none();
        return flt(to_float(g));
    }

    const Scored& score_row(nb::handle row) {
        Resolved r = resolve(row);
        auto it = scored.find(r.name);
        if (it == scored.end()) {
            nb::object base = base_for(r.name);
            it = scored.emplace(r.name, matchup_evidence(row, archetype_obj, census, ratings_cards, meta, base,
                                                         role_obj, &memo))
                     .first;
        }
        return it->second;
    }
};

struct Reopt {
    nb::list swaps, close_calls, dead_cards;
    long long n_changes = 0;
};

Reopt reoptimise(Request& q, const std::vector<nb::object>& main, const std::vector<nb::object>& side,
                 nb::handle main_list) {
    Counts main_counts;
    long long n_main_spells = 0, n_copies = 0;
    std::vector<std::string> locked_names;
    std::vector<Unit> pool;

    // 1. Main copies: each card's cut allowance says how many may compete.
    for (auto& row : main) {
        Resolved r = resolve(row);
        if (r.is_land) continue;
        nb::object m = get(q.meta, make_str(lower(r.name)));
        if (!svc::truthy(m)) m = nb::dict();
        std::string tl = lower(text_or_empty(get(m, "type_line"), "type_line"));
        size_t cut = tl.rfind("//");
        if (cut != std::string::npos && contains(tl.substr(cut + 2), "land")) continue;  // a land on its back
        const Scored& s = q.score_row(row);
        long long n = count_of(row, n_copies);
        n_main_spells += n;
        main_counts.at(r.name) += n;
        long long free = cut_allowance(r, m, s.ev, n, q.signatures, q.has_wr, &q.memo);
        for (long long i = 0; i < free; ++i) pool.push_back({r.name, s.score, &s.ev, row, 0});
        for (long long i = 0; i < n - free; ++i) locked_names.push_back(r.name);
    }
    // 2. What the deck's own wishes can fetch.
    nb::object kinds_fn = mod_attr("wish_kinds");
    const bool own_kinds = g_swapguide && kinds_fn.ptr() == g_swapguide->py_wish_kinds;
    nb::object wish = kinds_fn(own_kinds ? wish_rows(main_list, q.meta) : nb::borrow(main_list), q.meta);
    // 3. Sideboard copies.
    for (auto& row : side) {
        Resolved r = resolve(row);
        if (r.is_land) continue;
        if (!castable(r, q.meta, q.deck_colors)) continue;
        const Scored& s = q.score_row(row);
        if (!q.has_wr && (ev_for(s.ev).empty() || !(net(s.ev) > 0))) continue;
        long long copies = count_of(row, n_copies);
        nb::dict one;
        one["name"] = make_str(r.name);
        if (wishable(one, wish, q.meta)) copies -= 1;
        for (long long i = 0; i < copies; ++i) pool.push_back({r.name, s.score, &s.ev, row, 1});
    }
    // 4. Order: rounded score, then the current main copy, then the name.
    std::vector<double> keys;
    std::vector<size_t> idx(pool.size());
    for (size_t i = 0; i < pool.size(); ++i) idx[i] = i, keys.push_back(-round_to(pool[i].score, 4));
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        if (pool[a].origin != pool[b].origin) return pool[a].origin < pool[b].origin;
        return pool[a].name < pool[b].name;
    });
    // 5. Select for the open slots.
    long long open = std::max<long long>(n_main_spells - (long long)locked_names.size(), 0);
    size_t n_sel = std::min<size_t>((size_t)open, idx.size());
    // 6. Counts of the new main deck, and the row each name is shown with.
    Counts selected;
    for (size_t k = 0; k < n_sel; ++k) selected.at(pool[idx[k]].name) += 1;
    for (auto& n : locked_names) selected.at(n) += 1;
    std::map<std::string, const Unit*> last_unit, last_main_unit;
    for (size_t k : idx) {
        last_unit[pool[k].name] = &pool[k];
        if (pool[k].origin == 0) last_main_unit[pool[k].name] = &pool[k];
    }
    std::vector<std::pair<std::string, long long>> ins, outs;
    for (auto& [name, c] : selected.v) {
        long long d = c - main_counts.get(name);
        if (d > 0) ins.emplace_back(name, d);
    }
    for (auto& [name, c] : main_counts.v) {
        long long d = c - selected.get(name);
        if (d > 0) outs.emplace_back(name, d);
    }
    // 7. Best incoming copy meets the worst outgoing copy.
    // A name without a unit (an index that renamed a row, a count that is
    // no number of copies) fails as the plain reading's by_name[name] does,
    // before any sort.
    auto unit_of = [&](const std::string& n) -> const Unit* {
        auto it = last_unit.find(n);
        if (it == last_unit.end()) {
            PyErr_SetObject(PyExc_KeyError, make_str(n).ptr());
            throw nb::python_error();
        }
        return it->second;
    };
    for (auto* v : {&ins, &outs})
        for (auto& [n, c] : *v) unit_of(n);
    auto score_of = [&](const std::string& n) { return unit_of(n)->score; };
    std::stable_sort(ins.begin(), ins.end(), [&](auto& a, auto& b) {
        double sa = score_of(a.first), sb = score_of(b.first);
        return sa != sb ? sa > sb : a.first < b.first;
    });
    std::stable_sort(outs.begin(), outs.end(), [&](auto& a, auto& b) {
        double sa = score_of(a.first), sb = score_of(b.first);
        return sa != sb ? sa < sb : a.first < b.first;
    });
    std::vector<std::string> in_units, out_units;
    for (auto& [n, c] : ins)
        for (long long i = 0; i < c; ++i) in_units.push_back(n);
    for (auto& [n, c] : outs)
        for (long long i = 0; i < c; ++i) out_units.push_back(n);

    Reopt res;
    const double min_close = to_float(mod_attr("MIN_CLOSE_DELTA")), min_swap = to_float(mod_attr("MIN_SCORE_DELTA"));
    const long long max_swaps = const_int("MAX_SWAPS"), max_close = const_int("MAX_CLOSE_CALLS");
    long long n_swaps = 0, n_close = 0;
    std::vector<std::string> swapped_out;
    // 8. Pairs.
    for (size_t k = 0; k < in_units.size() && k < out_units.size(); ++k) {
        const Unit* in = unit_of(in_units[k]);
        // The outgoing summary is of the main-deck row that goes out, not a
        // sideboard row of the same name.
        auto om = last_main_unit.find(out_units[k]);
        const Unit* out = om != last_main_unit.end() ? om->second : unit_of(out_units[k]);
        double delta = round_to(in->score - out->score, 4);
        if (delta <= min_close) continue;
        nb::object entry = swap_entry(in->row, *in->ev, out->row, *out->ev, delta, q.archetype, q.has_wr);
        if (delta > min_swap && n_swaps < max_swaps) {
            res.swaps.append(entry);
            ++n_swaps;
            swapped_out.push_back(out->name);
        } else if (n_close < max_close) {
            res.close_calls.append(entry);
            ++n_close;
        }
    }
    // 9. Dead cards no swap takes out.
    long long n_dead = 0;
    for (auto& [name, c] : main_counts.v) {
        if (n_dead >= 3) break;
        if (std::find(swapped_out.begin(), swapped_out.end(), name) != swapped_out.end()) continue;
        auto sc = q.scored.find(name);
        if (sc == q.scored.end())  // scored under the name a second lookup gave
            svc::raise(PyExc_RuntimeError, "card index gave a main-deck row two different names");
        std::string reason;
        for (auto& t : ev_against(sc->second.ev))
            if (svc::starts_with(t, "dead card")) {
                reason = t;
                break;
            }
        if (reason.empty()) continue;
        nb::handle first_row;
        for (auto& row : main)
            if (resolve(row).name == name) {
                first_row = row;
                break;
            }
        if (!first_row.is_valid())  // the index answered differently for the same row
            svc::raise(PyExc_RuntimeError, "card index gave a main-deck row two different names");
        nb::dict d;
        d["card"] = summarize_card(first_row);
        d["reason"] = make_str(reason);
        res.dead_cards.append(d);
        ++n_dead;
    }
    // 10. The size of the whole reconfiguration.
    for (auto& [n, c] : outs) res.n_changes += c;
    return res;
}

nb::object suggest_sideboard(nb::handle deck_main, nb::handle deck_side, nb::handle opp_played_cards,
                             nb::handle ratings, nb::handle my_arch_ratings, nb::handle opp_arch_ratings,
                             nb::handle census_override, nb::handle opp_label, nb::handle expect_side,
                             nb::handle your_format, nb::handle opp_tags) {
    AttrScope attrs;
    // 1, 2. Rows with copies.
    // Strong references: a host callback that changes the caller's lists
    // cannot free a row under us.
    std::vector<nb::object> main, side;
    nb::list main_list;
    for (nb::handle row : deck_main)
        if (count_positive(row)) main.push_back(nb::borrow(row)), main_list.append(row);
    for (nb::handle row : deck_side)
        if (count_positive(row)) side.push_back(nb::borrow(row));
    if (main.empty()) return nb::none();
    // 3, 4. Every name of the request, warmed first, then read once.
    nb::list names;
    auto add_name = [&](nb::handle row) {
        nb::object n = get(row, "name");
        names.append(svc::truthy(n) ? n : nb::object(nb::str("")));
    };
    for (auto& r : main) add_name(r);
    for (auto& r : side) add_name(r);
    for (nb::handle r : opp_played_cards) add_name(r);
    mod_attr("prefetch_async")(names);
    nb::object meta = mod_attr("get_cached_meta")(names);

    Request q;
    q.meta = meta;
    // 5, 6. Win-rate tables.
    nb::object ratings_cards = svc::truthy(ratings) ? get(ratings, "cards") : nb::none();
    if (!svc::truthy(ratings_cards)) ratings_cards = nb::dict();
    q.ratings_cards = ratings_cards;
    q.has_wr = svc::truthy(ratings_cards) || svc::truthy(my_arch_ratings);
    // 7, 8. The census.
    const bool override_used = svc::truthy(census_override);
    nb::object census = override_used ? nb::borrow(census_override)
                                      : census_opponent(opp_played_cards, ratings_cards, meta, &q.memo);
    q.census = census;
    const long long min_cards = const_int("MIN_OPP_CARDS");
    if (census_override.is_none()) {
        nb::object seen = item(census, "cards_observed");
        if (svc::compare(seen, nb::int_(min_cards), Py_LT)) {
            nb::dict summary;
            summary["cards_observed"] = seen;
            summary["reason"] = nb::str("too few opponent plays to profile");
            return short_answer(summary, "Need at least " + std::to_string(min_cards) +
                                             " of their cards seen to suggest swaps.");
        }
    }
    // 9, 10. The bucket.
    nb::object archetype = archetype_from_census(census, opp_tags);
    q.archetype = text_or_empty(archetype, "archetype");
    q.archetype_obj = archetype;
    if (q.archetype == "unknown")
        return short_answer(census,
                            "Couldn't profile opponent \u2014 most observed plays were tokens or cards we don't "
                            "recognize. No swap suggestion.");
    // 11. Deck colours of the main deck's spells.
    nb::set deck_colors;
    for (auto& row : main) {
        Resolved r = resolve(row);
        if (r.is_land) continue;
        for (char c : colours(r, meta))
            if (colour_bit(c)) deck_colors.add(make_str(std::string(1, c)));
    }
    q.deck_colors = deck_colors;
    // 12. The role call.
    nb::object plan = nb::none();
    q.role_obj = nb::str("");
    if (q.archetype != "unread") {
        plan = determine_role(main_list, census);
        nb::object role = get(plan, "role");
        if (svc::truthy(role)) q.role_obj = role;
    }
    // 13, 14.
    nb::object my_arch_cards = svc::truthy(my_arch_ratings) ? get(my_arch_ratings, "cards") : nb::none();
    if (!svc::truthy(my_arch_cards)) my_arch_cards = nb::dict();
    q.my_arch_cards = my_arch_cards;
    nb::object signatures = svc::truthy(your_format) ? mod_attr("_signature_cards")(your_format) : nb::set();
    q.signatures = signatures;
    // 15. Reoptimise.
    Reopt res = reoptimise(q, main, side, main_list);
    // 16. Notes. An empty override was not used: the census is the one counted from casts.
    nb::list note_list = nb::borrow<nb::list>(
        notes(q.archetype, census, (long long)PyList_GET_SIZE(res.swaps.ptr()), override_used));
    const long long max_swaps = const_int("MAX_SWAPS");
    if (svc::truthy(opp_label)) {
        std::string label = text_or_empty(opp_label, "opp_label");
        note_list.insert(0, make_str("Opponent identified as " + label +
                                     " from the cards they've cast \u2014 the profile below is that archetype's "
                                     "typical list."));
    } else {
        nb::object seen = get(census, "cards_observed");
        if (seen.is_none()) seen = nb::int_(0);
        if (svc::compare(seen, nb::int_(9), Py_LT))
            note_list.append(make_str("Profile built from only " + py_str(seen) +
                                      " observed cards \u2014 treat it as directional, not proven."));
    }
    nb::object my_label = svc::truthy(my_arch_ratings) ? get(my_arch_ratings, "archetype") : nb::none();
    if (svc::truthy(my_label) && svc::truthy(my_arch_cards))
        note_list.append(make_str("Card values weighted by " + text_or_empty(my_label, "archetype") +
                                  " archetype data for this set."));
    if (res.n_changes > max_swaps)
        note_list.append(make_str("The full reconfiguration is " + std::to_string(res.n_changes) + " changes \u2014 the " +
                                  std::to_string(max_swaps) + " biggest are shown."));
    // 17. The answer.
    nb::dict d;
    d["opponent_archetype"] = archetype;
    d["opponent_summary"] = census;
    d["plan"] = plan;
    d["expect"] = expect_list(opp_arch_ratings, opp_played_cards, 4);
    d["swaps"] = res.swaps;
    d["close_calls"] = res.close_calls;
    d["dead_cards"] = res.dead_cards;
    d["notes"] = note_list;
    d["opp_label"] = opp_label;
    d["expect_side"] = (PyList_Check(expect_side.ptr()) && PyList_GET_SIZE(expect_side.ptr()) > 0)
                           ? nb::borrow(expect_side)
                           : nb::object(nb::list());
    return d;
}

}  // namespace

void init_advice(nb::module_& m) {
    m.attr("MIN_OPP_CARDS") = 4;
    m.attr("MIN_SCORE_DELTA") = 0.06;
    m.attr("MIN_CLOSE_DELTA") = 0.02;
    m.attr("MAX_SWAPS") = 5;
    m.attr("MAX_CLOSE_CALLS") = 2;
    m.def("suggest_sideboard", &suggest_sideboard, nb::arg("deck_main"), nb::arg("deck_side"),
          nb::arg("opp_played_cards"), nb::arg("ratings").none(), nb::arg("my_arch_ratings").none() = nb::none(),
          nb::arg("opp_arch_ratings").none() = nb::none(), nb::arg("census_override").none() = nb::none(),
          nb::arg("opp_label").none() = "", nb::arg("expect_side").none() = nb::none(),
          nb::arg("your_format").none() = "", nb::arg("opp_tags").none() = nb::none(),
          nb::sig("def suggest_sideboard(deck_main: list[dict], deck_side: list[dict], "
                  "opp_played_cards: list[dict], ratings: dict | None, my_arch_ratings: dict | None = None, "
                  "opp_arch_ratings: dict | None = None, census_override: dict | None = None, "
                  "opp_label: str = '', expect_side: list | None = None, your_format: str = '', "
                  "opp_tags: list[str] | None = None) -> dict | None"),
          "Between-games advice for the host's modal: the opponent's bucket and census, the plan, a forecast, "
          "IN/OUT swaps with reasons, close calls, dead cards and notes; None without a main deck.");
}

}  // namespace gamecoach
