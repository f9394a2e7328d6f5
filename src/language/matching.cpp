/*
 * Implements the statement splitter, the literal and argument readers, and the name builders of
 * the rule language. Text is read as UTF-8: unicode::decode reads one character at a byte offset
 * and moves the offset past it, so white space, uppercase starts and alphanumerics are tested per
 * character rather than per byte. The name builders compose: comparison and cause names pass the
 * atom through sanitize, and comparison names append threshold_text, so callers giving the same
 * inputs get the same text.
 */
#include "language/matching.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/panic.h"
#include "language/messages.h"
#include "language/patterns.h"
#include "language/unicode.h"

namespace tallo::matching {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only '<' reads as lt; every other operator character gives gt.
std::string_view comparison_keyword(char op) { return op == '<' ? "lt" : "gt"; }

}  // namespace

std::vector<std::string> split_statements(std::string_view text) {
    // '.' and the ASCII digits are single bytes that never occur inside the
    // UTF-8 form of another character, so walking bytes sees the characters'
    // boundaries that matter here.
    std::vector<std::string> statements;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '.' followed by a digit is a decimal point: in q :- t > 0.25. the first '.' is skipped
        // and only the final one ends the statement.
        if (text[i] != '.' || (i + 1 < text.size() && is_ascii_digit(text[i + 1]))) continue;
        const std::string_view statement = unicode::trim(text.substr(begin, i + 1 - begin));
        if (!statement.empty()) statements.emplace_back(statement);
        // The next statement starts after this '.', so text following the last '.' is never
        // emitted.
        begin = i + 1;
    }
    return statements;
}

std::string_view predicate_of(std::string_view atom) { return atom.substr(0, atom.find('(')); }

std::string_view without_negation(std::string_view literal) {
    // Blanks as the literal pattern's \s reads them: any white space.
    const auto blanks_end = [](std::string_view text, std::size_t at) {
        // Moves `at` past each white-space character in turn and returns the offset just after the
        // last one, or `at` unchanged when none follows.
        for (std::size_t next = at; next < text.size() && unicode::is_white_space(unicode::decode(text, next));) {
            at = next;
        }
        return at;
    };
    while (literal.starts_with(patterns::NOT_KEYWORD)) {
        const std::size_t atom = blanks_end(literal, patterns::NOT_KEYWORD.size());
        // No white space after the keyword means a word that merely begins with it, not a
        // negation, so the loop stops; repeated negations are all stripped, so not not rain gives
        // rain.
        if (atom == patterns::NOT_KEYWORD.size()) break;
        literal.remove_prefix(atom);
    }
    return literal;
}

std::set<std::string, std::less<>> source_predicates(const std::vector<Source>& sources) {
    std::set<std::string, std::less<>> predicates;
    for (const Source& source : sources) predicates.emplace(predicate_of(source.atom));
    return predicates;
}

bool is_variable(std::string_view argument) {
    if (argument.empty()) return false;
    std::size_t at = 0;
    return unicode::is_uppercase(unicode::decode(argument, at));
}

std::optional<std::vector<std::string>> args_of(std::string_view atom) {
    const std::size_t open = atom.find('(');
    const std::size_t close = atom.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
    // Both parentheses present but in the wrong order, as in )p(, would give a negative slice
    // length.
    if (close < open) stop(messages::bad_slice(open + 1, close, atom));
    // p(a, b) gives the inner text a, b and so the arguments a and b.
    const auto pieces = unicode::split_commas_trimmed(atom.substr(open + 1, close - open - 1));
    return std::vector<std::string>(pieces.begin(), pieces.end());
}

bool has_variable_arg(std::string_view atom) {
    const std::size_t open = atom.find('(');
    if (open == std::string_view::npos) return is_variable(atom);
    // Up to, not including, the last character (the closing parenthesis of
    // every atom the patterns produce).
    std::size_t last = atom.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(atom[last]) & 0xC0) == 0x80) --last;
    // `last` now sits on the first byte of the final character, past any UTF-8 continuation bytes;
    // p( has its '(' at that place and stops here rather than slicing backwards.
    if (open + 1 > last) stop(messages::bad_slice(open + 1, last, atom));
    const auto pieces = unicode::split_commas_trimmed(atom.substr(open + 1, last - open - 1));
    return std::any_of(pieces.begin(), pieces.end(), is_variable);
}

std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t c = unicode::decode(text, at);
        // An alphanumeric character's bytes are copied unchanged, and any other character, however
        // many bytes it takes, becomes a single '_'.
        if (unicode::is_alphanumeric(c)) {
            out.append(text.substr(start, at - start));
        } else {
            out += '_';
        }
    }
    const std::size_t first = out.find_first_not_of('_');
    // A text with no alphanumeric character sanitizes to the empty string.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of('_') + 1 - first);
}

std::string threshold_text(double threshold) {
    // Fixed notation of the shortest round trip: at most 309 integral digits
    // or 324 fractional ones, plus sign and point.
    std::array<char, 400> buffer;
    std::string text;
    if (std::isfinite(threshold) && std::fabs(threshold) >= 0x1p53) {
        // From 2^53 on every double is integral, and fixed notation prints the
        // binary value's exact digits (1e23 as 99999999999999991611392). The
        // shortest round-trip digits padded with zeros name it as written.
        const auto result =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), threshold, std::chars_format::scientific);
        const std::string_view scientific(buffer.data(), result.ptr);  // [-]d[.ddd]e+XX
        const std::size_t e = scientific.find('e');
        int exponent = 0;
        // The exponent digits start two past 'e', skipping its sign, which is '+' for any
        // magnitude of at least 2^53.
        std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
        std::size_t digits = 0;
        for (char c : scientific.substr(0, e)) {
            if (c == '.') continue;
            text.push_back(c);
            if (c != '-') ++digits;
        }
        // exponent + 1 is the count of integral digits; the shortest digits fill the front and
        // zeros the rest: 1e23 is written 1e+23, one digit and exponent 23, so 23 zeros follow the
        // 1.
        text.append(static_cast<std::size_t>(exponent) + 1 - digits, '0');
    } else {
        const auto result =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), threshold, std::chars_format::fixed);
        text.assign(buffer.data(), result.ptr);
    }
    for (char& c : text) {
        // Applies to both branches after formatting: -0.5 is first written -0.5, then becomes
        // m0_5.
        if (c == '.') c = '_';
        if (c == '-') c = 'm';
    }
    return text;
}

std::string canonical_comparison_name(std::string_view atom, char op, double threshold) {
    return fmt::format("{}_{}_{}", sanitize(atom), comparison_keyword(op), threshold_text(threshold));
}

std::string parameterized_comparison_predicate(std::string_view predicate, char op, double threshold) {
    return fmt::format("tallo_{}_{}_{}", predicate, comparison_keyword(op), threshold_text(threshold));
}

std::string cause_atom_name(std::string_view atom, std::uint32_t k) {
    return fmt::format("{}_cause_{}", sanitize(atom), k);
}

std::string cause_atom_base_name(std::string_view atom, std::uint32_t k) {
    return cause_atom_name(predicate_of(atom), k);
}

std::string cause_complement_atom(std::string_view cause) {
    return fmt::format("{}({})", cause_complement_wrapper, cause);
}

std::string source_choice_atom(std::string_view atom) { return fmt::format("{}({})", source_choice_wrapper, atom); }

std::optional<std::string_view> unwrap(std::string_view literal, std::string_view wrapper) {
    // The size check leaves room for the wrapper, '(' and ')': tallo_not(x) gives x, and
    // tallo_not() gives an empty view.
    if (literal.size() < wrapper.size() + 2 || !literal.starts_with(wrapper) || literal[wrapper.size()] != '(' ||
        !literal.ends_with(')')) {
        return std::nullopt;
    }
    return literal.substr(wrapper.size() + 1, literal.size() - wrapper.size() - 2);
}

std::vector<std::string> get_literals(std::string_view body) {
    std::vector<std::string> literals;
    for (const auto& match : patterns::literal_regex().find_all(body)) literals.emplace_back(match.text());
    return literals;
}

}  // namespace tallo::matching
