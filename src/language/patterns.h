#pragma once

// The grammar of the rule language: the pieces it is made of, each spelled
// once here, and the expressions assembled from them.
//
// Two readers use the same pieces. The statement expressions are the lenient
// reading that the parsers take: they are searched, never anchored, so a
// pattern may match anywhere in a statement and the leftmost match is the one
// used; what lies outside it is ignored. The strict expressions read the
// pieces that the statement expressions matched as a grammar, anchored where
// a piece must begin (language/statement_scan.h).
//
// Each expression is built once per process, at its first use (a
// function-local static: threads that need it meanwhile wait for that one
// build), and shared read-only afterwards. "\w", "\s", "\d", "\b" carry the
// Unicode meanings that `Regex` documents.
#include <string>
#include <string_view>

#include "language/regex.h"

namespace tallo::patterns {

// The pieces.
// A word: one or more word characters.
inline constexpr std::string_view WORD = R"re(\w+)re";
// What an atom's argument list may hold: word characters, white space, commas.
inline constexpr std::string_view ARGUMENT_CHARACTER = R"re([\w\s,])re";
// "P(", 0 or 1, a point, one or more digits, ")".
inline constexpr std::string_view PROBABILITY_PATTERN = R"re(P\((?<probability>[01][.]\d+)\))re";
// The rest of a rule.
inline constexpr std::string_view BODY_PATTERN = R"re((?<body>.+))re";
// A quoted channel name: one or more segments, each a '/' and word characters.
inline constexpr std::string_view TOPIC_PATTERN = R"re("(?<topic>(?:\/\w+)+)")re";
// The data types a source statement admits.
inline constexpr std::string_view DTYPE_PATTERN = R"re((?<dtype>Probability|Density|Number|Boolean))re";
// The arrows of a source and of a target, and a comparison's operators.
inline constexpr std::string_view SOURCE_ARROW = "<-";
inline constexpr std::string_view TARGET_ARROW = "->";
inline constexpr std::string_view COMPARISON_OPERATORS = "<>";
// A categorical source's braces around its categories (any text but '}').
inline constexpr std::string_view CATEGORIES_PATTERN = R"re(\{(?<categories>[^}]+)\})re";
// A comparison's threshold: optionally signed, an optional fractional part.
inline constexpr std::string_view THRESHOLD = R"re([+-]?\d+(?:\.\d+)?)re";
// The keywords of the statements' own brackets and of a rule's body.
inline constexpr std::string_view PROBABILITY_KEYWORD = "P";
inline constexpr std::string_view SOURCE_KEYWORD = "source";
inline constexpr std::string_view TARGET_KEYWORD = "target";
inline constexpr std::string_view IF_KEYWORD = "if";
inline constexpr std::string_view AND_KEYWORD = "and";
inline constexpr std::string_view NOT_KEYWORD = "not";

// An atom: a word, optionally followed by a parenthesised list of argument
// characters (no nesting); in the group `name`.
std::string atom_pattern(std::string_view name);

// The statement expressions (the lenient reading).
// atom <- source("/topic", Dtype).
const Regex& source_regex();
// atom -> target("/topic").
const Regex& target_regex();
// {a, b, ...} <- source("/topic", Categorical).
const Regex& categorical_source_regex();
// head [<- P(p)] [if body].
const Regex& clause_regex();
// atom < number, atom > number (white space on both sides of the operator).
const Regex& comparison_literal_regex();
// The word "and" standing alone.
const Regex& and_keyword_regex();
// An atom, optionally preceded by "not" and white space.
const Regex& literal_regex();

// The strict expressions. Searched:
// A word directly followed by '(': where an argument list begins.
const Regex& list_opening_regex();
// How a declaration begins: an atom or a braced list, an arrow, a word
// directly followed by '(' (group "keyword"), and a quote.
const Regex& declaration_opening_regex();
// Built anchored, for `Regex::match_at`:
// Argument characters, none or more.
const Regex& argument_characters_regex();
// A head atom, white space, "<-", white space: the start of a rule whose
// probability part the clause expression did not read.
const Regex& arrow_opening_regex();
// An atom, '<' or '>' and a threshold, white space on either side optional.
const Regex& unspaced_comparison_regex();

// Every expression at once: one call where a reader needs several of them
// for each statement (each accessor above enters the section that a fork
// waits for).
struct Grammar {
    const Regex& source;
    const Regex& target;
    const Regex& categorical_source;
    const Regex& clause;
    const Regex& comparison_literal;
    const Regex& and_keyword;
    const Regex& literal;
    const Regex& list_opening;
    const Regex& argument_characters;
    const Regex& declaration_opening;
    const Regex& arrow_opening;
    const Regex& unspaced_comparison;
};
const Grammar& grammar();

}  // namespace tallo::patterns
