/*
 * Checks what Tallo<S>::compile builds from a model text: leaf channels with their starting
 * values, a comparison table, parameter groups, target topics, and a circuit whose target nodes
 * hold products of leaves. Most tests get an IPC sender for a source, either from make_writer_for
 * or from the channel registry by topic. They push values through it, poll with leaf_reaches until
 * the leaf holds the new value (the leaf is filled asynchronously), and only then call the
 * circuit's update to read the target. Compile failures are checked through stop_message against
 * the texts in the messages namespace. Typed tests run one scenario under every semiring in
 * SemiringTypes.
 */
#include "language/tallo.h"

#include <cmath>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/cancelled.h"
#include "circuit/messages.h"
#include "eventually.h"
#include "example_model.h"
#include "language/asp.h"
#include "language/asp_program.h"
#include "language/compile_steps.h"
#include "language/messages.h"
#include "product_terms.h"
#include "stop_message.h"

namespace tallo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using Groups = std::unordered_map<std::string, std::vector<std::string>>;

// Leaf names in channel order; leaf_reaches pairs them by index with first_slots, so both must
// read the same channel list.
template <class S>
std::vector<std::string> names_of(Tallo<S>& model) {
    return model.channels().get_names();
}

// Every leaf's first slot in probability space.
template <class S>
std::vector<double> first_slots(Tallo<S>& model) {
    std::vector<double> slots;
    // An empty value becomes NaN rather than being skipped, which keeps slot i aligned with name
    // i; NaN never passes the closeness check in leaf_reaches.
    for (const Vector& value : model.channels().get_values()) slots.push_back(value.empty() ? NAN : value[0]);
    return slots;
}

template <class S>
std::size_t product_count(Tallo<S>& model, const std::string& topic) {
    // Counts the minterms of the node that the circuit registered for topic, so a topic without a
    // target node cannot be counted here.
    auto circuit = model.circuit().lock();
    return circuit->structure().node(circuit->target_nodes().at(topic)).minterms().size();
}

template <class S>
std::unordered_map<std::string, Vector> update(Tallo<S>& model) {
    // Runs one evaluation and returns every target topic mapped to its value vector; tests call it
    // only after the leaves they changed have settled.
    return model.circuit().lock()->update();
}

template <class S>
IpcSender sender_of(Tallo<S>& model, std::string_view source) {
    // Looks the writer up by source atom, not by topic. A failure is reported with the atom's
    // name, and the test goes on.
    Result<TypedWriter> writer = model.make_writer_for(source);
    EXPECT_TRUE(writer.ok()) << source;
    // std::get throws std::bad_variant_access if the source is not of the Probability kind.
    TypedWriter::Probability& probability = std::get<TypedWriter::Probability>(writer.value().kind);
    // The writer is local to this function, so a duplicate of its sender is what leaves it.
    return probability.writer.sender().duplicate();
}

// The result of send is discarded; callers detect delivery by polling the leaf instead.
void send(const IpcSender& sender, Vector value) { (void)sender.send(IpcMessage{std::move(value), 1.0}); }

// What a number writer sends: 1.0 to every comparison that holds for x.
void send_number(const std::vector<ComparisonTarget>& targets, double x) {
    for (const ComparisonTarget& target : targets) {
        // Example: for threshold 30 with is_greater, x = 35 sends 1.0 and x = 20 sends 0.0. A
        // value equal to the threshold sends 0.0 in both directions.
        send(target.sender, Vector{(target.is_greater ? x > target.threshold : x < target.threshold) ? 1.0 : 0.0});
    }
}

template <class S>
std::vector<ComparisonTarget> number_targets(Tallo<S>& model, std::string_view source) {
    Result<TypedWriter> writer = model.make_writer_for(source);
    // The targets are moved out of the local writer. std::get throws if the source is not a Number
    // writer, and value() is read without checking ok().
    return std::move(std::get<TypedWriter::Number>(writer.value().kind).targets);
}

// Waits (bounded) until the leaf named `name` holds `probability` in slot 0.
template <class S>
bool leaf_reaches(Tallo<S>& model, const std::string& name, double probability) {
    // Channel values arrive asynchronously, so the check is retried by testing::eventually rather
    // than read once.
    return testing::eventually([&] {
        const std::vector<std::string> names = names_of(model);
        const std::vector<double> values = first_slots(model);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Only the first leaf with this name decides the attempt. A name that is not yet
            // present yields false, and the check is retried.
            if (names[i] == name) return std::abs(values[i] - probability) < 1e-9;
        }
        return false;
    });
}

// Leaf order of the example model: each source or cause leaf is followed by its complement, while
// the categories sunny and cloudy have none. ProbGradient derivative slots follow this order, so
// slot 1 + i belongs to entry i.
const std::vector<std::string> example_leaves = {
    "rain",       "-rain",  "temp_kitchen_gt_30", "-temp_kitchen_gt_30", "sunny", "cloudy", "wet_cause_0",
    "-wet_cause_0", "hot_cause_0(kitchen)", "-hot_cause_0(kitchen)"};

TEST(TalloCompile, ExampleModelHasItsLeavesTablesAndProducts) {
    // The second argument is the value size (batch width), and the third turns on verbose printing
    // to stdout.
    Tallo<LogProb> model = Tallo<LogProb>::compile(testing::example_model, 1, false);
    EXPECT_EQ(names_of(model), example_leaves);
    // Before any signal, a source leaf holds 0 and its complement 1, categories hold 0, and each
    // cause holds its P with 1 - P on the complement (0.9/0.1, 0.7/0.3).
    const std::vector<double> expected = {0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.9, 0.1, 0.7, 0.3};
    const std::vector<double> values = first_slots(model);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], expected[i], 1e-12) << example_leaves[i];

    // The table is keyed by the source atom. Each entry holds the threshold, whether the
    // comparison is greater-than, and the name of the generated leaf.
    EXPECT_EQ(model.comparisons(), (ComparisonTable{{"temp(kitchen)", {{30.0, true, "temp_kitchen_gt_30"}}}}));
    // Group keys are the head, '#' and the cause's index among that head's rules; each group lists
    // the cause leaves that share it.
    EXPECT_EQ(model.parameter_groups(), (Groups{{"wet#0", {"wet_cause_0"}}, {"hot#0", {"hot_cause_0(kitchen)"}}}));
    EXPECT_EQ(model.value_size(), 1u);
    // The eleven products match the eleven stable models counted in the verbose test.
    EXPECT_EQ(product_count(model, "/out/alarm"), 11u);
    // Registered senders exist under source topics ("/weather/rain"), categorical topics ("/sky")
    // and, for numeric sources, under each comparison's leaf name.
    for (const char* channel : {"/weather/rain", "temp_kitchen_gt_30", "/sky"}) {
        EXPECT_TRUE(model.channels().registered_sender(channel).has_value()) << channel;
    }
}

TEST(TalloCompile, VerboseOutputShowsModelSetupProgramModelsAndCount) {
    ::testing::internal::CaptureStdout();
    // Verbose output goes to stdout, which is captured here and compared as text.
    Tallo<LogProb>::compile(testing::example_model, 1, true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Expected prefix: the model text, the count of 8 signals, then the generated ASP program; the
    // stable models come after it.
    const std::string head = std::string("Compiling Tallo from program:\n") + testing::example_model +
                             "\nSetup 8 signals.\nCompiled Tallo for target alarm into ASP:\n" +
                             testing::example_program + "\n";
    ASSERT_THAT(out, StartsWith(head));
    const std::string rest = out.substr(head.size());
    std::size_t models = 0;
    // ++at moves the search one character past each match, so every "Found stable model" is
    // counted once.
    for (std::size_t at = 0; (at = rest.find("Found stable model: [", at)) != std::string::npos; ++at) ++models;
    EXPECT_EQ(models, 11u);
    // The last stable model's closing bracket is directly followed by the clause-count summary
    // line.
    EXPECT_THAT(rest, ::testing::EndsWith("]\nSolved Tallo into a DNF with 11 clauses\n"));
}

// The example model fed with rain 0.8, a kitchen at 35 degrees and the sky
// cloudy with 0.6: alarm = 1 - (1 - 0.8 * 0.9 * 0.6) * (1 - 0.7) = 0.8296.
// Each semiring reads the same eleven products its own way.
template <class S>
class TalloSemirings : public ::testing::Test {};
using AllSemirings = SemiringTypes::apply<::testing::Types>;
// Every TYPED_TEST below is instantiated once per semiring in SemiringTypes.
TYPED_TEST_SUITE(TalloSemirings, AllSemirings);

TYPED_TEST(TalloSemirings, ExampleModelFollowsItsSignals) {
    using S = TypeParam;
    // The expected alarm value per semiring tag. For MaxProduct it is 0.8 * 0.9 * 0.6 * 0.7 =
    // 0.3024, and ProbGradient's first slot matches LogProb's probability.
    const std::map<SemiringTag, double> expected = {
        {SemiringTag::LogProb, 0.8296},  {SemiringTag::MaxProduct, 0.8 * 0.9 * 0.6 * 0.7},
        {SemiringTag::Fuzzy, 0.6},       {SemiringTag::Boolean, 1.0},
        {SemiringTag::ProbGradient, 0.8296},
    };
    Tallo<S> model = Tallo<S>::compile(testing::example_model, 1, false);
    EXPECT_EQ(names_of(model), example_leaves);
    // With all sources still at 0 the target starts at exactly 0.0, so exact equality is used.
    EXPECT_EQ(update(model).at("/out/alarm")[0], 0.0);  // no signal yet: no category holds

    // Rain goes through its probability writer. The kitchen's 35 passes the > 30 comparison, so
    // 1.0 is sent to temp_kitchen_gt_30. The sky gets a two-slot categorical vector whose second
    // slot reaches the cloudy leaf.
    send(sender_of(model, "rain"), Vector{0.8});
    send_number(number_targets(model, "temp(kitchen)"), 35.0);
    send(model.channels().get_or_create_sender("/sky"), Vector{0.4, 0.6});
    // A leaf holds what its semiring makes of a probability (Boolean: 1.0).
    const auto stored = [](double p) { return S::decode(S::encode_leaf_vec(Vector{p}, 1, 0))[0]; };
    // All three leaves must have settled before update, otherwise the alarm could be computed from
    // stale inputs.
    ASSERT_TRUE(leaf_reaches(model, "rain", stored(0.8)));
    ASSERT_TRUE(leaf_reaches(model, "temp_kitchen_gt_30", 1.0));
    ASSERT_TRUE(leaf_reaches(model, "cloudy", stored(0.6)));
    const Vector alarm = update(model).at("/out/alarm");
    EXPECT_NEAR(alarm[0], expected.at(S::tag), 1e-9);

    // if constexpr keeps the derivative checks out of every other instantiation, whose vectors
    // have one slot.
    if constexpr (S::tag == SemiringTag::ProbGradient) {
        // One slot per leaf after the probability; the cause of hot(kitchen)
        // decides alone when the kitchen is hot, its complement leaves only
        // the wet road (0.8 * 0.9 * 0.6).
        ASSERT_EQ(alarm.size(), 11u);
        // Slot 1 + 8 is the derivative with respect to leaf 8, hot_cause_0(kitchen); slot 1 + 9 is
        // its complement -hot_cause_0(kitchen). 0.432 = 0.8 * 0.9 * 0.6.
        EXPECT_NEAR(alarm[1 + 8], 1.0, 1e-9);
        EXPECT_NEAR(alarm[1 + 9], 0.432, 1e-9);
    }
}

TEST(TalloCompile, ExampleModelFollowsALaterSetting) {
    // Senders and comparison targets are taken once and reused, so the second setting goes through
    // the same channels as the first.
    Tallo<LogProb> model = Tallo<LogProb>::compile(testing::example_model, 1, false);
    const IpcSender rain = sender_of(model, "rain");
    const auto kitchen = number_targets(model, "temp(kitchen)");
    send(rain, Vector{0.5});
    // 20 is not above 30, so the comparison leaf gets 0.0. It already held 0, so no wait is needed
    // for it.
    send_number(kitchen, 20.0);
    send(model.channels().get_or_create_sender("/sky"), Vector{0.0, 1.0});
    ASSERT_TRUE(leaf_reaches(model, "cloudy", 1.0));
    ASSERT_TRUE(leaf_reaches(model, "rain", 0.5));
    // With the kitchen cold only the wet path counts: rain 0.5 * cause 0.9 * cloudy 1.0 = 0.45.
    EXPECT_NEAR(update(model).at("/out/alarm")[0], 0.5 * 0.9, 1e-9);

    send_number(kitchen, 31.0);  // now the hot road opens too
    ASSERT_TRUE(leaf_reaches(model, "temp_kitchen_gt_30", 1.0));
    // The hot path adds cause 0.7: 1 - (1 - 0.45) * (1 - 0.7) = 1 - 0.55 * 0.3 = 0.835.
    EXPECT_NEAR(update(model).at("/out/alarm")[0], 1.0 - (1.0 - 0.45) * 0.3, 1e-9);
}

TEST(TalloCompile, ModelsWithoutTargetOrWithSeveralCompileTheFirstOnly) {
    // A model that derives t but never declares a target still gets its source leaves. The circuit
    // has no target nodes, and update returns an empty map.
    Tallo<LogProb> none = Tallo<LogProb>::compile("r <- source(\"/r\", Probability). t if r.", 1, false);
    EXPECT_EQ(names_of(none), (std::vector<std::string>{"r", "-r"}));
    EXPECT_TRUE(none.circuit().lock()->target_nodes().empty());
    EXPECT_TRUE(update(none).empty());

    // Both targets are recorded in targets(), yet update only yields "/a", the first one, which
    // holds 1.0 because a is a fact.
    Tallo<LogProb> two = Tallo<LogProb>::compile("a. b. a -> target(\"/a\"). b -> target(\"/b\").", 1, false);
    EXPECT_EQ(two.targets().size(), 2u);
    const auto values = update(two);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at("/a")[0], 1.0);
}

TEST(TalloCompile, EmptyModelHasNothingAndSaysSo) {
    ::testing::internal::CaptureStdout();
    // The empty model prints only the header and a signal count of 0, with no program or solver
    // lines.
    Tallo<LogProb> model = Tallo<LogProb>::compile("", 1, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Compiling Tallo from program:\n\nSetup 0 signals.\n");
    EXPECT_TRUE(names_of(model).empty());
    EXPECT_TRUE(update(model).empty());
}

TEST(TalloCompile, TargetValueFollowsTheShapeOfTheSolution) {
    struct Case {
        const char* what;
        const char* model;
        double value;
    };
    // A contradictory body produces no products, which evaluates to 0.0. A bare fact is one
    // product with no leaves, which evaluates to 1.0. Both are checked with exact equality.
    const std::vector<Case> cases = {
        {"no model satisfies the target: no products, the semiring's zero",
         "r <- source(\"/r\", Probability). t if r and not r. t -> target(\"/t\").", 0.0},
        {"a product without leaves: the semiring's one", "t. t -> target(\"/t\").", 1.0},
    };
    for (const Case& c : cases) {
        Tallo<LogProb> model = Tallo<LogProb>::compile(c.model, 1, false);
        EXPECT_EQ(update(model).at("/t")[0], c.value) << c.what;
    }
}

// The solver writes p(a,b) for the source declared as p(a, b); its leaves keep
// the declared names and still take part in the products.
TEST(TalloCompile, SourcesSpelledWithSpacesTakePartInTheProducts) {
    // The target starts at 0.0 because the source leaf starts at 0. After 0.2 is sent, the one
    // product carries exactly that probability.
    Tallo<LogProb> model =
        Tallo<LogProb>::compile("p(a, b) <- source(\"/p\", Probability). t if p(a, b). t -> target(\"/t\").", 1, false);
    EXPECT_EQ(names_of(model), (std::vector<std::string>{"p(a, b)", "-p(a, b)"}));
    EXPECT_EQ(update(model).at("/t")[0], 0.0);
    send(sender_of(model, "p(a, b)"), Vector{0.2});
    ASSERT_TRUE(leaf_reaches(model, "p(a, b)", 0.2));
    EXPECT_NEAR(update(model).at("/t")[0], 0.2, 1e-12);
}

// Ground heads count per full head text and share a group across constants;
// variable heads count per predicate, so b(X) and b(Y) are two rules with two
// causes and two groups.
TEST(TalloCompile, RepeatedHeadsShareOrSplitTheirParameterGroups) {
    // a(1) appears twice and a(2) once. The first a(1) rule and the a(2) rule are both cause 0 and
    // share group a#0; the second a(1) rule is cause 1 in a#1. b(X) and b(Y) each get their own
    // group, grounded through c(1).
    Tallo<LogProb> model = Tallo<LogProb>::compile(
        "a(1) <- P(0.1). a(2) <- P(0.2). a(1) <- P(0.3). b(X) <- P(0.4) if c(X). b(Y) <- P(0.5) if c(Y)."
        " c(1). t if a(1) and b(1). t -> target(\"/t\").",
        1, false);
    EXPECT_EQ(model.parameter_groups(), (Groups{{"a#0", {"a_1_cause_0", "a_2_cause_0"}},
                                               {"a#1", {"a_1_cause_1"}},
                                               {"b#0", {"b_cause_0(1)"}},
                                               {"b#1", {"b_cause_1(1)"}}}));
    const std::vector<std::string> names = names_of(model);
    // Ten leaves: three ground causes and two grounded variable causes, each with a complement.
    ASSERT_EQ(names.size(), 10u);
    // Only the first six names are checked in order. The grounded b causes are compared through a
    // map, so their relative order is not fixed by this test.
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 6),
                ElementsAre("a_1_cause_0", "-a_1_cause_0", "a_2_cause_0", "-a_2_cause_0", "a_1_cause_1",
                            "-a_1_cause_1"));
    const std::vector<double> values = first_slots(model);
    std::map<std::string, double> variable_causes;
    for (std::size_t i = 6; i < names.size(); ++i) variable_causes[names[i]] = values[i];
    const std::map<std::string, double> expected = {
        {"b_cause_0(1)", 0.4}, {"-b_cause_0(1)", 0.6}, {"b_cause_1(1)", 0.5}, {"-b_cause_1(1)", 0.5}};
    ASSERT_EQ(variable_causes.size(), expected.size());
    for (const auto& [name, p] : expected) EXPECT_NEAR(variable_causes[name], p, 1e-12) << name;
    // t holds when one of a(1)'s causes and one of b(1)'s causes hold.
    EXPECT_NEAR(update(model).at("/t")[0], (1.0 - 0.9 * 0.7) * (1.0 - 0.6 * 0.5), 1e-9);
}

TEST(TalloCompile, NumericSourcesGetOneLeafPairPerDistinctComparison) {
    // Value size 2. The comparison v > 1 is used twice but yields one leaf pair. v < 0.5 in the
    // rule for b, which is not a target, still yields a pair, named with '.' written as '_'.
    Tallo<LogProb> model = Tallo<LogProb>::compile(
        "v <- source(\"/v\", Number). w <- source(\"/w\", Number)."
        " a if v > 1. b if v > 1 and v < 0.5. a -> target(\"/a\").",
        2, false);
    EXPECT_EQ(names_of(model), (std::vector<std::string>{"v_gt_1", "-v_gt_1", "v_lt_0_5", "-v_lt_0_5"}));
    EXPECT_EQ(model.comparisons().at("v"),
              (std::vector<ComparisonEntry>{{1.0, true, "v_gt_1"}, {0.5, false, "v_lt_0_5"}}));
    // A numeric source that no rule compares gets an empty table entry, no leaves and no writer
    // targets.
    EXPECT_TRUE(model.comparisons().at("w").empty());
    // Every leaf value carries as many slots as the value size passed to compile.
    for (const Vector& value : model.channels().get_values()) EXPECT_EQ(value.size(), 2u);
    EXPECT_EQ(number_targets(model, "v").size(), 2u);
    EXPECT_TRUE(number_targets(model, "w").empty());
}

// Two things under one name: one would silently take the other's place (a
// leaf, a reader, a probability), so the compile stops and names both.
TEST(TalloCompile, NamesThatWouldStandForTwoThingsStopTheCompile) {
    struct Case {
        const char* what;
        std::string model;
        std::string message;
    };
    // Every case is appended with the same target, so each model reaches the name checks with a
    // target in place.
    const std::string tail = " t -> target(\"/t\").";
    const std::vector<Case> cases = {
        {"two ground heads sanitized alike", "f(a_b) <- P(0.3). f_a(b) <- P(0.6). t if f(a_b). t if f_a(b).",
         messages::generated_name_collision("the cause of the rule f(a_b) <- P(0.3).",
                                            "the cause of the rule f_a(b) <- P(0.6).", "f_a_b_cause_0")},
        {"one atom spelled twice", "p(a, b) <- P(0.3). p(a ,b) <- P(0.6). t if p(a,b).",
         messages::generated_name_collision("the cause of the rule p(a, b) <- P(0.3).",
                                            "the cause of the rule p(a ,b) <- P(0.6).", "p_a__b_cause_0")},
        {"a ground head and a variable head's base", "p <- P(0.5). p(X) <- P(0.3) if d(X). d(a). t if p.",
         messages::generated_name_collision("the cause of the rule p <- P(0.5).",
                                            "the cause of the rule p(X) <- P(0.3) if d(X).", "p_cause_0")},
        {"two variable heads' predicates sanitized alike", "_p(X) <- P(0.5) if d(X). p(X) <- P(0.3) if d(X). t.",
         messages::generated_name_collision("the cause of the rule _p(X) <- P(0.5) if d(X).",
                                            "the cause of the rule p(X) <- P(0.3) if d(X).", "p_cause_0")},
        {"comparisons of two atoms",
         "temp_k <- source(\"/a\", Number). temp(k) <- source(\"/b\", Number). t if temp_k > 3. t if temp(k) > 3.",
         messages::generated_name_collision("the comparison temp_k > 3 of the rule t if temp_k > 3.",
                                            "the comparison temp(k) > 3 of the rule t if temp(k) > 3.",
                                            "temp_k_gt_3")},
        {"a comparison grounded for a source and one written for another atom",
         "temp(k) <- source(\"/b\", Number). t if temp(X) > 3. t if temp_k > 3.",
         messages::generated_name_collision("the comparison temp(k) > 3 of the rule t if temp(X) > 3.",
                                            "the comparison temp_k > 3 of the rule t if temp_k > 3.",
                                            "temp_k_gt_3")},
        {"an atom of the model under a cause's name", "wet <- P(0.9). t if wet_cause_0.",
         messages::generated_name_collision("the cause of the rule wet <- P(0.9).",
                                            "the atom wet_cause_0 of the rule t if wet_cause_0.", "wet_cause_0")},
        {"a source under a comparison's name",
         "temp <- source(\"/a\", Number). temp_gt_3 <- source(\"/b\", Probability). t if temp > 3 and temp_gt_3.",
         messages::generated_name_collision("the comparison temp > 3 of the rule t if temp > 3 and temp_gt_3.",
                                            "the source temp_gt_3 <- source(\"/b\", Probability).",
                                            "temp_gt_3")},
        {"a category under a cause's name", "{wet_cause_0, dry} <- source(\"/c\", Categorical). wet <- P(0.9). t if wet.",
         messages::generated_name_collision(
             "the cause of the rule wet <- P(0.9).",
             "the category wet_cause_0 of the categorical source {wet_cause_0, dry} <- source(\"/c\", "
             "Categorical).",
             "wet_cause_0")},
        {"one atom declared by two sources",
         "a <- source(\"/a\", Probability). a <- source(\"/b\", Probability). t if a.",
         messages::declared_twice("a", "the source a <- source(\"/a\", Probability).",
                                  "the source a <- source(\"/b\", Probability).")},
        {"one atom spelled twice by two sources",
         "p(a, b) <- source(\"/a\", Number). p(a,b) <- source(\"/b\", Density). t.",
         messages::declared_twice("p(a,b)", "the source p(a, b) <- source(\"/a\", Number).",
                                  "the source p(a,b) <- source(\"/b\", Density).")},
        {"a source and a category",
         "a <- source(\"/a\", Boolean). {a, b} <- source(\"/c\", Categorical). t if a.",
         messages::declared_twice(
             "a", "the source a <- source(\"/a\", Boolean).",
             "the category a of the categorical source {a, b} <- source(\"/c\", Categorical).")},
        {"a category of two sources",
         "{a, b} <- source(\"/c\", Categorical). {b, c} <- source(\"/d\", Categorical). t if b.",
         messages::declared_twice(
             "b", "the category b of the categorical source {a, b} <- source(\"/c\", Categorical).",
             "the category b of the categorical source {b, c} <- source(\"/d\", Categorical).")},
        {"one channel read by two sources",
         "a <- source(\"/x\", Probability). b <- source(\"/x\", Probability). t if a and b.",
         messages::channel_read_twice("/x", "the source a <- source(\"/x\", Probability).",
                                      "the source b <- source(\"/x\", Probability).")},
        {"one channel read by a source and a categorical source",
         "a <- source(\"/x\", Boolean). {b, c} <- source(\"/x\", Categorical). t if a.",
         messages::channel_read_twice("/x", "the source a <- source(\"/x\", Boolean).",
                                      "the categorical source {b, c} <- source(\"/x\", Categorical).")},
    };
    for (const Case& c : cases) {
        // stop_message runs the compile and returns the text it stops with; each case must stop
        // with exactly the message built from the two clashing descriptions.
        EXPECT_EQ(testing::stop_message([&] { Tallo<LogProb>::compile(c.model + tail, 1, false); }), c.message)
            << c.what;
    }
    // What shares a name by design compiles: one comparison in two rules, one
    // head in two rules, numeric sources on one topic (their channels are
    // their comparisons'), a rule that names a comparison's atom, atoms with
    // arguments beside a generated atom without.
    for (const char* model : {"v <- source(\"/v\", Number). t if v > 1. u if v > 1.0. t if u. u if v_gt_1.",
                              "v <- source(\"/v\", Number). v_gt_1(a) <- source(\"/w\", Boolean). w <- P(0.5)."
                              " t if v > 1 and v_gt_1(a) and w_cause_0(a).",
                              "a(1) <- P(0.1). a(1) <- P(0.2). a(2) <- P(0.3). t if a(1).",
                              "v <- source(\"/v\", Number). w <- source(\"/v\", Number). t if v > 1 and w > 1."}) {
        EXPECT_NO_THROW(Tallo<LogProb>::compile(std::string(model) + tail, 1, false)) << model;
    }
}

TEST(TalloCompile, NegativeThresholdsWorkEndToEnd) {
    // A negative threshold is spelled with 'm' in the leaf name, so -5 gives t_a_lt_m5.
    Tallo<LogProb> model =
        Tallo<LogProb>::compile("t(a) <- source(\"/t\", Number). cold if t(X) < -5. cold -> target(\"/c\").", 1, false);
    EXPECT_EQ(names_of(model), (std::vector<std::string>{"t_a_lt_m5", "-t_a_lt_m5"}));
    const auto targets = number_targets(model, "t(a)");
    // -7.5 < -5 sends 1.0, so the target becomes 1. Later -2.0 fails the comparison, sends 0.0,
    // and the target drops back to 0.
    send_number(targets, -7.5);
    ASSERT_TRUE(leaf_reaches(model, "t_a_lt_m5", 1.0));
    EXPECT_EQ(update(model).at("/c")[0], 1.0);
    send_number(targets, -2.0);
    ASSERT_TRUE(leaf_reaches(model, "t_a_lt_m5", 0.0));
    EXPECT_EQ(update(model).at("/c")[0], 0.0);
}

TEST(TalloCompile, BatchWidthOfEveryLeaf) {
    // With value size 3 under Fuzzy, the circuit's batch width, every leaf and the target value
    // all have three slots.
    Tallo<Fuzzy> model = Tallo<Fuzzy>::compile(testing::example_model, 3, false);
    EXPECT_EQ(model.value_size(), 3u);
    EXPECT_EQ(model.circuit().lock()->batch_width(), 3u);
    for (const Vector& value : model.channels().get_values()) EXPECT_EQ(value.size(), 3u);
    EXPECT_EQ(update(model).at("/out/alarm").size(), 3u);
}

TEST(TalloCompile, ProbGradientSeedsOneDerivativeSlotPerLeaf) {
    Tallo<ProbGradient> model = Tallo<ProbGradient>::compile(testing::example_model, 1, false);
    const std::size_t n = example_leaves.size();
    // ProbGradient widens each value to one probability slot plus one derivative slot per leaf
    // (here 10 + 1). The circuit's batch width stays 1.
    EXPECT_EQ(model.value_size(), n + 1);
    EXPECT_EQ(model.circuit().lock()->batch_width(), 1u) << "the derivative slots are no batch";
    const std::vector<Vector> values = model.channels().get_values();
    ASSERT_EQ(values.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        Vector expected(n + 1, 0.0);
        // Slot 0 is copied from the leaf itself, so only the derivative layout is checked: 1.0 at
        // the leaf's own slot 1 + i and 0 elsewhere.
        expected.mutable_data()[0] = values[i][0];
        expected.mutable_data()[1 + i] = 1.0;
        EXPECT_EQ(values[i], expected) << example_leaves[i];
    }
}

TEST(TalloCompile, BatchWidthsThatCannotBeCompiledStopBeforeAnythingExists) {
    // ProbGradient refuses any width other than 1, even 0 and even for an empty model. Its check
    // comes before the general zero-size check that LogProb reports.
    EXPECT_EQ(testing::stop_message([] { Tallo<ProbGradient>::compile(testing::example_model, 2, false); }),
              messages::prob_gradient_batching(2));
    EXPECT_EQ(testing::stop_message([] { Tallo<ProbGradient>::compile("", 0, false); }),
              messages::prob_gradient_batching(0));
    EXPECT_EQ(testing::stop_message([] { Tallo<LogProb>::compile(testing::example_model, 0, false); }),
              messages::value_size_zero());
}

TEST(TalloCompile, SolverFailuresStopTheCompilation) {
    struct Case {
        const char* model;
        std::string prefix;
    };
    // Errors from the solver's add and ground steps each stop with a fixed prefix, followed by the
    // failing call's name; only the prefix is matched.
    const std::vector<Case> cases = {
        // A category name that the solver's syntax refuses.
        {"{a b, c} <- source(\"/x\", Categorical). t. t -> target(\"/t\").",
         std::string(messages::clingo_add_failed()) + ": clingo_control_add failed"},
        // A cause choice whose variable nothing binds.
        {"h(X) <- P(0.5). h(a) -> target(\"/t\").",
         std::string(messages::clingo_ground_failed()) + ": clingo_control_ground failed"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(testing::stop_message([&] { Tallo<LogProb>::compile(c.model, 1, false); }), StartsWith(c.prefix))
            << c.model;
    }
}

// The products reach the circuit a chunk of the normal form at a time; the
// node is the one that all of them in one call build.
TEST(TalloCompile, ProductsOfManyChunksBuildTheNodeOfOneCall) {
    std::string model;
    // Twelve probability sources with one rule each for t, plus t if not s0. t then holds in every
    // one of the 2^12 = 4096 assignments, which is the minterm count checked below.
    for (int i = 0; i < 12; ++i) model += fmt::format("s{} <- source(\"/s/{}\", Probability).\n", i, i);
    for (int i = 0; i < 12; ++i) model += fmt::format("t if s{}.\n", i);
    model += "t if not s0.\nt -> target(\"/t\").\n";
    auto compiled = Tallo<LogProb>::compile(model, 1, false);

    // Solves the same program again outside compile to get the full normal form in one piece.
    Dnf dnf = asp::solve(build_asp_program(compiled.sources(), compiled.categorical_sources(), compiled.clauses(),
                                           compiled.comparisons(), compiled.targets().front()),
                         false);
    // The target atom t is removed from the normal form before its terms are mapped to leaf
    // indices through the channel index map.
    dnf.remove("t");
    const auto products = testing::product_terms(dnf, compiled.channels().get_index_map());
    auto circuit = compiled.circuit().lock();
    ReactiveCircuit<LogProb> whole(1);
    // The reference circuit gets the compiled leaves in the same order, decoded back to
    // probabilities, so leaf indices in the products mean the same in both circuits.
    for (const Leaf& leaf : circuit->leafs()) whole.add_leaf(LogProb::decode(leaf.value), 0.0, leaf.name);
    // All products are added in a single call; the compiled node must be identical in minterms,
    // columns, leaf dependencies and dirty state.
    whole.add_sum_product(products, "/t");

    ASSERT_EQ(circuit->target_nodes(), whole.target_nodes());
    const AlgebraicCircuit& node = circuit->structure().node(circuit->target_nodes().at("/t"));
    const AlgebraicCircuit& expected = whole.structure().node(whole.target_nodes().at("/t"));
    EXPECT_EQ(node.minterms().size(), 4096u);
    EXPECT_EQ(node.minterms(), expected.minterms());
    EXPECT_EQ(node.columns(), expected.columns());
    for (std::size_t leaf = 0; leaf < whole.leafs().size(); ++leaf) {
        EXPECT_EQ(circuit->leafs()[leaf].dependencies, whole.leafs()[leaf].dependencies) << leaf;
    }
    EXPECT_EQ(circuit->dirty(), whole.dirty());
}

TEST(TalloCompile, ARequestedStopCancelsTheCompilation) {
    std::stop_source stop;
    // The stop is requested before compile starts, so it must throw Cancelled.
    stop.request_stop();
    EXPECT_THROW(Tallo<LogProb>::compile(testing::example_model, 1, false, stop.get_token()), Cancelled);
    // Nothing of it is left behind that a later compile would meet.
    auto compiled = Tallo<LogProb>::compile(testing::example_model, 1, false);
    EXPECT_EQ(product_count(compiled, "/out/alarm"), 11u);
}

TEST(TalloWriters, WriterKindFollowsTheSourceDataType) {
    Tallo<LogProb> model = Tallo<LogProb>::compile(
        "p <- source(\"/p\", Probability). b <- source(\"/b\", Boolean). d <- source(\"/d\", Density)."
        " n <- source(\"/n\", Number). {x, y} <- source(\"/c\", Categorical). t if d > 2 and d < 1 and p and b.",
        1, false);
    struct Case {
        const char* source;
        std::size_t kind;
    };
    // The expected indices follow the order of the writer variant: Probability 0, Density 1,
    // Number 2, Boolean 3.
    for (const Case& c : std::vector<Case>{{"p", 0}, {"d", 1}, {"n", 2}, {"b", 3}}) {
        Result<TypedWriter> writer = model.make_writer_for(c.source);
        ASSERT_TRUE(writer.ok()) << c.source;
        EXPECT_EQ(writer.value().kind.index(), c.kind) << c.source;
    }
    Result<TypedWriter> writer = model.make_writer_for("d");
    // The density writer's targets follow the comparisons in rule order: d > 2 first, then d < 1.
    const auto& density = std::get<TypedWriter::Density>(writer.value().kind).writer.targets();
    ASSERT_EQ(density.size(), 2u);
    EXPECT_EQ(density[0].threshold, 2.0);
    EXPECT_TRUE(density[0].is_greater);
    EXPECT_EQ(density[1].threshold, 1.0);
    EXPECT_FALSE(density[1].is_greater);
    EXPECT_TRUE(std::get<TypedWriter::Number>(model.make_writer_for("n").value().kind).targets.empty());

    // Lookup is by atom only: topics, comparison names and categories are no sources.
    for (const char* name : {"/p", "d_gt_2", "x", "missing"}) {
        Result<TypedWriter> writer = model.make_writer_for(name);
        ASSERT_FALSE(writer.ok()) << name;
        EXPECT_EQ(writer.error().message, messages::source_not_found(name));
    }
}

}  // namespace
}  // namespace tallo
