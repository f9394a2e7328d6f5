#include "language/rules.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstddef>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/messages.h"
#include "base/panic.h"
#include "language/matching.h"
#include "language/messages.h"
#include "language/patterns.h"

namespace tallo {
namespace {

// Reads a number of the form the patterns admit ("[+-]?digits[.digits]").
// Any digit outside ASCII stops. Without an exponent a value can only leave
// the double range upwards when its integral part is huge, giving ±infinity,
// or downwards when it is nothing but a tiny fraction, giving ±0.
double parse_number(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end != digits.data() + digits.size() || error == std::errc::invalid_argument) {
        stop(messages::unwrap_err(messages::invalid_float()));
    }
    if (error == std::errc::result_out_of_range) {
        const bool negative = digits.starts_with('-');
        const std::string_view magnitude = digits.substr(negative ? 1 : 0);
        const std::size_t integral_end = magnitude.find('.');
        const bool huge = magnitude.substr(0, integral_end).find_first_not_of('0') != std::string_view::npos;
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    }
    return value;
}

// The body literal that replaces a comparison: the canonical name of a ground
// atom, or the parameterized predicate applied to the atom's own arguments.
std::string comparison_name(std::string_view atom, char op, double threshold, bool parameterized) {
    if (!parameterized) return matching::canonical_comparison_name(atom, op, threshold);
    const auto args = matching::args_of(atom);
    return fmt::format("{}({})",
                       matching::parameterized_comparison_predicate(matching::predicate_of(atom), op, threshold),
                       args ? fmt::format("{}", fmt::join(*args, ", ")) : std::string());
}

// A text made from another by replacing some of its spans, in order, and
// where each position of the new text came from. Without a replacement it is
// the old text itself, copied nowhere. Positions are looked up fastest in
// rising order.
class Rewrite {
public:
    explicit Rewrite(std::string_view from) : from_(from) {}

    // Replaces [begin, end) of the old text; spans come in order, apart.
    void replace(std::size_t begin, std::size_t end, std::string_view with) {
        copy_to(begin);
        pieces_.push_back({text_.size(), begin, end, false});
        text_.append(with);
        copied_ = end;
    }
    void finish() {
        if (!pieces_.empty()) copy_to(from_.size());
    }

    std::string_view text() const noexcept { return pieces_.empty() ? from_ : std::string_view(text_); }

    // The old position of new position `at` where a span begins: inside a
    // replacement, the start of what it replaced.
    std::size_t origin(std::size_t at) const {
        const Piece& piece = piece_of(at);
        return piece.copied ? piece.begin + (at - piece.at) : piece.begin;
    }
    // The old position of new position `at` where a span ends: after the
    // end of a replacement, the end of what it replaced.
    std::size_t origin_of_end(std::size_t at) const {
        if (at == 0) return 0;
        const Piece& piece = piece_of(at - 1);
        return piece.copied ? piece.begin + (at - piece.at) : piece.end;
    }

private:
    struct Piece {
        std::size_t at;     // where it begins in the new text
        std::size_t begin;  // what it came from in the old
        std::size_t end;
        bool copied;
    };

    void copy_to(std::size_t end) {
        if (end > copied_) {
            pieces_.push_back({text_.size(), copied_, end, true});
            text_.append(from_.substr(copied_, end - copied_));
        }
        copied_ = end;
    }

    const Piece& piece_of(std::size_t at) const {
        static constexpr Piece nothing{0, 0, 0, true};
        if (pieces_.empty()) return nothing;
        if (pieces_[last_].at > at) {
            const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                                                [](std::size_t position, const Piece& p) { return position < p.at; });
            last_ = static_cast<std::size_t>(std::prev(after) - pieces_.begin());
        }
        while (last_ + 1 < pieces_.size() && pieces_[last_ + 1].at <= at) ++last_;
        return pieces_[last_];
    }

    std::string_view from_;
    std::string text_;
    std::vector<Piece> pieces_;
    std::size_t copied_ = 0;
    mutable std::size_t last_ = 0;  // the piece of the last lookup
};

}  // namespace

std::optional<ComparisonLiteral> ComparisonLiteral::ground_for(std::string_view ground) const {
    if (!parameterized) return std::nullopt;
    if (matching::predicate_of(atom) != matching::predicate_of(ground)) return std::nullopt;
    const auto own = matching::args_of(atom);
    const auto given = matching::args_of(ground);
    if (own && given) {
        if (own->size() != given->size()) return std::nullopt;
        for (std::size_t i = 0; i < own->size(); ++i) {
            if (!matching::is_variable((*own)[i]) && (*own)[i] != (*given)[i]) return std::nullopt;
        }
    }
    ComparisonLiteral grounded = *this;
    grounded.atom = std::string(ground);
    grounded.name = matching::canonical_comparison_name(ground, op, threshold);
    grounded.parameterized = false;
    return grounded;
}

std::optional<Clause> Clause::from_str(std::string_view statement) {
    const auto match = patterns::clause_regex().find(statement);
    if (!match) return std::nullopt;
    return from_match(statement, *match);
}

Clause Clause::from_match(std::string_view statement, const Regex::Match& match, BodyLayout* layout) {
    const std::string_view body = match.group("body").value_or(std::string_view());
    const std::size_t body_at = body.empty() ? 0 : static_cast<std::size_t>(body.data() - statement.data());

    const patterns::Grammar& grammar = patterns::grammar();
    Clause clause;
    // Every comparison is found in the body as written and replaced by its
    // name in a copy; then every "and" of the copy by a blank.
    Rewrite named(body);
    for (const auto& comparison : grammar.comparison_literal.find_all(body, Regex::Utf::trusted)) {
        std::string atom(*comparison.group("comp_atom"));
        const char op = comparison.group("comp_op")->front();
        const double threshold = parse_number(*comparison.group("comp_threshold"));
        const bool parameterized = matching::has_variable_arg(atom);
        std::string name = comparison_name(atom, op, threshold, parameterized);
        named.replace(comparison.start(), comparison.end(), name);
        if (layout) layout->comparisons.push_back({body_at + comparison.start(), body_at + comparison.end()});
        clause.comparisons.push_back({op, std::move(atom), std::move(name), threshold, parameterized});
    }
    named.finish();
    Rewrite joined(named.text());
    grammar.and_keyword.for_each(named.text(), Regex::Utf::trusted, [&](const Regex::Match& keyword) {
        joined.replace(keyword.start(), keyword.end(), " ");
        if (layout) {
            layout->ands.push_back(
                {body_at + named.origin(keyword.start()), body_at + named.origin_of_end(keyword.end())});
        }
    });
    joined.finish();
    grammar.literal.for_each(joined.text(), Regex::Utf::trusted, [&](const Regex::Match& literal) {
        clause.body.emplace_back(literal.text());
        if (layout) {
            layout->literals.push_back({body_at + named.origin(joined.origin(literal.start())),
                                        body_at + named.origin_of_end(joined.origin_of_end(literal.end()))});
        }
    });
    if (layout) layout->body = {body_at, body_at + body.size()};
    if (const auto probability = match.group("probability")) clause.probability = parse_number(*probability);
    clause.atom = std::string(*match.group("atom"));
    clause.text = std::string(statement);
    return clause;
}

std::string Clause::to_asp() const {
    std::string rule = probability ? fmt::format("{{{}}}", atom) : atom;
    if (!body.empty()) rule += fmt::format(" :- {}", fmt::join(body, ", "));
    rule += ".\n";
    return rule;
}

}  // namespace tallo
