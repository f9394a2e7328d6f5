/*
 * Formats each message of a verbose compile with fmt and writes it to stdout through one helper
 * that flushes after every write. The stable-model line renders its literals with quoted_list,
 * which puts each literal in double quotes and escapes it byte by byte.
 */
#include "language/verbose.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace tallo::verbose {
namespace {

void print_out(std::string_view text) {
    // The explicit size writes embedded NUL bytes too, and the flush keeps this line ordered with
    // the host's own output.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void append_escaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast makes bytes at or above 0x80 compare as 128 to 255 rather than as negative
        // values.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // The C1 control characters U+0080..U+009F are escaped like the C0 ones.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
            // All other bytes are copied unchanged, including the bytes of UTF-8 multibyte
            // sequences.
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

void print_model(std::string_view model) { print_out(fmt::format("Compiling Tallo from program:\n{}\n", model)); }

void print_setup(std::size_t leaf_count) { print_out(fmt::format("Setup {} signals.\n", leaf_count)); }

void print_program(std::string_view target_atom, std::string_view program) {
    print_out(fmt::format("Compiled Tallo for target {} into ASP:\n{}\n", target_atom, program));
}

void print_stable_model(std::span<const std::string_view> literals) {
    print_out(fmt::format("Found stable model: {}\n", quoted_list(literals)));
}

void print_solved(std::size_t clause_count) {
    print_out(fmt::format("Solved Tallo into a DNF with {} clauses\n", clause_count));
}

std::string quoted_list(std::span<const std::string_view> literals) {
    std::string out = "[";
    bool first = true;
    for (const std::string_view literal : literals) {
        // exchange returns the previous flag, so a separator goes before every literal except the
        // first. An empty span yields "[]".
        if (!std::exchange(first, false)) out += ", ";
        out += '"';
        append_escaped(out, literal);
        out += '"';
    }
    out += ']';
    return out;
}

}  // namespace tallo::verbose
