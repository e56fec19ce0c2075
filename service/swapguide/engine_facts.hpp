// Fast paths of the swap engine: hand-table lookups through an index of
// each table's names (kept while the table is unchanged), and derived facts
// remembered per card text across calls. Same answers as `_lookup`,
// `_category_of` and `_sb_entry`.
#pragma once

#include "swapguide.hpp"

namespace swapguide {

void init_engine_facts(nb::module_& m);

// `_lookup(table, name)`.
nb::object fast_lookup(nb::handle table, nb::handle name);

// `_category_of(name, main_cats_db, oracle_meta)`.
nb::object fast_category_of(nb::handle name, nb::handle main_cats_db, nb::handle oracle_meta);

// `_sb_entry(sb_tags_db, name, oracle_meta)`.
nb::object fast_sb_entry(nb::handle sb_tags_db, nb::handle name, nb::handle oracle_meta);

}  // namespace swapguide
