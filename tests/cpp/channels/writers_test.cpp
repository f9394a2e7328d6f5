/*
 * Tests two parts of the channel writers. write_numbers compares every element of a Vector
 * strictly with each target's threshold. It sends that target a vector of 1s and 0s with one
 * timestamp, either the given one or the wall clock, and a target whose reader is gone does not
 * stop the rest. distribution_of picks a distribution by name, folding ASCII case only, then
 * checks the row count and every parameter against its domain in row and slot order, refusing with
 * the message of the first failure. Degenerate parameters are accepted, and their cdf gives the
 * limiting steps.
 */
#include "channels/writers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/vector.h"
#include "channels/channel.h"
#include "channels/distribution.h"
#include "channels/ipc.h"
#include "channels/messages.h"

namespace tallo {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Copies a Vector's elements so gtest can compare and print them.
std::vector<double> elements(const Vector& v) { return {v.begin(), v.end()}; }

// The next message of `receiver`, waiting at most a second.
IpcMessage next(IpcReceiver& receiver) {
    auto received = receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    // A missing message fails here and yields an empty Vector with a NaN timestamp, so the
    // caller's checks fail rather than reading an absent message.
    EXPECT_TRUE(received.message.has_value());
    return received.message ? std::move(*received.message) : IpcMessage{Vector(), nan};
}

TEST(WriteNumbers, ComparesStrictlyPerTargetAndNanNeverHolds) {
    auto [above_sender, above] = make_channel<IpcMessage>();
    auto [below_sender, below] = make_channel<IpcMessage>();
    std::vector<ComparisonTarget> targets;
    // Both targets share the threshold 3; the flag picks greater-than for the first and less-than
    // for the second, as the results below show.
    targets.push_back({3.0, true, std::move(above_sender)});
    targets.push_back({3.0, false, std::move(below_sender)});

    write_numbers(targets, Vector{1.0, 5.0, nan, 3.0}, 2.0);

    IpcMessage greater = next(above);
    // Against 3 with {1, 5, NaN, 3} only 5 is greater: 3 fails because the comparison is strict,
    // and NaN compares false either way.
    EXPECT_EQ(elements(greater.value), (std::vector<double>{0.0, 1.0, 0.0, 0.0}));
    EXPECT_EQ(greater.timestamp, 2.0);
    IpcMessage less = next(below);
    // Below 3 only 1 holds; NaN again gives 0.
    EXPECT_EQ(elements(less.value), (std::vector<double>{1.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(less.timestamp, 2.0);
}

TEST(WriteNumbers, TargetWithoutReaderDoesNotKeepTheOthersFromTheirMessage) {
    auto [gone_sender, gone] = make_channel<IpcMessage>();
    auto [live_sender, live] = make_channel<IpcMessage>();
    // Releasing the receiver leaves the first target with no reader before the write.
    gone.release();
    std::vector<ComparisonTarget> targets;
    targets.push_back({0.0, true, std::move(gone_sender)});
    targets.push_back({0.0, true, std::move(live_sender)});

    write_numbers(targets, Vector{1.0}, std::nullopt);

    // The live target still gets its message although the target before it cannot deliver.
    IpcMessage message = next(live);
    EXPECT_EQ(elements(message.value), std::vector<double>{1.0});
    EXPECT_GT(message.timestamp, 1.0e9);  // the wall clock, read once
}

Result<VectorDistribution, ValueError> distribution_of_rows(const std::string& name,
                                                           const std::vector<std::vector<double>>& rows) {
    std::vector<Vector> params;
    // Each row becomes a Vector through a span over its doubles.
    for (const auto& row : rows) params.emplace_back(std::span<const double>(row));
    return distribution_of(name, std::move(params));
}

// One distribution_of call and what it must give; tag is compared only when refusal is empty.
struct DistributionCase {
    std::string name;
    std::vector<std::vector<double>> rows;
    VectorDistribution::Tag tag;  // when accepted
    std::string refusal;          // empty when accepted
};

class DistributionOf : public ::testing::TestWithParam<DistributionCase> {};

TEST_P(DistributionOf, SelectsByFoldedNameAndChecksRows) {
    const DistributionCase& c = GetParam();
    Result<VectorDistribution, ValueError> chosen = distribution_of_rows(c.name, c.rows);
    // An empty refusal means the call must succeed with the given tag; otherwise the error text
    // must match exactly.
    if (c.refusal.empty()) {
        ASSERT_TRUE(chosen) << chosen.error().message;
        EXPECT_EQ(chosen.value().tag(), c.tag);
    } else {
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().message, c.refusal);
    }
}

using Tag = VectorDistribution::Tag;

// Names match after ASCII lowercasing, so NORMAL and LogNormal pass while a trailing space or a
// non-ASCII letter does not, and the refusal quotes the folded name, as with gamma. Normal and
// uniform are refused with one row, and every distribution with none. Extra rows and rows of
// unequal length are allowed. The Tag::Normal given in refused cases is never compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, DistributionOf,
    ::testing::Values(
        DistributionCase{"normal", {{0.0}, {1.0}}, Tag::Normal, ""},
        DistributionCase{"NORMAL", {{0.0}, {1.0}}, Tag::Normal, ""},
        DistributionCase{"LogNormal", {{0.0}, {1.0}, {7.0}}, Tag::LogNormal, ""},
        DistributionCase{"Uniform", {{0.0, 1.0}, {2.0}}, Tag::Uniform, ""},
        DistributionCase{"normal", {{0.0}}, Tag::Normal, std::string(messages::normal_rows())},
        DistributionCase{"lognormal", {}, Tag::Normal, std::string(messages::lognormal_rows())},
        DistributionCase{"exponential", {}, Tag::Normal, std::string(messages::exponential_rows())},
        DistributionCase{"uniform", {{0.0}}, Tag::Normal, std::string(messages::uniform_rows())},
        DistributionCase{"Gamma", {}, Tag::Normal, messages::unknown_distribution("gamma")},
        DistributionCase{"normal ", {{0.0}, {1.0}}, Tag::Normal, messages::unknown_distribution("normal ")},
        // only ASCII letters are folded
        DistributionCase{"NÖRMAL", {{0.0}, {1.0}}, Tag::Normal, messages::unknown_distribution("nÖrmal")},
        // too few rows are told before what the rows hold
        DistributionCase{"normal", {{nan}}, Tag::Normal, std::string(messages::normal_rows())}));

// Every parameter is checked against its domain, the threshold aside (a
// lognormal's arguments matter even where every threshold lies at or below
// 0, which gives zeros whatever they are), in the order of the rows and
// slots; the refusal names the first that fails.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheDomain, DistributionOf,
    ::testing::Values(
        DistributionCase{"normal", {{0.0, 1.0}, {1.0, -1.0}}, Tag::Normal,
                         messages::distribution_argument_negative("Normal", "stds", 1, -1.0)},
        DistributionCase{"normal", {{nan}, {-1.0}}, Tag::Normal,
                         messages::distribution_argument_nan("Normal", "means", 0)},
        // a slot beyond the shorter row is checked too
        DistributionCase{"normal", {{0.0}, {1.0, nan}}, Tag::Normal,
                         messages::distribution_argument_nan("Normal", "stds", 1)},
        DistributionCase{"lognormal", {{0.0}, {-0.5}}, Tag::Normal,
                         messages::distribution_argument_negative("LogNormal", "log_stds", 0, -0.5)},
        DistributionCase{"lognormal", {{0.0, nan}, {1.0}}, Tag::Normal,
                         messages::distribution_argument_nan("LogNormal", "log_means", 1)},
        DistributionCase{"exponential", {{1.0, -1.0}}, Tag::Normal,
                         messages::distribution_argument_negative("Exponential", "rates", 1, -1.0)},
        DistributionCase{"exponential", {{nan}}, Tag::Normal,
                         messages::distribution_argument_nan("Exponential", "rates", 0)},
        DistributionCase{"uniform", {{0.0, 2.0}, {1.0, 1.0}}, Tag::Normal, messages::uniform_bounds_reversed(1, 2.0, 1.0)},
        DistributionCase{"uniform", {{0.0, nan}, {1.0, 1.0}}, Tag::Normal,
                         messages::distribution_argument_nan("Uniform", "lows", 1)},
        DistributionCase{"uniform", {{-5.0}, {nan}}, Tag::Normal, messages::distribution_argument_nan("Uniform", "highs", 0)},
        // inside the domain: negative means and bounds, infinite parameters,
        // -0.0, a low without a high, a row beyond those used
        DistributionCase{"normal", {{-1.0}, {-0.0}}, Tag::Normal, ""},
        DistributionCase{"lognormal", {{-1.0}, {inf}}, Tag::LogNormal, ""},
        DistributionCase{"exponential", {{inf}, {-1.0}}, Tag::Exponential, ""},
        DistributionCase{"uniform", {{-inf, 5.0}, {-1.0}}, Tag::Uniform, ""}));

// Parameters plus a point x whose cdf is worked out by hand.
struct LimitCase {
    std::string name;
    std::vector<std::vector<double>> rows;
    double x;
    std::vector<double> expected;  // by hand
};

class DegenerateArguments : public ::testing::TestWithParam<LimitCase> {};

// The edges of each domain are accepted and give their limits: a deviation
// of 0 a step at the mean, a rate of 0 no probability at all, equal bounds a
// step at the bound.
TEST_P(DegenerateArguments, AreAcceptedAndGiveTheirLimits) {
    const LimitCase& c = GetParam();
    Result<VectorDistribution, ValueError> chosen = distribution_of_rows(c.name, c.rows);
    ASSERT_TRUE(chosen) << chosen.error().message;
    // Exact equality holds because each limit is exactly 0 or 1.
    EXPECT_EQ(elements(chosen.value().cdf(c.x)), c.expected);
}

// Worked: a normal with deviation 0 at x = 1 gives 1 for mean 0.5 and 0 for mean 1.5, and the
// lognormal likewise with log means -0.5 and 0.5. Rate 0 gives 0 at x = 3. Bounds 1 and 1 give 0
// at x = 1 and 1 at x = 1.5.
INSTANTIATE_TEST_SUITE_P(
    Limits, DegenerateArguments,
    ::testing::Values(LimitCase{"normal", {{0.5, 1.5}, {0.0, 0.0}}, 1.0, {1.0, 0.0}},
                      LimitCase{"lognormal", {{-0.5, 0.5}, {0.0, 0.0}}, 1.0, {1.0, 0.0}},  // ln 1 = 0
                      LimitCase{"exponential", {{0.0, 0.0}}, 3.0, {0.0, 0.0}},
                      LimitCase{"uniform", {{1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}}, 1.0, {0.0, 0.0, 0.0}},
                      LimitCase{"uniform", {{1.0}, {1.0}}, 1.5, {1.0}}));

TEST(DistributionOfRows, ExponentialUsesOnlyItsFirstRow) {
    // A second row holding 9 is passed too; std::get throws unless the result is the exponential
    // alternative, and only the first row's rate is kept.
    auto chosen = distribution_of("exponential", {Vector{1.0}, Vector{9.0}});
    const auto& exponential = std::get<VectorDistribution::Exponential>(chosen.value().variant());
    EXPECT_EQ(elements(exponential.rates), std::vector<double>{1.0});
}

}  // namespace
}  // namespace tallo
