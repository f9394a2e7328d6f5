#include "language/statement_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "language/matching.h"
#include "language/patterns.h"
#include "language/unicode.h"

namespace tallo {
namespace {

constexpr std::size_t none = std::string_view::npos;
constexpr std::string_view operator_characters = "+-*/\\^&|~?<=>!@:";
constexpr Regex::Utf trusted = Regex::Utf::trusted;

bool opens(char c) { return c == '(' || c == '[' || c == '{'; }
bool closes(char c) { return c == ')' || c == ']' || c == '}'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The depth measure, fed the statement one byte at a time. Each open bracket
// is a level; its depth, once closed, is 1 + the deepest of its elements, an
// element's depth being its operators plus its deepest child.
class DepthMeter {
public:
    explicit DepthMeter(std::size_t limit) : limit_(limit) {}

    // False as soon as the depth is known to exceed the limit.
    bool feed(char c) {
        if (opens(c)) {
            open_.emplace_back();
            ++committed_;
        } else if (closes(c)) {
            if (!open_.empty()) close();
        } else if (c == ',' || c == ';') {
            if (!open_.empty()) {
                Level& level = open_.back();
                level.deepest = std::max(level.deepest, level.element());
                committed_ -= level.operators;
                level.operators = level.child = 0;
            }
        } else if (!open_.empty() && operator_characters.find(c) != std::string_view::npos) {
            ++open_.back().operators;
            ++committed_;
        }
        return committed_ <= limit_;
    }

    // The depth of the whole text fed, brackets left open closing at its end.
    std::size_t finish() {
        while (!open_.empty()) close();
        return std::min(top_, limit_ + 1);
    }

private:
    struct Level {
        std::size_t operators = 0;  // in the current element
        std::size_t child = 0;      // the deepest bracket closed in the current element
        std::size_t deepest = 0;    // the deepest element finished so far

        std::size_t element() const noexcept { return operators + child; }
        std::size_t depth() const noexcept { return 1 + std::max(deepest, element()); }
    };

    void close() {
        const Level done = open_.back();
        open_.pop_back();
        committed_ -= 1 + done.operators;
        std::size_t& child = open_.empty() ? top_ : open_.back().child;
        child = std::max(child, done.depth());
    }

    std::size_t limit_;
    std::vector<Level> open_;
    std::size_t top_ = 0;  // the deepest bracket outside every other
    // Open brackets plus the operators of their current elements: what is
    // open already adds up to at least this, so once it passes the limit,
    // the depth does too.
    std::size_t committed_ = 0;
};

std::size_t depth_of(std::string_view statement, std::size_t limit) {
    DepthMeter meter(limit);
    for (const char c : statement) {
        if (!meter.feed(c)) return limit + 1;
    }
    return meter.finish();
}

bool is_statement_keyword(std::string_view word) {
    return word == patterns::PROBABILITY_KEYWORD || word == patterns::SOURCE_KEYWORD ||
           word == patterns::TARGET_KEYWORD;
}
bool is_rule_keyword(std::string_view word) {
    return word == patterns::IF_KEYWORD || word == patterns::AND_KEYWORD || word == patterns::NOT_KEYWORD;
}

// A misreading at a byte of the statement; the first by position is the one
// reported.
struct Found {
    std::size_t at;
    Misreading misreading;
};

class First {
public:
    void offer(std::size_t at, Misreading misreading) {
        if (!found_ || at < found_->at) found_ = Found{at, misreading};
    }
    void offer(const std::optional<Found>& found) {
        if (found) offer(found->at, found->misreading);
    }
    // Whether a misreading was found before byte `at`: nothing found from
    // there on can come first.
    bool found_before(std::size_t at) const { return found_ && found_->at < at; }
    std::optional<Misreading> misreading() const {
        return found_ ? std::optional<Misreading>(found_->misreading) : std::nullopt;
    }

private:
    std::optional<Found> found_;
};

// Where the pieces of a statement lie, character by character: only to say
// what is wrong at a place the strict reading did not cover.
class Text {
public:
    explicit Text(std::string_view text) : text_(text) {}

    std::string_view all() const noexcept { return text_; }
    std::size_t size() const noexcept { return text_.size(); }
    char operator[](std::size_t at) const { return text_[at]; }
    std::string_view span(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }

    std::size_t next(std::size_t at) const {
        unicode::decode(text_, at);
        return at;
    }
    std::string_view character(std::size_t at) const { return span(at, next(at)); }
    bool word_at(std::size_t at) const {
        if (at >= text_.size()) return false;
        return unicode::is_word_character(unicode::decode(text_, at));
    }
    bool blank_at(std::size_t at) const {
        if (at >= text_.size()) return false;
        return unicode::is_white_space(unicode::decode(text_, at));
    }
    std::size_t word_end(std::size_t at) const {
        while (word_at(at)) at = next(at);
        return at;
    }
    std::size_t blanks_end(std::size_t at) const {
        while (blank_at(at)) at = next(at);
        return at;
    }
    // The byte after the bracket that closes the one at `open` (every kind
    // nests), or `none` when none does before `limit`.
    std::size_t after_close(std::size_t open, std::size_t limit) const {
        std::size_t depth = 0;
        for (std::size_t at = open; at < limit; ++at) {
            if (opens(text_[at])) {
                ++depth;
            } else if (closes(text_[at]) && --depth == 0) {
                return at + 1;
            }
        }
        return none;
    }
    // The same, or the text's end.
    std::size_t bracketed_end(std::size_t open) const {
        const std::size_t end = after_close(open, text_.size());
        return end == none ? text_.size() : end;
    }
    // The first byte of a character beyond ASCII in [begin, end), if any.
    std::size_t non_ascii(std::size_t begin, std::size_t end) const {
        for (std::size_t at = begin; at < end; ++at) {
            if (static_cast<unsigned char>(text_[at]) >= 0x80) return at;
        }
        return none;
    }

private:
    std::string_view text_;
};

// 1: the first argument list that the atom pattern does not take whole,
// outside [exempt_begin, exempt_end).
std::optional<Misreading> unreadable_list(const patterns::Grammar& grammar, const Text& text, std::size_t exempt_begin,
                                          std::size_t exempt_end) {
    std::size_t from = 0;
    while (const auto opening = grammar.list_opening.find(text.all(), from, trusted)) {
        const std::size_t word = opening->start();
        const std::size_t open = opening->end() - 1;
        from = opening->end();
        if (word >= exempt_begin && word < exempt_end) {
            from = exempt_end;
            continue;
        }
        if (is_statement_keyword(*opening->group("word"))) continue;
        const std::size_t stop = grammar.argument_characters.match_at(text.all(), open + 1, trusted)->end();
        if (stop < text.size() && text[stop] == ')' && stop > open + 1) {
            from = stop + 1;
            continue;
        }
        // The list ends where its bracket closes, or where the exempt part
        // or the statement begins.
        const std::size_t limit = exempt_begin > open ? std::min(exempt_begin, text.size()) : text.size();
        const std::size_t closed = text.after_close(open, limit);
        const std::size_t end = closed == none ? limit : closed;
        const std::string_view atom = text.span(word, end);
        bool nested = false;
        for (std::size_t at = open + 1; at < end; ++at) nested = nested || opens(text[at]);
        if (nested) return Misreading{Misread::NestedTerm, atom, {}};
        if (closed == none) return Misreading{Misread::NotClosed, atom, {}};
        if (stop == open + 1 && text[stop] == ')') return Misreading{Misread::EmptyList, atom, {}};
        if (text[stop] == '"') {
            const auto declaration = grammar.declaration_opening.find(text.all(), 0, trusted);
            if (declaration && declaration->group("keyword")->data() == text.all().data() + word) {
                return Misreading{Misread::DeclarationKeyword, text.span(word, open), {}};
            }
        }
        return Misreading{Misread::Character, atom, text.character(stop)};
    }
    return std::nullopt;
}

// The arguments of an atom as matching::args_of splits them, each of which
// the solver must read as one name, variable or whole number.
std::optional<Misreading> argument_fault(std::string_view atom) {
    const std::size_t open = atom.find('(');
    if (open == std::string_view::npos || !atom.ends_with(')')) return std::nullopt;
    std::string_view rest = atom.substr(open + 1, atom.size() - open - 2);
    if (unicode::trim(rest).empty()) return Misreading{Misread::BlankList, atom, {}};
    for (bool last = false; !last;) {
        const std::size_t comma = rest.find(',');
        last = comma == std::string_view::npos;
        const std::string_view argument = unicode::trim(rest.substr(0, comma));
        if (!last) rest.remove_prefix(comma + 1);
        if (argument.empty()) return Misreading{Misread::EmptyArgument, atom, {}};
        for (std::size_t at = 0; at < argument.size();) {
            if (unicode::is_white_space(unicode::decode(argument, at))) {
                return Misreading{Misread::TwoWords, atom, argument};
            }
        }
        if (is_ascii_digit(argument.front()) && !std::all_of(argument.begin(), argument.end(), is_ascii_digit)) {
            return Misreading{Misread::NotANumber, atom, argument};
        }
    }
    return std::nullopt;
}

// An atom of a rule, at [begin, end), that reaches the solver: ASCII only
// (`whole` says whether its arguments reach it too).
void check_atom(const Text& text, std::size_t begin, std::size_t end, bool whole, First& first) {
    const std::string_view atom = text.span(begin, end);
    const std::size_t open = whole ? end : begin + std::min(atom.size(), atom.find('('));
    if (const std::size_t foreign = text.non_ascii(begin, open); foreign != none) {
        first.offer(begin, {Misread::NonAscii, atom, text.character(foreign)});
    }
    if (whole) {
        if (const auto fault = argument_fault(atom)) first.offer(begin, *fault);
    }
}

// A body literal, which reaches the solver as written; where its atom begins
// (after "not" and blanks).
std::size_t check_literal(const Text& text, BodyLayout::Span literal, First& first) {
    const std::size_t atom = literal.end - matching::without_negation(text.span(literal.begin, literal.end)).size();
    check_atom(text, atom, literal.end, true, first);
    return atom;
}

// What is wrong in [from, to), a part of a rule that its pieces do not
// cover, by the shapes a writer meant otherwise: a blank or another bracket
// than an argument list's after a word, a list run on into a word or a
// bracket, a '-' before a word. Nothing when there is none; with `loose`,
// words, blanks and P(...) stand (what a malformed probability part leaves).
std::optional<Found> shape_fault(const Text& text, std::size_t from, std::size_t to, bool loose,
                                 std::size_t operators_from = 0) {
    std::size_t operator_at = none;
    for (std::size_t at = from; at < to;) {
        const char c = text[at];
        if (text.word_at(at)) {
            const std::size_t word_end = text.word_end(at);
            const std::string_view word = text.span(at, word_end);
            if (word_end < text.size() && text[word_end] == '(') {
                const std::size_t end = text.bracketed_end(word_end);
                // A keyword's bracket is no argument list.
                if (is_rule_keyword(word)) {
                    return Found{word_end, {Misread::StrayBracket, text.span(word_end, end), text.character(word_end)}};
                }
                const bool probability = word == patterns::PROBABILITY_KEYWORD;
                // P(...) stands only where a probability part stood.
                if (probability && !loose) {
                    return Found{at, {Misread::StrayBracket, text.span(at, end), text.character(word_end)}};
                }
                if (!probability && end < text.size() && (text.word_at(end) || opens(text[end]))) {
                    return Found{at, {Misread::RunOn, text.span(at, end), text.character(end)}};
                }
                at = end;
                continue;
            }
            const std::size_t after = text.blanks_end(word_end);
            if (after > word_end && after < text.size() && opens(text[after]) && !is_rule_keyword(word)) {
                return Found{at, {Misread::BlankBeforeBracket, text.span(at, after), text.character(after)}};
            }
            if (after == word_end && after < text.size() && opens(text[after])) {
                return Found{at,
                             {Misread::StrayBracket, text.span(at, text.bracketed_end(after)), text.character(after)}};
            }
            at = word_end;
            continue;
        }
        if (c == '-' && text.word_at(at + 1)) {
            std::size_t before = at;
            while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
            // After '<' or '>' and blanks a '-' is the sign of a threshold
            // (or of what is meant as one).
            if (before == 0 || (text[before - 1] != '<' && text[before - 1] != '>')) {
                return Found{at, {Misread::Minus, text.span(at, text.word_end(at + 1)), {}}};
            }
        }
        if (opens(c)) {
            return Found{at, {Misread::StrayBracket, text.span(at, text.bracketed_end(at)), text.character(at)}};
        }
        if (!loose && operator_at == none && at >= operators_from && c != ',' && !text.blank_at(at)) {
            operator_at = at;
        }
        at = text.next(at);
    }
    if (operator_at == none) return std::nullopt;
    const std::size_t end = text.word_end(text.blanks_end(text.next(operator_at)));
    return Found{operator_at, {Misread::Operator, unicode::trim(text.span(from, end)), text.character(operator_at)}};
}

// A comparison at [begin, end) whose threshold runs on: up to the word
// characters and points before digits after it, and a bracket after those.
Found threshold_run_on(const Text& text, std::size_t begin, std::size_t end) {
    std::size_t stop = end;
    while (stop < text.size()) {
        if (text.word_at(stop)) {
            stop = text.next(stop);
        } else if (text[stop] == '.' && stop + 1 < text.size() && is_ascii_digit(text[stop + 1])) {
            ++stop;
        } else {
            if (opens(text[stop])) ++stop;
            break;
        }
    }
    return Found{begin, {Misread::Threshold, text.span(begin, stop), {}}};
}

// What is wrong in the gap [at, to) of a body, which holds more than commas
// and blanks, after the item at `item` (none when there is none).
std::optional<Found> gap_fault(const Text& text, const BodyLayout::Span* item, bool after_comparison, std::size_t at,
                               std::size_t to) {
    if (after_comparison && item->end == at && !text.blank_at(at) && text[at] != ',') {
        return threshold_run_on(text, item->begin, item->end);
    }
    return shape_fault(text, item ? item->begin : at, to, false, at);
}

// Whether a body's text between its pieces holds only commas and blanks.
bool covered(std::string_view gap) {
    for (std::size_t at = 0; at < gap.size();) {
        if (gap[at] == ',') {
            ++at;
        } else if (!unicode::is_white_space(unicode::decode(gap, at))) {
            return false;
        }
    }
    return true;
}

// 2: the pieces of a rule that the clause pattern matched.
std::optional<Misreading> rule_fault(const patterns::Grammar& grammar, const Text& text, const Regex::Match& match,
                                     const Clause& clause, const BodyLayout& layout) {
    First first;
    const std::size_t start = match.start();
    // Read from a later atom because the probability part is malformed: what
    // is left of that part after the match stands too.
    bool loose_suffix = false;
    if (start > 0) {
        const auto arrow = grammar.arrow_opening.match_at(text.all(), 0, trusted);
        if (arrow && arrow->end() <= start) {
            loose_suffix = true;
            first.offer(shape_fault(text, arrow->end(), start, true));
        } else if (const auto shape = shape_fault(text, 0, start, true)) {
            first.offer(shape);
        } else {
            first.offer(0, {Misread::TextInFront, unicode::trim(text.span(0, start)), match.text()});
        }
    }
    const std::string_view head = *match.group("atom");
    const std::size_t head_at = static_cast<std::size_t>(head.data() - text.all().data());
    check_atom(text, head_at, head_at + head.size(), true, first);

    // The body's pieces in order: comparisons and literals (the items) and
    // the "and"s between them.
    struct Piece {
        BodyLayout::Span span;
        const ComparisonLiteral* comparison;  // null for a literal or an "and"
        bool is_and;
    };
    std::vector<Piece> pieces;
    pieces.reserve(layout.comparisons.size() + layout.literals.size() + layout.ands.size());
    for (std::size_t i = 0; i < layout.comparisons.size(); ++i) {
        pieces.push_back({layout.comparisons[i], &clause.comparisons[i], false});
    }
    // Both lists are in order: the comparison that a literal may meet is the
    // first that ends after the literal begins.
    auto comparison = layout.comparisons.begin();
    for (const BodyLayout::Span& literal : layout.literals) {
        while (comparison != layout.comparisons.end() && comparison->end <= literal.begin) ++comparison;
        // A comparison's name stands for the comparison; a literal that runs
        // on from a name took more than the comparison.
        if (comparison != layout.comparisons.end() && comparison->begin < literal.end) {
            if (*comparison != literal) first.offer(threshold_run_on(text, comparison->begin, comparison->end));
            continue;
        }
        pieces.push_back({literal, nullptr, false});
    }
    const auto by_position = [](const Piece& a, const Piece& b) { return a.span.begin < b.span.begin; };
    std::inplace_merge(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(layout.comparisons.size()),
                       pieces.end(), by_position);
    const std::size_t items = pieces.size();
    for (const BodyLayout::Span& keyword : layout.ands) pieces.push_back({keyword, nullptr, true});
    std::inplace_merge(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(items), pieces.end(), by_position);

    std::size_t at = layout.body.begin;
    const Piece* item = nullptr;     // the last comparison or literal
    const Piece* keyword = nullptr;  // an "and" since it
    for (const Piece& piece : pieces) {
        // Pieces come in order, and so does what is found at them.
        if (first.found_before(item ? item->span.begin : at)) break;
        if (piece.span.begin < at) {
            // Inside what an unspaced comparison covered: its literals still
            // reach the solver.
            if (!piece.is_and && !piece.comparison) check_literal(text, piece.span, first);
            at = std::max(at, piece.span.end);
            continue;
        }
        const std::string_view gap = text.span(at, piece.span.begin);
        const bool separated = !gap.empty() || keyword;
        // and(x): the rule reads the literal x; its brackets stand where a
        // blank would.
        const bool and_bracket = keyword && !piece.is_and && gap == "(" && at == keyword->span.end &&
                                 piece.span.end < text.size() && text[piece.span.end] == ')';
        if (!and_bracket && !covered(gap)) {
            first.offer(gap_fault(text, item ? &item->span : nullptr, item && item->comparison, at, piece.span.end));
        }
        if (piece.is_and) {
            if (!item || keyword) {
                first.offer(
                    piece.span.begin,
                    {Misread::LoneAnd, text.span(item ? item->span.begin : piece.span.begin, piece.span.end), {}});
            }
            keyword = &piece;
            at = piece.span.end;
            continue;
        }
        if (item && !separated) {
            if (item->comparison) {
                first.offer(threshold_run_on(text, item->span.begin, item->span.end));
            } else {
                first.offer(item->span.begin, {Misread::RunOn, text.span(item->span.begin, item->span.end),
                                               text.character(piece.span.begin)});
            }
        }
        at = piece.span.end;
        if (piece.comparison) {
            check_atom(text, piece.span.begin, piece.span.begin + piece.comparison->atom.size(),
                       piece.comparison->parameterized, first);
        } else {
            const std::size_t atom = check_literal(text, piece.span, first);
            // temp>30: the literals stand, as the design reads them. (Only
            // an operator after the literal can make one.)
            const std::size_t after = text.blanks_end(piece.span.end);
            if (after < text.size() && patterns::COMPARISON_OPERATORS.find(text[after]) != std::string_view::npos) {
                if (const auto unspaced = grammar.unspaced_comparison.match_at(text.all(), atom, trusted);
                    unspaced && unspaced->end() > piece.span.end) {
                    at = unspaced->end();
                }
            }
        }
        if (and_bracket) ++at;
        item = &piece;
        keyword = nullptr;
    }
    if (keyword) {
        first.offer(
            keyword->span.begin,
            {Misread::LoneAnd, text.span(item ? item->span.begin : keyword->span.begin, keyword->span.end), {}});
    }
    if (at < layout.body.end && !covered(text.span(at, layout.body.end))) {
        first.offer(gap_fault(text, item ? &item->span : nullptr, item && item->comparison, at, layout.body.end));
    }
    if (match.end() < text.size()) first.offer(shape_fault(text, match.end(), text.size(), loose_suffix));
    return first.misreading();
}

// 3: a statement that begins as a declaration that no declaration form
// accepted, and from which the rule pattern takes `rule`.
std::optional<Misreading> declaration_fault(const patterns::Grammar& grammar, const Text& text,
                                            const Regex::Match& rule) {
    if (text.all().find('"') == std::string_view::npos) return std::nullopt;
    const auto opening = grammar.declaration_opening.find(text.all(), 0, trusted);
    if (!opening || !is_statement_keyword(*opening->group("keyword"))) return std::nullopt;
    // The quote that opens the channel is never closed: a '.' in it ended
    // the statement.
    if (text.all().find('"', opening->end()) == std::string_view::npos) {
        return Misreading{Misread::DotInChannel, text.span(opening->start(), text.size()), {}};
    }
    return Misreading{Misread::DeclarationAsRule, text.span(opening->start(), opening->end()), rule.text()};
}

}  // namespace

StatementReading read_statement(std::string_view statement, std::size_t limit) {
    statement = unicode::trim(statement);
    StatementReading reading;
    reading.scan.depth = depth_of(statement, limit);
    if (reading.scan.depth > limit || statement.empty()) return reading;
    const Text text(statement);
    const patterns::Grammar& grammar = patterns::grammar();

    const auto categorical = grammar.categorical_source.find(statement, 0, trusted);
    reading.scan.misreading = categorical ? unreadable_list(grammar, text, categorical->start(), categorical->end())
                                          : unreadable_list(grammar, text, none, none);
    if (reading.scan.misreading) return reading;
    if (categorical) {
        reading.record = CategoricalSource::from_match(*categorical);
    } else if (const auto source = grammar.source.find(statement, 0, trusted)) {
        reading.scan.declaration_argument = argument_fault(*source->group("atom"));
        reading.record = Source::from_match(*source);
    } else if (const auto target = grammar.target.find(statement, 0, trusted)) {
        reading.scan.declaration_argument = argument_fault(*target->group("atom"));
        reading.record = Target::from_match(*target);
    } else if (const auto rule = grammar.clause.find(statement, 0, trusted)) {
        if ((reading.scan.misreading = declaration_fault(grammar, text, *rule))) return reading;
        BodyLayout layout;
        Clause clause = Clause::from_match(statement, *rule, &layout);
        reading.scan.misreading = rule_fault(grammar, text, *rule, clause, layout);
        if (!reading.scan.misreading) reading.record = std::move(clause);
    }
    return reading;
}

StatementScan scan_statement(std::string_view statement, std::size_t limit) {
    return read_statement(statement, limit).scan;
}

}  // namespace tallo
