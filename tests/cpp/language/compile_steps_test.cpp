/*
 * Checks single compile steps against expectations written by hand: which distinct comparisons a
 * parsed model gives each numeric source atom, how parameter groups and cause counters are keyed,
 * which leaf numbers a normal form's clauses read into through an index of literal texts, and the
 * blank-free spelling used for lookups.
 */
#include "language/compile_steps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "language/asp.h"
#include "language/model_statements.h"
#include "product_terms.h"

namespace tallo {
namespace {

// Parses the whole model and keeps only the names, in the order distinct_comparisons returns them.
std::vector<std::string> comparison_names(std::string_view atom, std::string_view model) {
    std::vector<std::string> names;
    for (const ComparisonLiteral& c : distinct_comparisons(atom, parse_model(model).clauses)) names.push_back(c.name);
    return names;
}

TEST(CompileSteps, NumericSourcesGetTheirDistinctComparisonsInOrderOfFirstAppearance) {
    const char* model =
        "a if temp(X) > 30 and temp(kitchen) < 5. b if temp(kitchen) > 30. c if temp(hall) < 1."
        " d if temp(X, Y) > 2. e if other(X) > 3.";
    // temp(kitchen) takes the variable comparison temp(X) > 30 as well as its own one; temp(X, Y)
    // and other(X) differ in arity or predicate and add nothing.
    EXPECT_EQ(comparison_names("temp(kitchen)", model),
              (std::vector<std::string>{"temp_kitchen_gt_30", "temp_kitchen_lt_5"}));
    EXPECT_EQ(comparison_names("temp(hall)", model), (std::vector<std::string>{"temp_hall_gt_30", "temp_hall_lt_1"}));
    // Each comma and each blank of the argument list becomes an underscore, which is why two stand
    // between a and b.
    EXPECT_EQ(comparison_names("temp(a, b)", model), (std::vector<std::string>{"temp_a__b_gt_2"}));
    EXPECT_EQ(comparison_names("nothing", model), (std::vector<std::string>{}));
}

TEST(CompileSteps, GroupKeysUseThePredicateAndCauseCountersTheFullHeadOrTheVariableHeadsPredicate) {
    EXPECT_EQ(parameter_group_key("a(1)", 0), "a#0");
    EXPECT_EQ(parameter_group_key("wet", 3), "wet#3");
    CauseCounters counters;
    EXPECT_EQ(counters.next("a(1)"), 0u);
    // Ground heads count per full head text, so a(2) starts again at zero.
    EXPECT_EQ(counters.next("a(2)"), 0u);
    EXPECT_EQ(counters.next("a(1)"), 1u);
    // Variable heads count per predicate, apart from the ground heads.
    EXPECT_EQ(counters.next("a(X)"), 0u);
    EXPECT_EQ(counters.next("a(Y)"), 1u);
    // The count ignores arity: a(X, b) shares one counter with a(X) and a(Y).
    EXPECT_EQ(counters.next("a(X, b)"), 2u);
    EXPECT_EQ(counters.next("a(X)"), 3u);
    // A bare atom is ground and keeps a counter of its own.
    EXPECT_EQ(counters.next("a"), 0u);
}

// A variable-head cause names its leaf when it holds and its complement
// through tallo_not(...); where neither holds, nothing. A source chosen apart
// names its leaves through tallo_source(...); the derived atom names none.
TEST(CompileSteps, ProductTermsReadGeneratedChoicesAsTheirLeaves) {
    // Each even number is a positive leaf, and the next odd number is its negation.
    const std::unordered_map<std::string, std::size_t> index{
        {"s", 0}, {"-s", 1}, {"c_cause_0(a)", 2}, {"-c_cause_0(a)", 3}, {"p(a, b)", 4}, {"-p(a, b)", 5},
        {"ca", 6}};
    const Dnf dnf{{{"tallo_source(s)", "s", "c_cause_0(a)", "-tallo_not(c_cause_0(a))"},
                   {"s", "tallo_not(c_cause_0(a))", "-tallo_source(s)", "-c_cause_0(a)"},
                   {"-s", "-tallo_source(s)", "-c_cause_0(a)", "-tallo_not(c_cause_0(a))"},
                   {"tallo_source(p(a,b))", "p(a,b)", "-tallo_source(ca)", "tallo_source(ca)", "ca"},
                   {"tallo_not(x(a))", "tallo_source(q)", "t"}}};
    const LiteralReading reading({"c_cause_0"}, {"s", "p(a, b)", "ca"});
    // Clause one reads tallo_source(s) as leaf 0 and c_cause_0(a) as leaf 2, while s and the
    // negated tallo_not name nothing. Clause two gets 3 from tallo_not and 1 from
    // -tallo_source(s). tallo_source(p(a,b)) finds p(a, b) through its spelling. -tallo_source(ca)
    // finds no -ca and is dropped. Leaves keep the clause's order, as {3, 1} shows.
    EXPECT_EQ(testing::product_terms(dnf, index, reading),
              (std::vector<std::vector<std::uint32_t>>{{0, 2}, {3, 1}, {1}, {4, 6}, {}}));
    // Without generated choices every literal reads as itself.
    EXPECT_EQ(testing::product_terms(dnf, index),
              (std::vector<std::vector<std::uint32_t>>{{0, 2}, {0, 3}, {1, 3}, {4, 6}, {}}));
}

TEST(CompileSteps, ProductTermsLookLiteralsUpByTextThenBySolverSpelling) {
    const std::unordered_map<std::string, std::size_t> index{
        {"rain", 0}, {"-rain", 1}, {"p(a, b)", 2}, {"-p(a, b)", 3}, {"q(1,2)", 4}, {"q(1, 2)", 5}, {"r( x )", 6},
        {"r(x )", 7}};
    // Literals that are missing from the index, such as wet and sunny, are dropped, so {sunny}
    // reads as empty, just like the empty clause.
    const Dnf dnf{{{"rain", "wet", "-sunny"}, {"-rain", "p(a,b)", "-p(a,b)"}, {"q(1,2)", "r(x)"}, {"sunny"}, {}}};
    // q(1,2) is some leaf's exact name; of the two leaves spelled r(x) the first wins.
    EXPECT_EQ(testing::product_terms(dnf, index),
              (std::vector<std::vector<std::uint32_t>>{{0}, {1, 2, 3}, {4, 6}, {}, {}}));
}

TEST(CompileSteps, SolverSpellingDropsWhiteSpaceOutsideStrings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"p(a, b)", "p(a,b)"},         {"-f( g(a),\tb )", "-f(g(a),b)"}, {"s(\"a b\", c)", "s(\"a b\",c)"},
        {R"(s("x\" y", z))", R"(s("x\" y",z))"}, {"plain", "plain"},          {"", ""},
    };
    for (const auto& [text, spelled] : cases) EXPECT_EQ(solver_spelling(text), spelled) << text;
}

}  // namespace
}  // namespace tallo
