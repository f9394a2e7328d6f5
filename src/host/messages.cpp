/*
 * Formats the host layer's fixed texts with fmt. Each function fills one template with its
 * arguments and returns a new string, keeping no state, so code and tests get the same text for
 * the same inputs.
 */
#include "host/messages.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "circuit/semiring.h"

namespace tallo::messages {

std::string failed_to_run_graphviz(std::string_view error) {
    return fmt::format("Failed to run graphviz!: {}", error);
}

std::string graphviz_failed(std::string_view program, std::string_view how, std::string_view errors) {
    // An empty `errors` drops the trailing ": ", so the text ends at the parenthesis. For example,
    // program "dot" and how "exit status 1" give "Graphviz's dot failed (exit status 1)".
    if (errors.empty()) return fmt::format("Graphviz's {} failed ({})", program, how);
    return fmt::format("Graphviz's {} failed ({}): {}", program, how, errors);
}

std::string exit_status(int status) { return fmt::format("exit status {}", status); }

std::string ended_by_signal(int signal) { return fmt::format("signal {}", signal); }

std::string export_file_failed(std::string_view error, std::string_view step, std::string_view path) {
    return fmt::format("{}: cannot {} '{}'", error, step, path);
}

std::string requires_prob_gradient(std::string_view method) {
    return fmt::format("{} requires the ProbGradient semiring", method);
}

std::string unknown_semiring(std::string_view name) {
    // The supported names come from joining SemiringTypes::names with ", ", so a change to that
    // list changes this text.
    return fmt::format("Unknown semiring '{}'. Supported: {}", name, fmt::join(SemiringTypes::names, ", "));
}

std::string no_source_with_channel(std::string_view channel) {
    return fmt::format("No source with channel '{}' found", channel);
}

std::string no_categorical_source_with_channel(std::string_view channel) {
    return fmt::format("No categorical source with channel '{}' found", channel);
}

}  // namespace tallo::messages
