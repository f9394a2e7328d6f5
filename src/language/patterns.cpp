/*
 * Assembles each expression of the grammar from the header's pieces with fmt::format and compiles
 * it once into a function-local static Regex, which every later call returns. atom_shape and
 * comparison_operator are unnamed fragments shared by several expressions. atom_pattern wraps the
 * atom shape in a named group so that a reader can take the atom out of a match. grammar() calls
 * every accessor while building its own static and keeps references to their statics, which live
 * until the process ends.
 */
#include "language/patterns.h"

#include <fmt/format.h>

#include "base/fork_gate.h"

namespace tallo::patterns {
namespace {

// One of the comparison operators.
std::string comparison_operator() { return fmt::format("[{}]", COMPARISON_OPERATORS); }

// An atom without a group of its own.
std::string atom_shape() { return fmt::format(R"re({}(?:\({}+\))?)re", WORD, ARGUMENT_CHARACTER); }

}  // namespace

// The name goes into the pattern text as written, so it must be a legal group name that is unique
// within its expression. The source, target and clause expressions use "atom"; the comparison
// expression uses "comp_atom".
std::string atom_pattern(std::string_view name) { return fmt::format("(?<{}>{})", name, atom_shape()); }

// Each pattern is built at its first use, inside a section that fork() waits
// for: a child forked while another thread held the static's guard would
// wait on it for ever at its own first use.

const Regex& source_regex() {
    const ForkWaits building;
    // For example, `door(front) <- source("/door/front", Boolean).` matches with atom
    // "door(front)", topic "/door/front" and dtype "Boolean". The white space on both sides of the
    // arrow is required.
    static const Regex regex(fmt::format(R"re({}\s+{}\s+{}\({},\s+{}\)\.)re", atom_pattern("atom"), SOURCE_ARROW,
                                         SOURCE_KEYWORD, TOPIC_PATTERN, DTYPE_PATTERN));
    return regex;
}

const Regex& target_regex() {
    const ForkWaits building;
    static const Regex regex(
        fmt::format(R"re({}\s+{}\s+{}\({}\)\.)re", atom_pattern("atom"), TARGET_ARROW, TARGET_KEYWORD, TOPIC_PATTERN));
    return regex;
}

const Regex& categorical_source_regex() {
    const ForkWaits building;
    static const Regex regex(
        fmt::format(R"re({}\s+{}\s+{}\({},\s+Categorical\)\.)re", CATEGORIES_PATTERN, SOURCE_ARROW, SOURCE_KEYWORD,
                    TOPIC_PATTERN));
    return regex;
}

const Regex& clause_regex() {
    const ForkWaits building;
    // Both tails are optional and must come in this order, so "a." matches by itself. "a <- P(0.7)
    // if b and c." gives probability "0.7" and body "b and c", because the greedy body gives back
    // only the final point.
    static const Regex regex(fmt::format(R"re({}(?:\s+{}\s+{})?(?:\s+{}\s+{})?\.)re", atom_pattern("atom"),
                                         SOURCE_ARROW, PROBABILITY_PATTERN, IF_KEYWORD, BODY_PATTERN));
    return regex;
}

const Regex& comparison_literal_regex() {
    const ForkWaits building;
    static const Regex regex(fmt::format(R"re({}\s+(?<comp_op>{})\s+(?<comp_threshold>{}))re",
                                         atom_pattern("comp_atom"), comparison_operator(), THRESHOLD));
    return regex;
}

const Regex& and_keyword_regex() {
    const ForkWaits building;
    // The boundaries stop "and" inside a word such as "band" from matching. After
    // spell_out_classes they are Unicode word boundaries.
    static const Regex regex(fmt::format(R"re(\b{}\b)re", AND_KEYWORD));
    return regex;
}

const Regex& literal_regex() {
    const ForkWaits building;
    static const Regex regex(fmt::format(R"re((?<literal>(?:{}\s+)?{}))re", NOT_KEYWORD, atom_shape()));
    return regex;
}

const Regex& list_opening_regex() {
    const ForkWaits building;
    static const Regex regex(fmt::format(R"re((?<word>{})\()re", WORD));
    return regex;
}

const Regex& argument_characters_regex() {
    const ForkWaits building;
    // With "*" this matches at any start, possibly with nothing. Its end therefore marks where an
    // argument list's allowed characters stop.
    static const Regex regex(fmt::format("{}*", ARGUMENT_CHARACTER), Regex::Anchor::anchored);
    return regex;
}

const Regex& declaration_opening_regex() {
    const ForkWaits building;
    static const Regex regex(
        fmt::format(R"re((?:{}|{})\s*(?:{}|{})\s*(?<keyword>{})\(\s*")re", atom_shape(), CATEGORIES_PATTERN,
                    SOURCE_ARROW, TARGET_ARROW, WORD));
    return regex;
}

const Regex& arrow_opening_regex() {
    const ForkWaits building;
    static const Regex regex(fmt::format(R"re({}\s+{}\s+)re", atom_shape(), SOURCE_ARROW), Regex::Anchor::anchored);
    return regex;
}

const Regex& unspaced_comparison_regex() {
    const ForkWaits building;
    static const Regex regex(fmt::format(R"re({}\s*{}\s*{})re", atom_shape(), comparison_operator(), THRESHOLD),
                             Regex::Anchor::anchored);
    return regex;
}

const Grammar& grammar() {
    const ForkWaits building;
    // Each accessor finishes its own static before this one is initialised, so every reference
    // points at a static that outlives all callers.
    static const Grammar all{source_regex(),
                             target_regex(),
                             categorical_source_regex(),
                             clause_regex(),
                             comparison_literal_regex(),
                             and_keyword_regex(),
                             literal_regex(),
                             list_opening_regex(),
                             argument_characters_regex(),
                             declaration_opening_regex(),
                             arrow_opening_regex(),
                             unspaced_comparison_regex()};
    return all;
}

}  // namespace tallo::patterns
