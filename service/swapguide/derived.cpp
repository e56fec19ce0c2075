// Derived sideboard entries. The hand table always answers first; for a
// card it has never heard of, the rules text is read segment by segment
// and the classes become an entry in the hand schema, so every later gate
// (reach, colour propose and veto, reasons) treats it alike.
#include "derived.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "cardfacts.hpp"
#include "derive.hpp"
#include "segments.hpp"

namespace swapguide {

namespace {

PyObject* g_land_type_cond = nullptr;

// Ways a creature costing more than three enters cheaply or at instant
// speed.
constexpr std::array<std::string_view, 15> kAltCost = {
    "without paying its mana cost", "you may exile", "you may pay", "delve", "affinity for",
    "convoke", "improvise", "evoke", "costs {", "costs up to", "warp", "megamorph",
    "morph {", "rather than pay", "flash"};

std::string cls_of(nb::handle rec) { return text_or_empty(mget(rec, nb::str("class")), "class"); }

// The walk key of a record: class, hoses, damage and nouns.
nb::object record_key(nb::handle rec) {
    nb::object nouns = mget(rec, nb::str("nouns"));
    nb::object nt = nouns.is_none() ? nb::object(nb::tuple()) : nb::object(nb::tuple(nouns));
    return nb::make_tuple(mget(rec, nb::str("class")), mget(rec, nb::str("hoses")),
                          mget(rec, nb::str("damage")), nt);
}

}  // namespace

// The card's mana value from the card index; None for any failure.
nb::object index_mv(nb::handle name) {
    try {
        nb::object fn = svc::import_name("service.card_index", "lookup_by_name");
        nb::object rec = fn(name);
        if (!svc::truthy(rec)) return nb::none();
        return mget(rec, key::cmc);
    } catch (nb::python_error& e) {
        if (!svc::is_ordinary(e)) throw;
        return nb::none();
    }
}

nb::object derive_sb_entry(nb::handle name, nb::handle oracle_meta) {
    nb::object key_str = lower_str(stripped_str(name, "name"), "name");
    if (PyUnicode_GET_LENGTH(key_str.ptr()) == 0) return nb::none();
    int skipped = PySequence_Contains(derive_skip().ptr(), key_str.ptr());
    if (skipped < 0) throw nb::python_error();
    if (skipped) return nb::none();

    nb::object entry = nb::none();
    for (const auto& k : name_keys(name)) {
        nb::str ks = make_str(k);
        nb::object e = mget(oracle_meta, ks);
        if (!svc::truthy(e)) e = mget(oracle_meta, lower_str(ks, "name"));
        if (svc::truthy(e)) {
            entry = e;
            break;
        }
    }
    std::string text, tl;
    if (!entry.is_none()) {
        text = lower_or_empty(mget(entry, key::text), "text");
        tl = lower_or_empty(mget(entry, key::type_line), "type_line");
    }
    std::string front = tl.substr(0, tl.find("//"));
    if (text.empty() || contains(front, "land")) return nb::none();

    std::string prep = prepare_text(text);
    nb::str prep_str = make_str(prep);
    if (!nb::handle(g_land_type_cond).attr("search")(prep_str).is_none()) return nb::none();
    if (contains(front, "planeswalker")) return nb::none();

    nb::str tl_str = make_str(tl);
    std::vector<nb::object> kept;
    nb::set seen;
    for (const auto& seg : split_segments(prep)) {
        for (nb::handle rec : d_classify(make_str(seg), tl_str)) {
            nb::object k = record_key(rec);
            if (seen.contains(k)) continue;
            seen.add(k);
            kept.push_back(nb::borrow(rec));
        }
    }
    if (kept.empty()) return nb::none();
    std::vector<nb::object> hosers;
    for (const auto& r : kept)
        if (cls_of(r) == "colour_hoser") hosers.push_back(r);

    if (contains(front, "creature") && hosers.empty()) {
        nb::object mv = index_mv(name);
        if (mv.is_none()) return nb::none();
        nb::object f = nb::steal(PyNumber_Float(mv.ptr()));
        if (!f.is_valid()) throw nb::python_error();
        if (PyFloat_AsDouble(f.ptr()) > 3.0) {
            bool alt = false;
            for (auto p : kAltCost)
                if (contains(prep, p)) { alt = true; break; }
            if (!alt) return nb::none();
        }
    }

    std::set<std::string> tags;
    nb::dict fields;  // optional keys, in the order first set
    std::string hoses;
    nb::object best_damage = nb::none();
    for (const auto& r : kept) {
        std::string c = cls_of(r);
        if (c == "colour_hoser") {
            if (!fields.contains("hoses_colors")) fields["hoses_colors"] = nb::none();  // holds its place
            std::string h = text_or_empty(mget(r, nb::str("hoses")), "hoses");
            // Letters are single ASCII characters.
            for (char ch : h)
                if (hoses.find(ch) == std::string::npos) hoses += ch;
        } else if (c == "graveyard_hate") {
            tags.insert("graveyard_relevant");
        } else if (c == "artifact_enchantment") {
            nb::object nouns = mget(r, nb::str("nouns"));
            for (nb::handle n : nouns) {
                std::string s = text_or_empty(n, "noun");
                if (s == "artifact") tags.insert("artifact_heavy");
                if (s == "enchantment") tags.insert("enchantment_heavy");
            }
            nb::object cap = mget(r, nb::str("max_mv"));
            if (!cap.is_none()) fields["max_mv"] = cap;
        } else if (c == "land_hate") {
            tags.insert({"ramps_via_lands", "mana_advantage"});
        } else if (c == "sweeper") {
            tags.insert({"aggro", "creature_heavy"});
            nb::object d = mget(r, nb::str("damage"));
            if (d.is_none()) {
                tags.insert("must_race");
            } else if (best_damage.is_none()) {
                best_damage = d;
            } else {
                if (svc::compare(d, best_damage, Py_GT)) best_damage = d;
            }
        } else if (c == "counter_noncreature") {
            tags.insert({"combo", "control", "counter_heavy", "instant_sorcery_heavy"});
        } else if (c == "counter_creature") {
            tags.insert({"creature_heavy", "aggro"});
        } else if (c == "counter_generic") {
            tags.insert({"combo", "control", "counter_heavy"});
        } else if (c == "discard") {
            tags.insert({"combo", "control"});
            if (!contains(tl, "creature")) tags.insert("fast_combo");
        } else if (c == "lifegain_hate") {
            tags.insert("lifegain_strategy");
        }
    }
    if (fields.contains("hoses_colors")) fields["hoses_colors"] = make_str(hoses);
    if (!best_damage.is_none()) fields["sweeper_damage"] = best_damage;
    if (!hosers.empty()) {
        // A colour hoser is proposed by its colours, never by tags.
        tags.clear();
        bool all_perm = true;
        for (const auto& h : hosers)
            if (!svc::truthy(mget(h, nb::str("perm")))) { all_perm = false; break; }
        if (all_perm) fields["hoses_permanents"] = nb::bool_(true);
    }

    nb::dict out;
    nb::list good_vs;
    for (const auto& t : tags) good_vs.append(make_str(t));
    out["good_vs"] = good_vs;
    out["typical_count"] = nb::int_(2);
    for (auto [k, v] : fields) out[k] = v;
    return out;
}

nb::object sb_entry(nb::handle sb_tags_db, nb::handle name, nb::handle oracle_meta) {
    nb::object hit = lookup(sb_tags_db, name);
    if (!hit.is_none()) return hit;
    try {
        return mod_attr("_derive_sb_entry")(name, oracle_meta);
    } catch (nb::python_error& e) {
        // The card simply stays out of the plan.
        if (!svc::is_ordinary(e)) throw;
    } catch (const nb::builtin_exception&) {
    } catch (const nb::cast_error&) {
    }
    return nb::none();
}

void init_derived(nb::module_& m) {
    nb::object p = svc::compile_re(
        R"re(\b(?:plains|islands?|swamps?|mountains?|forests?) (?:don't|do not) untap|for each (?:plains|island|swamp|mountain|forest)|controls? (?:an?|no|a) (?:plains|island|swamp|mountain|forest))re");
    m.attr("_D_LAND_TYPE_COND") = p;
    g_land_type_cond = p.release().ptr();  // leaked: lives as long as the process

    nb::list alt;
    for (auto a : kAltCost) alt.append(make_str(a));
    m.attr("_D_ALT_COST") = nb::tuple(alt);

    m.def("_sb_entry", [](nb::handle db, nb::handle name, nb::handle om) { return sb_entry(db, name, om); },
          nb::arg("sb_tags_db").none(), nb::arg("name").none(), nb::arg("oracle_meta").none());
    m.def("_derive_sb_entry", [](nb::handle name, nb::handle om) { return derive_sb_entry(name, om); },
          nb::arg("name").none(), nb::arg("oracle_meta").none());
}

}  // namespace swapguide
