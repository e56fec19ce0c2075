// How the advice is packed for the host's modal: card summaries, swap
// entries with the reason under each card, and the general notes. Every
// line quotes evidence the advisor really has.
#include "gamecoach.hpp"

namespace gamecoach {

namespace {

const char* archetype_note(std::string_view a) {
    if (a == "aggro")
        return "Opponent looks aggressive. Lean toward cheap interaction and early plays; cut top-end cards that "
               "come down too late.";
    if (a == "control")
        return "Opponent looks like control. Threats outvalue reactive cards that rot in hand; lean toward stable "
               "midrange.";
    if (a == "combo")
        return "Opponent is a combo deck. Keep the interaction that stops their key spells; creature removal may "
               "have little to hit.";
    if (a == "midrange")
        return "Opponent looks balanced. Marginal swaps only \u2014 most of the main is probably right already.";
    return nullptr;
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

}  // namespace

std::string reason_for_swap(const std::vector<std::string>& out_why, const std::vector<std::string>& in_why,
                            std::string_view archetype, bool has_wr) {
    if (!in_why.empty()) return in_why[0];
    if (!out_why.empty()) return "out: " + out_why[0];
    if (archetype == "aggro") return "faster vs their curve";
    if (archetype == "control") return "better in the long game";
    if (has_wr) return "better matchup per WR data";
    return "better fit for this matchup";
}

nb::object summarize_card(nb::handle row) {
    Resolved r = resolve(row);
    nb::object cost = get(row, "cost");
    if (!svc::truthy(cost)) cost = get(row, "mana_cost");
    nb::object count;
    if (PyDict_Check(row.ptr())) {
        PyObject* c = PyDict_GetItemWithError(row.ptr(), key_str("count"));
        if (!c && PyErr_Occurred()) PyErr_Clear();  // read as missing, as PyDict_GetItemString does
        count = c ? nb::borrow(c) : nb::object(nb::int_(1));
    } else {
        count = row.attr("get")("count", 1);
    }
    nb::dict d;
    d["cat_id"] = get(row, "cat_id");
    d["name"] = make_str(r.name);
    d["cost"] = svc::truthy(cost) ? cost : nb::object(nb::str(""));
    d["colors"] = make_str(r.colors);
    d["cmc"] = nb::int_(r.cmc);
    d["count"] = count;
    d["is_creature"] = nb::bool_(r.is_creature);
    return d;
}

nb::object swap_entry(nb::handle in_row, const Evidence& in_ev, nb::handle out_row, const Evidence& out_ev,
                      double delta, std::string_view archetype, bool has_wr) {
    std::vector<std::string> outs = ev_against(out_ev);
    nb::dict e;
    e["out"] = summarize_card(out_row);
    e["in"] = summarize_card(in_row);
    e["delta"] = flt(round_to(delta, 2));
    e["reason"] = make_str(reason_for_swap(outs, ev_for(in_ev), archetype, has_wr));
    e["out_reason"] = make_str(outs.empty() ? std::string() : outs[0]);
    return e;
}

nb::object notes(std::string_view archetype, nb::handle census, long long swap_count, bool constructed) {
    nb::list out;
    if (const char* n = archetype_note(archetype)) out.append(nb::str(n));
    std::vector<std::string> phrases;
    bool equipment = false;
    if (!constructed) {
        nb::object eq = get(census, "equipment");
        if (svc::truthy(eq)) {
            phrases.push_back(py_str(eq) + " equipment");
            equipment = true;
        }
    }
    if (!equipment) {
        nb::object art = get(census, "artifacts");
        if (svc::truthy(art)) phrases.push_back(py_str(art) + " artifact(s)");
    }
    nb::object ench = get(census, "enchantments");
    if (svc::truthy(ench)) phrases.push_back(py_str(ench) + " enchantment(s)");
    if (!constructed) {
        nb::object fl = get(census, "fliers");
        if (svc::truthy(fl)) phrases.push_back(py_str(fl) + " flier(s)");
    }
    std::vector<std::string> bombs;
    nb::object b = get(census, "bombs");
    if (svc::truthy(b)) {
        Py_ssize_t n = PyObject_Length(b.ptr());
        if (n < 0) throw nb::python_error();
        for (Py_ssize_t i = 0; i < n && i < 2; ++i) {
            nb::object name = nb::steal(PySequence_GetItem(b.ptr(), i));
            if (!name.is_valid()) throw nb::python_error();
            bombs.push_back(text_or_empty(display_name(name), "display name"));
        }
    }
    const std::string dot = " \u00b7 ";
    if (constructed) {
        if (!phrases.empty()) out.append(make_str("Their typical list runs " + join(phrases, dot) + "."));
        if (!bombs.empty())
            out.append(make_str(std::string("Their top ") + (bombs.size() == 1 ? "threat" : "threats") + ": " +
                                join(bombs, ", ") + "."));
    } else {
        if (!bombs.empty()) phrases.push_back("bomb: " + join(bombs, ", "));
        if (!phrases.empty()) out.append(make_str("They showed " + join(phrases, dot) + "."));
    }
    if (swap_count == 0)
        out.append(nb::str("No swap clears the bar \u2014 the closest calls are listed so you can judge the margins "
                           "yourself."));
    return out;
}

namespace {
std::vector<std::string> texts_of(nb::handle l) {
    std::vector<std::string> v;
    for (nb::handle t : l) v.push_back(text_or_empty(t, "reason"));
    return v;
}
std::string str_arg(nb::handle h) { return svc::as_utf8(h).value_or(std::string("\x01")); }
}  // namespace

void init_present(nb::module_& m) {
    m.def("_summarize_card", &summarize_card, nb::arg("card"), nb::sig("def _summarize_card(card: dict) -> dict"));
    m.def(
        "_swap_entry",
        [](nb::handle in_row, nb::handle in_ev, nb::handle out_row, nb::handle out_ev, double delta,
           nb::handle archetype, nb::handle has_wr) {
            return swap_entry(in_row, evidence_from_list(in_ev), out_row, evidence_from_list(out_ev), delta,
                              str_arg(archetype), svc::truthy(has_wr));
        },
        nb::arg("in_row"), nb::arg("in_ev"), nb::arg("out_row"), nb::arg("out_ev"), nb::arg("delta"),
        nb::arg("archetype"), nb::arg("has_wr"),
        nb::sig("def _swap_entry(in_row: dict, in_ev: list[tuple[float, str, str]], out_row: dict, "
                "out_ev: list[tuple[float, str, str]], delta: float, archetype: str, has_wr: bool) -> dict"));
    m.def(
        "_reason_for_swap",
        [](nb::handle out_why, nb::handle in_why, nb::handle archetype, nb::handle has_wr) {
            return reason_for_swap(texts_of(out_why), texts_of(in_why), str_arg(archetype), svc::truthy(has_wr));
        },
        nb::arg("out_why"), nb::arg("in_why"), nb::arg("archetype"), nb::arg("has_wr") = true,
        nb::sig("def _reason_for_swap(out_why: list[str], in_why: list[str], archetype: str, has_wr: bool = True) "
                "-> str"));
    m.def(
        "_notes",
        [](nb::handle archetype, nb::handle census, long long swap_count, nb::handle constructed) {
            return notes(str_arg(archetype), census, swap_count, svc::truthy(constructed));
        },
        nb::arg("archetype"), nb::arg("census"), nb::arg("swap_count"), nb::arg("constructed") = false,
        nb::sig("def _notes(archetype: str, census: dict, swap_count: int, constructed: bool = False) -> list[str]"));
}

}  // namespace gamecoach
