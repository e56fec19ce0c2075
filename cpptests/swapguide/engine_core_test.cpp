// The swap engine's core over a host made of plain C++ tables: what it asks
// the host and when, the failures it carries to the step that uses them,
// and the plan's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_core.hpp"

using namespace swapguide::core;

namespace {

struct Raised {
    Ref err;
};

struct Card {
    std::string type_line, text, category;
    long long mv = 2;
};

// A host over maps: main-deck and sideboard cards by name, the sideboard
// table, anti-fit rules and reason tables; numbers are doubles.
struct FakeHost : Host {
    std::map<std::string, Card> cards;
    std::map<std::string, SbEntry> table;
    std::map<std::string, std::set<std::string>> anti;
    std::map<std::string, std::string> reasons_in, reasons_out;
    const Input* in = nullptr;
    std::vector<double> nums;
    std::vector<std::string> objs;  // reasons handed out
    std::vector<std::unique_ptr<TextFacts>> facts_of;
    std::vector<std::string> log;  // what was asked, in order

    const std::string& main_name(size_t i) const { return in->main[i].name; }

    [[noreturn]] void raise(Ref err) override { throw Raised{err}; }
    TextFacts& facts(size_t i) override {
        log.push_back("facts " + main_name(i));
        if (facts_of.size() < in->main.size()) facts_of.resize(in->main.size());
        auto f = std::make_unique<TextFacts>();
        const Card& c = cards[main_name(i)];
        f->type_line = c.type_line;
        f->text = c.text;
        f->typed = !c.type_line.empty();
        f->blank_type_line = c.type_line.empty();
        f->creature = c.type_line.find("creature") != std::string::npos;
        f->permanent = f->typed && c.type_line.find("instant") == std::string::npos &&
                       c.type_line.find("sorcery") == std::string::npos;
        facts_of[i] = std::move(f);
        return *facts_of[i];
    }
    bool pattern(size_t i, Pattern p) override {
        const std::string& t = facts_of[i]->text;
        if (p == Pattern::Grave) return t.find("from your graveyard") != std::string::npos;
        if (p == Pattern::Sac) return t.find("sacrifice a creature") != std::string::npos;
        return t.find("becomes a creature") != std::string::npos;
    }
    bool static_hate(size_t i) override { return facts_of[i]->text.find("can't cast") != std::string::npos; }
    long long main_mv(size_t i) override {
        log.push_back("mv " + main_name(i));
        return cards[main_name(i)].mv;
    }
    long long side_mv(size_t j) override {
        log.push_back("side mv " + in->side[j].name);
        return cards[in->side[j].name].mv;
    }
    Category category(size_t i) override {
        log.push_back("category " + main_name(i));
        Category c;
        c.s = cards[main_name(i)].category;
        c.is_str = !c.s.empty();
        c.truthy.v = c.is_str;
        return c;
    }
    std::set<std::string> anti_fit(const Category& c) override { return anti[c.s]; }
    std::optional<SbEntry> side_entry(size_t j) override {
        log.push_back("entry " + in->side[j].name);
        auto it = table.find(in->side[j].name);
        if (it == table.end()) return std::nullopt;
        return it->second;
    }
    std::optional<SbEntry> main_entry(size_t i) override {
        auto it = table.find(main_name(i));
        if (it == table.end()) return std::nullopt;
        return it->second;
    }
    bool wish_kinds() override { return false; }
    bool wishable(size_t) override { return false; }
    Ref tag_reason(bool in_side, const std::string& tag) override {
        auto& t = in_side ? reasons_in : reasons_out;
        auto it = t.find(tag);
        if (it == t.end()) return kNone;
        objs.push_back(it->second);
        return (Ref)objs.size() - 1;
    }
    void load_signatures() override { log.push_back("signatures"); }
    bool signatures_empty() override { return false; }
    bool in_signatures(size_t) override { return false; }
    std::optional<std::string> lower_entry_text(size_t i) override { return cards[main_name(i)].text; }
    void sort_tags() override { log.push_back("sort tags"); }
    Ref num(long long v) override { return keep((double)v); }
    Ref keep(double v) {
        nums.push_back(v);
        return (Ref)nums.size() - 1;
    }
    Ref add(Ref a, Ref b) override { return keep(nums[a] + nums[b]); }
    Ref sub(Ref a, Ref b) override { return keep(nums[a] - nums[b]); }
    bool cmp(Ref a, Ref b, int op) override {
        double x = nums[a], y = nums[b];
        switch (op) {
            case kLT: return x < y;
            case kLE: return x <= y;
            case kEQ: return x == y;
            case kNE: return x != y;
            case kGT: return x > y;
            default: return x >= y;
        }
    }
    double as_float(Ref a) override { return nums[a]; }
    std::string text(Ref a) override {
        double v = nums[a];
        return v == std::floor(v) ? std::to_string((long long)v) : std::to_string(v);
    }
};

SbEntry entry(std::set<std::string> good_vs, long long typical = 0) {
    SbEntry e;
    e.good_vs = std::move(good_vs);
    e.has_typical.v = typical != 0;
    e.typical.v = typical;
    return e;
}

Letters letters(const std::string& s) {
    Letters l;
    for (char c : s) l.chars.insert((char32_t)c);
    return l;
}

// An aggro opponent; the player's main deck holds a counterspell that is
// weak against it and a creature; the sideboard one sweeper.
struct Plan_ : ::testing::Test {
    FakeHost host;
    Input in;
    void SetUp() override {
        in.profile.tags = {"aggro"};
        in.main = {MainRow{"Counter", "counter", 4, false}, MainRow{"Bear", "bear", 4, false}};
        in.side = {SideRow{"Sweeper", Count{2, kNone}}};
        host.cards["Counter"] = Card{"instant", "counter target spell.", "counter_generic", 2};
        host.cards["Bear"] = Card{"creature - bear", "", "midrange_threat", 2};
        host.cards["Sweeper"] = Card{"sorcery", "", "", 3};
        host.table["Sweeper"] = entry({"aggro"});
        host.anti["counter_generic"] = {"aggro"};
        host.reasons_in["aggro"] = "Sweeps the board";
        host.in = &in;
    }
    Plan plan() { return run(in, host); }
};

TEST_F(Plan_, BalancesInAndOutWithReasons) {
    Plan p = plan();
    ASSERT_EQ(p.kind, Plan::Available);
    ASSERT_EQ(p.in.size(), 1u);
    EXPECT_EQ(p.in[0].name, "Sweeper");
    EXPECT_EQ(p.in[0].count, 2);
    EXPECT_EQ(host.objs.at((size_t)p.in[0].reason.obj), "Sweeps the board");
    ASSERT_EQ(p.out.size(), 1u);
    EXPECT_EQ(p.out[0].name, "Counter");
    EXPECT_EQ(p.out[0].count, 2);  // as many out as in
    EXPECT_EQ(p.out[0].reason.obj, kNone);
    EXPECT_EQ(p.out[0].reason.text, "Weak in this matchup");
}

TEST_F(Plan_, AsksEachCardFactOnce) {
    plan();
    for (const std::string what : {"facts Counter", "facts Bear", "category Counter", "category Bear"})
        EXPECT_EQ(std::count(host.log.begin(), host.log.end(), what), 1) << what;
}

TEST_F(Plan_, NoEntryMeansNoInCandidates) {
    host.table.clear();
    EXPECT_EQ(plan().kind, Plan::NoInCandidates);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "sort tags"), 0);
}

// A count or field that failed to convert fails the call only at the step
// that reads it: a row the engine drops before then never raises.
TEST_F(Plan_, KeptFailuresRaiseOnlyWhereUsed) {
    in.side.push_back(SideRow{"Unlisted", Count{0, 7}});  // no table entry: its count is never read
    EXPECT_NO_THROW(plan());

    in.side[0].owned.err = 3;
    try {
        plan();
        FAIL() << "no failure raised";
    } catch (const Raised& r) {
        EXPECT_EQ(r.err, 3);
    }
    // ... and only after the card's mana value was asked, as before
    in.profile.tags.insert("must_race");
    host.log.clear();
    EXPECT_THROW(plan(), Raised);
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), "side mv Sweeper"), host.log.end());
}

TEST_F(Plan_, FailedColoursRaiseOnlyForAHoser) {
    in.profile.colours.hand.err = 5;
    EXPECT_NO_THROW(plan());  // no entry names colours
    host.table["Sweeper"].has_hoses.v = true;
    host.table["Sweeper"].hoses = letters("R");
    EXPECT_THROW(plan(), Raised);
    // an observed colour answers before the failed field is needed
    in.profile.colours.observed = letters("R");
    EXPECT_NO_THROW(plan());
}

TEST_F(Plan_, CopyCountsPastTheRangeRaise) {
    in.side[0].owned.v = LLONG_MAX;
    host.table["Sweeper"] = entry({"aggro"});
    in.side.push_back(SideRow{"Sweeper Two", Count{LLONG_MAX, kNone}});
    host.cards["Sweeper Two"] = Card{"sorcery", "", "", 3};
    host.table["Sweeper Two"] = entry({"aggro"});
    EXPECT_THROW(plan(), CountOverflow);
}

TEST_F(Plan_, ThreatCutsCappedAtHalf) {
    host.anti["midrange_threat"] = {"aggro"};
    host.cards["Bear"] = Card{"sorcery", "", "midrange_threat", 5};  // not a cheap threat, not a body
    in.side[0].owned.v = 8;
    host.table["Sweeper"] = entry({"aggro"}, 8);
    Plan p = plan();
    long long bear = 0;
    for (auto& r : p.out)
        if (r.name == "Bear") bear += r.count;
    EXPECT_EQ(bear, 2);  // half of four
}

struct ColourCase {
    const char* observed;
    const char* seen;
    const char* hand;
    const char* wanted;
    bool propose_only;
    std::optional<bool> expect;
};

class PlaysColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(PlaysColour, Reads) {
    const ColourCase& c = GetParam();
    ProfileColours p{letters(c.observed), letters(c.seen), letters(c.hand)};
    auto r = plays_colour(p, letters(c.wanted), c.propose_only, [](Ref) { FAIL(); });
    EXPECT_EQ(r, c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaysColour,
    ::testing::Values(ColourCase{"R", "", "", "R", true, true},           // seen in play
                      ColourCase{"", "", "", "R", false, std::nullopt},   // nothing known
                      ColourCase{"", "C", "C", "R", false, std::nullopt}, // colourless only
                      ColourCase{"", "UR", "U", "R", false, true},         // any colour seen counts
                      ColourCase{"", "UR", "U", "R", true, false},         // proposing needs the hand's colours
                      ColourCase{"", "", "WR", "R", true, true},
                      ColourCase{"", "B", "", "R", true, false}));

TEST(Counts, AddAndSubtractWithinRange) {
    EXPECT_EQ(add_counts(LLONG_MAX - 1, 1), LLONG_MAX);
    EXPECT_THROW(add_counts(LLONG_MAX, 1), CountOverflow);
    EXPECT_THROW(sub_counts(LLONG_MIN, 1), CountOverflow);
    EXPECT_EQ(sub_counts(-5, -5), 0);
}

}  // namespace
