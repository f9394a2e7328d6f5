#pragma once

// Reading one statement: the statement patterns run once, their matches go
// to the parsers, and a strict reading of the same matched pieces decides
// whether the statement stops because the patterns would read something
// else than is written.
//
// Lenient reading. The forms are tried in a fixed order, categorical source,
// source, target, rule; the first whose pattern matches wins and its match is
// parsed (language/patterns.h). What is taken, dropped or half-read is the
// patterns' own doing and stays as it always was.
//
// Strict reading. The pieces the patterns matched are read as a grammar:
// 1. In every statement, each argument list (a word directly followed by '(',
//    up to the bracket that closes it; every kind of bracket nests) must be
//    argument characters and nothing else, so that the atom pattern takes it
//    whole: a nested term (p(f(a))), a list that the statement's end cuts
//    (p(a.b)), an empty list (p()) or another character (p(a-b), p("a"))
//    stops. The words P, source and target open the statements' own
//    brackets instead. When the character is the quote that begins a
//    declaration's channel, the word before the '(' stands where the
//    declaration has its keyword: it is named as a misspelt keyword.
// 2. In a rule, what the clause pattern took is read piece by piece: its
//    head, and its body as the parser took it (comparisons, "and", literals).
//    The body's text must be covered by those pieces, commas and blanks
//    (and(x) reads x), with a blank, a comma or "and" between two literals
//    and "and" between two literals only. Each atom that reaches the solver
//    must be ASCII (the solver reads no other characters) and its arguments
//    names, variables or whole numbers; a comparison reaches it by its
//    generated name, which holds the atom's arguments only when one is a
//    variable. Nothing may stand in front of the rule's match but a head and
//    the arrow of a probability part that the pattern did not read (below).
// 3. A statement that begins as a declaration (an atom or a braced list, an
//    arrow, source( or target( and a quote) is never read as a rule: when
//    no declaration form accepts it and the rule pattern would take something
//    from it, it stops; when nothing would be taken, it is dropped.
// 4. The arguments of a declaration's atom are read as in 2, but refused only
//    where the atom reaches the solver as written (`parse_model`).
// The first misreading by position stops the statement (those of 1 before
// the others).
//
// Misreadings that the language's own design fixes, and which therefore
// stay, without a stop:
// - Text in front of a declaration is ignored (x y <- source("/a", Number).
//   declares y): the declaration patterns are searched, not anchored.
// - A rule whose probability part is malformed is read from a later atom:
//   a <- b. is the fact b, a <- P(1) if b. the rule P(1) :- b.
// - temp>30 gives the two literals temp and 30: a comparison needs white
//   space on both sides of its operator, and without it the literals stand.
// - Categories split at every comma and are not looked into ({f(a, b)}
//   gives the categories f(a and b)).
// - Statements that no form accepts are dropped, unless 1 or 3 stops them.
//
// Depth. An upper bound of the depth of the trees the solver can build from
// the statement's text, whichever part of it reaches the solver:
// - each bracket, '(', '[' or '{', is one level;
// - inside brackets, each operator character (+ - * / \ ^ & | ~ ? < = > ! @ :)
//   is one level more for its element (the text between two commas or
//   semicolons of one bracket), since a chain such as 1+1+...+1 nests as
//   deeply as it has operators without any bracket;
// - outside every bracket nothing counts: there the statement's own syntax
//   (arrows, comparisons, signs of thresholds) stands;
// - quoted text counts like the rest; a bracket that closes nothing is
//   ignored, and one left open ends with the statement.
// The solver recurses once per level and nothing bounds it, so a statement
// deeper than `max_nesting_depth` stops before any pattern reads it. Measured
// on the solver in use, one level costs at most about 500 bytes of stack (an
// arithmetic operator; a nested function term 144, a bracket alone 80): a
// statement at the limit needs about 1 MB, an eighth of the 8 MiB a compile
// thread has at least (base/thread.h) and half of the 2 MiB that glibc gives
// any other thread when the stack limit is unlimited; grounding a term at the
// limit takes well under a second.
//
// Pure apart from building the shared expressions at their first use and the
// number stops of `Clause::from_match`; safe on any thread. The statement
// must be valid UTF-8 (a statement of `matching::split_statements` is).
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "language/rules.h"
#include "language/statements.h"

namespace tallo {

inline constexpr std::size_t max_nesting_depth = 2000;

using Statement = std::variant<CategoricalSource, Source, Target, Clause>;

// What the patterns would misread; each has its text in messages::cannot_read.
enum class Misread {
    // 1: an argument list that the atom pattern does not take whole
    NestedTerm,
    NotClosed,
    EmptyList,
    Character,
    DeclarationKeyword,
    // an argument the solver cannot read
    BlankList,
    EmptyArgument,
    TwoWords,
    NotANumber,
    // 2: the pieces of a rule
    NonAscii,
    BlankBeforeBracket,
    StrayBracket,
    RunOn,
    Minus,
    Threshold,
    Operator,
    LoneAnd,
    TextInFront,
    // 3: a declaration that would be read as a rule
    DotInChannel,
    DeclarationAsRule,
};

struct Misreading {
    Misread what;
    // As written: the atom (the argument kinds, NestedTerm to Character,
    // NonAscii, RunOn; from its first character to the bracket that closes
    // its list, or to the end of the text); the word before the '('
    // (DeclarationKeyword); the word and the blanks after it
    // (BlankBeforeBracket); the bracketed text (StrayBracket); the '-' and its
    // word (Minus); the comparison with what follows its threshold
    // (Threshold); the literals around the character (Operator); the body
    // up to the lone "and" (LoneAnd); the text in front (TextInFront); the
    // statement up to its channel's quote (DotInChannel, DeclarationAsRule).
    std::string_view text;
    // One UTF-8 encoded character (Character, NonAscii, RunOn, Operator, and
    // the bracket of BlankBeforeBracket and StrayBracket), the argument
    // (TwoWords, NotANumber) or what the rule pattern takes
    // (TextInFront, DeclarationAsRule: the rule's match); empty otherwise.
    std::string_view detail;

    bool operator==(const Misreading&) const = default;
};

struct StatementScan {
    // The depth as measured above, or limit + 1 as soon as it is known to
    // exceed the limit; the scan then ends early (so a huge statement costs
    // no more memory than the limit), reads nothing and reports nothing.
    std::size_t depth = 0;
    std::optional<Misreading> misreading;
    // An argument of an accepted source's or target's atom that the solver
    // cannot read (4).
    std::optional<Misreading> declaration_argument;

    bool operator==(const StatementScan&) const = default;
};

struct StatementReading {
    // What the lenient reading takes; nothing when the statement is empty,
    // no form accepts it, or it stops.
    std::optional<Statement> record;
    StatementScan scan;
};

// Reads the statement, trimmed first.
StatementReading read_statement(std::string_view statement, std::size_t limit = max_nesting_depth);

// The scan of `read_statement`.
StatementScan scan_statement(std::string_view statement, std::size_t limit = max_nesting_depth);

}  // namespace tallo
