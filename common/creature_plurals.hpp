// The game's own plurals of creature types whose plural is not the type
// plus "s"/"es" (or whose plural is the type itself). One table for the card
// model's tribal payoffs and the synergy labels, so both read a type alike.
// Lower case; sorted by singular so lookups can bisect.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace svc {

struct CreaturePlural {
    std::string_view singular;
    std::string_view plural;
};

inline constexpr std::array<CreaturePlural, 37> kCreaturePlurals = {{
    {"aetherborn", "aetherborn"},
    {"ally", "allies"},
    {"armadillo", "armadillos"},
    {"army", "armies"},
    {"aven", "aven"},
    {"child", "children"},
    {"dwarf", "dwarves"},
    {"eldrazi", "eldrazi"},
    {"elf", "elves"},
    {"elk", "elk"},
    {"fish", "fish"},
    {"fox", "foxes"},
    {"fungus", "fungi"},
    {"harpy", "harpies"},
    {"hippogriff", "hippogriffs"},
    {"jellyfish", "jellyfish"},
    {"kavu", "kavu"},
    {"kithkin", "kithkin"},
    {"kor", "kor"},
    {"lhurgoyf", "lhurgoyfs"},
    {"mercenary", "mercenaries"},
    {"merfolk", "merfolk"},
    {"moonfolk", "moonfolk"},
    {"moose", "moose"},
    {"mouse", "mice"},
    {"myr", "myr"},
    {"ox", "oxen"},
    {"phyrexian", "phyrexian"},
    {"rhino", "rhinos"},
    {"samurai", "samurai"},
    {"serf", "serfs"},
    {"sheep", "sheep"},
    {"sphinx", "sphinxes"},
    {"spy", "spies"},
    {"vedalken", "vedalken"},
    {"werewolf", "werewolves"},
    {"wolf", "wolves"},
}};

namespace detail {
constexpr bool plurals_sorted() {
    for (size_t i = 1; i < kCreaturePlurals.size(); ++i)
        if (!(kCreaturePlurals[i - 1].singular < kCreaturePlurals[i].singular)) return false;
    return true;
}
static_assert(plurals_sorted(), "kCreaturePlurals must be sorted by singular");
}  // namespace detail

// The table's plural of a lower-case creature type, or nullopt when the
// type takes a regular plural.
inline std::optional<std::string_view> creature_plural(std::string_view lower_singular) {
    auto it = std::lower_bound(kCreaturePlurals.begin(), kCreaturePlurals.end(), lower_singular,
                               [](const CreaturePlural& e, std::string_view k) { return e.singular < k; });
    if (it != kCreaturePlurals.end() && it->singular == lower_singular) return it->plural;
    return std::nullopt;
}

// The singular of a lower-case word that is one of the table's plurals
// ("elves" -> "elf"), or nullopt. Invariant plurals give the word itself.
inline std::optional<std::string_view> creature_singular(std::string_view lower_plural) {
    static const auto by_plural = [] {
        std::array<CreaturePlural, kCreaturePlurals.size()> a = kCreaturePlurals;
        std::sort(a.begin(), a.end(), [](const CreaturePlural& x, const CreaturePlural& y) {
            return x.plural < y.plural || (x.plural == y.plural && x.singular < y.singular);
        });
        return a;
    }();
    auto it = std::lower_bound(by_plural.begin(), by_plural.end(), lower_plural,
                               [](const CreaturePlural& e, std::string_view k) { return e.plural < k; });
    if (it != by_plural.end() && it->plural == lower_plural) return it->singular;
    return std::nullopt;
}

}  // namespace svc
