#pragma once

// The fixed texts of the host layer: semiring names, source lookups, gradient
// methods, Graphviz export. Hosts match on them; code and tests cite them
// from here.
#include <string>
#include <string_view>

namespace tallo::messages {

// "Unknown semiring '{}'. Supported: LogProb, MaxProduct, Fuzzy, Boolean, ProbGradient",
// the names those of the semiring list, in its order.
std::string unknown_semiring(std::string_view name);

// "No source with channel '{}' found"
std::string no_source_with_channel(std::string_view channel);

// "No categorical source with channel '{}' found"
std::string no_categorical_source_with_channel(std::string_view channel);

// A Graphviz program that could not be started: "Failed to run graphviz!: {}"
// with the start error's description.
std::string failed_to_run_graphviz(std::string_view error);

// A Graphviz program that ran and failed: "Graphviz's {} failed ({})" with
// the program's name and how it ended (below), then ": " and the first lines
// of its standard error when it printed any.
std::string graphviz_failed(std::string_view program, std::string_view how, std::string_view errors);

// How a failed program ended: "exit status {}", "signal {}", or, for one
// that exited with 0 but printed an error, "reported an error".
std::string exit_status(int status);
std::string ended_by_signal(int signal);
constexpr std::string_view reported_an_error() { return "reported an error"; }

// A file an export could not write: the operating system's error text, then
// ": cannot {} '{}'" with the step (create, write, sync, replace) and the
// file's path.
std::string export_file_failed(std::string_view error, std::string_view step, std::string_view path);

// A gradient method called on a circuit or model of another semiring:
// "{} requires the ProbGradient semiring" with the method's name
// ("source_gradients" for both source lookups).
std::string requires_prob_gradient(std::string_view method);

}  // namespace tallo::messages
