// The census of an archetype's typical main deck, from facts already read
// off the host's card index and rules text. Pure C++.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace fieldintel {

// What one counted (nonland, positive expected copies) main row is.
struct CensusCard {
    double copies = 0.0;   // expected copies: average copies times presence / 100
    double presence = 0.0; // per cent of the archetype's lists
    double mana_value = 0.0;  // the card index's mana value, cut to a whole number
    bool creature = false;
    bool flying = false;
    bool typed = false;    // the rules text gave a type line
    bool artifact = false, equipment = false, enchantment = false, planeswalker = false;
    bool removal = false;
    std::string colours;   // upper-cased answer of the card-colour function
};

struct CensusTallies {
    double creatures = 0, spells = 0, fliers = 0, artifacts = 0, equipment = 0, enchantments = 0,
           planeswalkers = 0, removal = 0, typed = 0, cmc_weighted = 0, cmc_n = 0;
    std::vector<std::pair<char, double>> colours;  // in the order each letter was first added
    std::vector<size_t> threats;                   // positions of the threat cards, in list order

    double total() const { return creatures + spells; }
};

CensusTallies tally_census(const std::vector<CensusCard>& cards);

// The first two colour letters by tally, highest first; equal tallies keep
// their first-added order.
std::string top_colours(const std::vector<std::pair<char, double>>& colours);

// Whether a type line or rules text holds a phrase (case-sensitive bytes:
// the phrases are ASCII, so this equals str containment on UTF-8).
bool contains(const std::string& hay, const char* needle);

// The four creature-removal phrases of the census, in test order.
bool has_removal_phrase(const std::string& text);

}  // namespace fieldintel
