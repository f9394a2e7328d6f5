#include "channels/writers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "channels/messages.h"

namespace tallo {

void write_numbers(const std::vector<ComparisonTarget>& targets, const Vector& value,
                   std::optional<double> timestamp) {
    const double t = timestamp_or_now(timestamp);
    for (const ComparisonTarget& target : targets) {
        Vector hits(value.size());
        double* out = hits.mutable_data();
        for (std::size_t i = 0; i < value.size(); ++i) {
            const bool hit = target.is_greater ? value[i] > target.threshold : value[i] < target.threshold;
            out[i] = hit ? 1.0 : 0.0;
        }
        // A channel without a receiver discards the message.
        (void)target.sender.send(IpcMessage{std::move(hits), t});
    }
}

namespace {

// The first slot of `row`, the parameter `argument` of `distribution`, that
// lies outside its domain: NaN, or below 0 for a parameter that cannot be
// negative (a deviation, a rate). Every slot counts, those beyond a shorter
// partner row too.
std::optional<ValueError> outside_domain(std::string_view distribution, std::string_view argument, const Vector& row,
                                         bool never_negative) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (std::isnan(row[i])) return ValueError{messages::distribution_argument_nan(distribution, argument, i)};
        if (never_negative && row[i] < 0.0) {
            return ValueError{messages::distribution_argument_negative(distribution, argument, i, row[i])};
        }
    }
    return std::nullopt;
}

// The first refusal of the two rows of a distribution that has two.
std::optional<ValueError> outside_domain(std::string_view distribution, std::string_view first_argument,
                                         const Vector& first, std::string_view second_argument, const Vector& second,
                                         bool second_never_negative) {
    if (auto refused = outside_domain(distribution, first_argument, first, false)) return refused;
    return outside_domain(distribution, second_argument, second, second_never_negative);
}

// The first slot whose low lies above its high; slots without a partner
// are ignored, as the distribution ignores them.
std::optional<ValueError> bounds_reversed(const Vector& lows, const Vector& highs) {
    for (std::size_t i = 0; i < std::min(lows.size(), highs.size()); ++i) {
        if (lows[i] > highs[i]) return ValueError{messages::uniform_bounds_reversed(i, lows[i], highs[i])};
    }
    return std::nullopt;
}

}  // namespace

// A parameter outside its domain is refused here, before anything is sent:
// the formulas would turn it into a value that is no probability of it (a
// negative rate a negative one, a negative deviation the mirror image).
// The degenerate cases inside the domain (a deviation or rate of 0, equal
// bounds) are accepted and give their limits.
Result<VectorDistribution, ValueError> distribution_of(const std::string& name, std::vector<Vector> params) {
    const std::string folded = ascii_lower(name);
    auto rows = [&](std::size_t needed) { return params.size() >= needed; };
    if (folded == "normal") {
        if (!rows(2)) return ValueError{std::string(messages::normal_rows())};
        if (auto refused = outside_domain("Normal", "means", params[0], "stds", params[1], true)) return *refused;
        return VectorDistribution(VectorDistribution::Normal{std::move(params[0]), std::move(params[1])});
    }
    if (folded == "lognormal") {
        if (!rows(2)) return ValueError{std::string(messages::lognormal_rows())};
        if (auto refused = outside_domain("LogNormal", "log_means", params[0], "log_stds", params[1], true)) {
            return *refused;
        }
        return VectorDistribution(VectorDistribution::LogNormal{std::move(params[0]), std::move(params[1])});
    }
    if (folded == "exponential") {
        if (!rows(1)) return ValueError{std::string(messages::exponential_rows())};
        if (auto refused = outside_domain("Exponential", "rates", params[0], true)) return *refused;
        return VectorDistribution(VectorDistribution::Exponential{std::move(params[0])});
    }
    if (folded == "uniform") {
        if (!rows(2)) return ValueError{std::string(messages::uniform_rows())};
        if (auto refused = outside_domain("Uniform", "lows", params[0], "highs", params[1], false)) return *refused;
        if (auto refused = bounds_reversed(params[0], params[1])) return *refused;
        return VectorDistribution(VectorDistribution::Uniform{std::move(params[0]), std::move(params[1])});
    }
    return ValueError{messages::unknown_distribution(folded)};
}

}  // namespace tallo
