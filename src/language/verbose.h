#pragma once

// Everything a verbose compile prints, in the order a compile prints it, and
// the one place that writes it: the model text, the signal count, the
// answer-set program, one line per stable model, and the size of the normal
// form. Each print writes its text at once and flushes it, so that the lines
// keep their order with whatever the host prints itself.
//
// Safe on any thread; lines printed by two compiles at once may interleave.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tallo::verbose {

// "Compiling Tallo from program:" and the model text as passed, each ending
// with a line feed.
void print_model(std::string_view model);

// "Setup {} signals."
void print_setup(std::size_t leaf_count);

// "Compiled Tallo for target {atom} into ASP:", then the program and one more
// line feed.
void print_program(std::string_view target_atom, std::string_view program);

// "Found stable model: " and the model's literals as a quoted list.
void print_stable_model(std::span<const std::string_view> literals);

// "Solved Tallo into a DNF with {} clauses"
void print_solved(std::size_t clause_count);

// The literals as the stable-model line shows them: ["rain", "-sunny"], each
// in double quotes with '"' and '\' escaped by a backslash and control
// characters escaped.
std::string quoted_list(std::span<const std::string_view> literals);

}  // namespace tallo::verbose
