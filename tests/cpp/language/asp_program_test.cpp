/*
 * Tests build_asp_program, which turns the sources, categorical sources, clauses and first target
 * of a parsed model into the text of an answer set program, and head_may_derive, which decides
 * whether a clause head can ground to a given atom. Each case compares the exact program text:
 * choice rules for sources that bodies use, choice rules for probabilistic causes, bridging rules
 * for comparisons named in the comparison table, and a closing constraint that demands the first
 * target. The model texts go through parse_model, so the cases also fix how the parser's
 * statements reach the program.
 */
#include "language/asp_program.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "example_model.h"
#include "language/model_statements.h"

namespace tallo {
namespace {

// The program of a model text, with the comparison table given by hand (the
// compiler builds it from the same clauses).
std::string program_of(std::string_view model, const ComparisonTable& comparisons = {}) {
    // at(0) throws when the model declares no target, and only that first target becomes a
    // constraint.
    const ModelStatements statements = parse_model(model);
    return build_asp_program(statements.sources, statements.categorical_sources, statements.clauses, comparisons,
                             statements.targets.at(0));
}

TEST(AspProgram, ExampleModelGivesItsTwelveLines) {
    // The single comparison the example model's clauses use, with its threshold, direction and
    // atom name.
    const ComparisonTable comparisons{{"temp(kitchen)", {{30.0, true, "temp_kitchen_gt_30"}}}};
    EXPECT_EQ(program_of(testing::example_model, comparisons), testing::example_program);
}

struct ProgramCase {
    const char* what;
    const char* model;
    ComparisonTable comparisons;
    const char* program;
};

TEST(AspProgram, SectionsFollowTheModel) {
    // In the first case r is never used in a body, so only s gets a choice line "{s}.", t's clause
    // becomes "t :- s." and the target adds ":- not t."; a comparison on a source that has no
    // table entry keeps only its tallo_ atom in the body.
    const std::vector<ProgramCase> cases = {
        {"a source no body uses gets no choice",
                    "r <- source(\"/r\", Probability). s <- source(\"/s\", Boolean). t if s. t -> target(\"/t\").",
                    {},
                    "{s}.\nt :- s.\n:- not t.\n"},
        {"negated use, variable use and another constant",
                    "r(a) <- source(\"/r\", Boolean). q(a) <- source(\"/q\", Boolean). n <- source(\"/n\", Boolean)."
                    " t if r(X) and q(b) and not n. t -> target(\"/t\").",
                    {},
                    "{r(a)}.\n{n}.\nt :- r(X), q(b), not n.\n:- not t.\n"},
        {"a negation followed by several blanks uses its source too",
                    "n <- source(\"/n\", Boolean). m <- source(\"/m\", Boolean). t if not  n. t if not\tm."
                    " t -> target(\"/t\").",
                    {},
                    "{n}.\n{m}.\nt :- not  n.\nt :- not\tm.\n:- not t.\n"},
        {"no clauses: no source choices",
                    "r <- source(\"/r\", Probability). t -> target(\"/t\").", {}, ":- not t.\n"},
        {"comparison on a non-numeric source or matching no source",
                    "b(a) <- source(\"/b\", Boolean). t if b(X) > 3 and z(Y) < 1. t -> target(\"/t\").",
                    {},
                    "t :- tallo_b_gt_3(X), tallo_z_lt_1(Y).\n:- not t.\n"},
        {"one bridging rule per matching source for a repeated comparison",
                    "v(a) <- source(\"/a\", Number). v(b) <- source(\"/b\", Density). v <- source(\"/v\", Number)."
                    " t if v(X) < 2. u if v(Y) < 2. t -> target(\"/t\").",
                    {{"v(a)", {{2.0, false, "v_a_lt_2"}}}, {"v(b)", {{2.0, false, "v_b_lt_2"}}}, {"v", {}}},
                    "{v_a_lt_2}.\n{v_b_lt_2}.\n"
                    "tallo_v_lt_2(a) :- v_a_lt_2.\ntallo_v_lt_2(b) :- v_b_lt_2.\n"
                    "t :- tallo_v_lt_2(X).\nu :- tallo_v_lt_2(Y).\n:- not t.\n"},
        {"variable head whose body holds only sources and comparisons",
                    "s(a) <- source(\"/s\", Boolean). h(X) <- P(0.5) if s(X) and not s(X) and x(X) > 1."
                    " h(a) -> target(\"/t\").",
                    {},
                    "{s(a)}.\n1 { h_cause_0(X) ; tallo_not(h_cause_0(X)) } 1.\nh(X) :- h_cause_0(X), s(X), not s(X), tallo_x_gt_1(X).\n"
                    ":- not h(a).\n"},
        {"ground causes are counted per full head text, variable ones per predicate",
                    "a(1) <- P(0.1). a(2) <- P(0.2). a(1) <- P(0.3). a(X) <- P(0.4) if b(X). a(X) <- P(0.5) if b(X)."
                    " b(1). c <- P(0.6) if b(2). a(1) -> target(\"/t\").",
                    {},
                    "{a_1_cause_0}.\na(1) :- a_1_cause_0.\n"
                    "{a_2_cause_0}.\na(2) :- a_2_cause_0.\n"
                    "{a_1_cause_1}.\na(1) :- a_1_cause_1.\n"
                    "1 { a_cause_0(X) ; tallo_not(a_cause_0(X)) } 1 :- b(X).\na(X) :- a_cause_0(X), b(X).\n"
                    "1 { a_cause_1(X) ; tallo_not(a_cause_1(X)) } 1 :- b(X).\na(X) :- a_cause_1(X), b(X).\n"
                    "b(1).\n"
                    "{c_cause_0}.\nc :- c_cause_0, b(2).\n"
                    ":- not a(1).\n"},
        {"variable heads of one predicate count on whatever their arguments",
                    "p(X) <- P(0.3) if a(X). p(Y) <- P(0.4) if b(Y). q(X, a) <- P(0.3) if d(X)."
                    " q(X, b) <- P(0.6) if d(X). p(c) -> target(\"/t\").",
                    {},
                    "1 { p_cause_0(X) ; tallo_not(p_cause_0(X)) } 1 :- a(X).\np(X) :- p_cause_0(X), a(X).\n"
                    "1 { p_cause_1(Y) ; tallo_not(p_cause_1(Y)) } 1 :- b(Y).\np(Y) :- p_cause_1(Y), b(Y).\n"
                    "1 { q_cause_0(X, a) ; tallo_not(q_cause_0(X, a)) } 1 :- d(X).\n"
                    "q(X, a) :- q_cause_0(X, a), d(X).\n"
                    "1 { q_cause_1(X, b) ; tallo_not(q_cause_1(X, b)) } 1 :- d(X).\n"
                    "q(X, b) :- q_cause_1(X, b), d(X).\n"
                    ":- not p(c).\n"},
        {"a source that a rule derives is chosen apart from what derives it",
                    "s <- source(\"/s\", Probability). r <- source(\"/r\", Probability). s if r. t if s."
                    " t -> target(\"/t\").",
                    {},
                    "{tallo_source(s)}.\ns :- tallo_source(s).\n{r}.\ns :- r.\nt :- s.\n:- not t.\n"},
        {"so is a category, and a source whose predicate a variable head derives",
                    "{ca, cb} <- source(\"/c\", Categorical). r(a) <- source(\"/r\", Boolean). x(a)."
                    " ca if r(a). r(X) if x(X). t if r(a) and ca. t -> target(\"/t\").",
                    {},
                    "{tallo_source(r(a))}.\nr(a) :- tallo_source(r(a)).\n"
                    "1 { tallo_source(ca) ; cb } 1.\nca :- tallo_source(ca).\n"
                    "x(a).\nca :- r(a).\nr(X) :- x(X).\nt :- r(a), ca.\n:- not t.\n"},
        {"a source that is the target gets its choice",
                    "s <- source(\"/s\", Probability). s -> target(\"/t\").", {}, "{s}.\n:- not s.\n"},
        {"only the first target is constrained",
                    "a. a -> target(\"/a\"). b -> target(\"/b\").", {}, "a.\n:- not a.\n"},
    };
    // For the repeated "v(X) < 2", each table entry holding a comparison yields a choice and a
    // bridging rule onto tallo_v_lt_2 with that source's argument, while v's empty entry yields
    // nothing; ground causes are numbered per head text, so a(1) gets cause_0 and then cause_1
    // while a(2) gets its own cause_0.
    for (const ProgramCase& c : cases) EXPECT_EQ(program_of(c.model, c.comparisons), c.program) << c.what;
}

TEST(AspProgram, HeadsMayDeriveTheAtomsTheyCanGround) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"s", "s", true},           {"s", "t", false},           {"r(X)", "r(a)", true},
        {"r(b)", "r(a)", false},    {"r(X, b)", "r(a, b)", true}, {"r(X, c)", "r(a, b)", false},
        {"r(X)", "r(a, b)", false}, {"p(a,b)", "p(a, b)", true},  {"r(X)", "r", false},
        {"q(X)", "r(a)", false},
    };
    // A match needs the same predicate and argument count; a variable matches any constant,
    // constants must be equal, and a blank after the comma does not matter, as "p(a,b)" against
    // "p(a, b)" shows.
    for (const auto& [head, atom, derives] : cases) EXPECT_EQ(head_may_derive(head, atom), derives) << head << " " << atom;
}

TEST(AspProgram, CategoricalSourcesAreWrittenAsStoredEvenWhenEmpty) {
    const std::vector<CategoricalSource> categorical{{{"a", "b", "c"}, "/x"}, {{}, "/y"}};
    // The source with no categories still gives its exactly-one choice, "1 {  } 1.", written as
    // stored; no sources, clauses or comparisons leave only the constraint.
    EXPECT_EQ(build_asp_program({}, categorical, {}, {}, Target{"t", "/t"}),
              "1 { a ; b ; c } 1.\n1 {  } 1.\n:- not t.\n");
}

}  // namespace
}  // namespace tallo
