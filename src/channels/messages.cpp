/*
 * Returns the channels' fixed texts. Those without values are string views of literals, which live
 * for the whole program, so callers may keep them; those with values are formatted by fmt into new
 * strings.
 */
#include "channels/messages.h"

#include <fmt/format.h>

namespace tallo::messages {

std::string_view unix_timestamp_failed() { return "Acquiring UNIX timestamp failed!"; }

std::string_view sampler_timestamp_failed() { return "Acquiring timestamp failed!"; }

std::string_view duration_negative() { return "cannot convert float seconds to Duration: value is negative"; }

std::string_view duration_too_big() {
    return "cannot convert float seconds to Duration: value is either too big or NaN";
}

std::string_view could_not_join_writer() { return "Could not join with writer thread!"; }

std::string_view failed_to_spawn_thread() { return "failed to spawn thread"; }

std::string_view unknown_exception() { return "unknown exception"; }

std::string_view normal_rows() { return "Normal requires [[means], [stds]]"; }

std::string_view lognormal_rows() { return "LogNormal requires [[log_means], [log_stds]]"; }

std::string_view exponential_rows() { return "Exponential requires [[rates]]"; }

std::string_view uniform_rows() { return "Uniform requires [[lows], [highs]]"; }

std::string unknown_distribution(std::string_view name) {
    return fmt::format("Unknown distribution '{}'. Supported: normal, lognormal, exponential, uniform", name);
}

std::string distribution_argument_nan(std::string_view distribution, std::string_view argument, std::size_t slot) {
    // The slot index follows the argument name in brackets, e.g. ("Normal", "means", 0) gives
    // "Normal: means[0] is NaN".
    return fmt::format("{}: {}[{}] is NaN", distribution, argument, slot);
}

std::string distribution_argument_negative(std::string_view distribution, std::string_view argument,
                                           std::size_t slot, double value) {
    // fmt prints the double in its shortest form, so a std of -1 in slot 1 reads "Normal: stds[1]
    // is -1, below 0".
    return fmt::format("{}: {}[{}] is {}, below 0", distribution, argument, slot, value);
}

std::string uniform_bounds_reversed(std::size_t slot, double low, double high) {
    // The slot is passed twice so that both bounds name the same index, e.g. (0, 2, 1) gives
    // "Uniform: lows[0] is 2, above highs[0] (1)".
    return fmt::format("Uniform: lows[{}] is {}, above highs[{}] ({})", slot, low, slot, high);
}

}  // namespace tallo::messages
