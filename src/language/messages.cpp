/*
 * Builds the texts of the language front end's stops. Fixed texts are returned as views of string
 * literals, and the others are built with fmt::format. Statement texts are shortened by
 * beginning_of to 40 bytes, cut at a UTF-8 character boundary. A misreading becomes text through a
 * table indexed by its Misread kind; a compile-time check ties the rows to the enumeration's
 * order. Each row's format is filled at run time from five named placeholders, and its tail is
 * appended unformatted; cannot_read then adds the statement number and the statement's beginning.
 */
#include "language/messages.h"

#include <fmt/format.h>

#include <iterator>

#include "language/unicode.h"

namespace tallo::messages {

// The view refers to a string literal, so it stays valid for the whole program and callers may
// keep it.
std::string_view invalid_float() { return "ParseFloatError { kind: Invalid }"; }

std::string bad_slice(std::size_t begin, std::size_t end, std::string_view text) {
    // The sliced text is shown whole, not shortened by beginning_of, and begin and end appear in
    // that order.
    return fmt::format("begin <= end ({} <= {}) when slicing `{}`", begin, end, text);
}

std::string invalid_utf8(std::size_t at) { return fmt::format("invalid UTF-8 in model text at byte {}", at); }

std::string regex_search_failed(std::string_view engine_message) {
    return fmt::format("regular expression search failed: {}", engine_message);
}

namespace {

// The first 40 bytes of a statement's text, cut at a character boundary, and
// "..." when there is more.
std::string beginning_of(std::string_view text) {
    constexpr std::size_t shown = 40;
    // A text of at most 40 bytes is copied whole and gets no "...", so an empty text gives an
    // empty string.
    if (text.size() <= shown) return std::string(text);
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so stepping back over them reaches
    // the character's lead byte, and the kept prefix ends on whole characters. Example: a two-byte
    // character at bytes 39 and 40 makes text[40] a continuation byte; cut drops to 39, and 39
    // bytes are kept before the "...". Indexing text[cut] is in range because the text is longer
    // than 40 bytes here.
    std::size_t cut = shown;
    // Back to the start of the character the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}...", text.substr(0, cut));
}

}  // namespace

// Only the beginning of the statement is shown, so the message stays short however long the
// statement is; number and limit are shown as given.
std::string nested_too_deeply(std::size_t number, std::size_t limit, std::string_view statement) {
    return fmt::format(
        "Model statement {} is nested too deeply: its terms go more than {} levels deep (each bracket, and each "
        "operator inside brackets, is a level): {}",
        number, limit, beginning_of(statement));
}

// Statement misreadings. One row per kind of language/statement_scan.h, in
// the order of the enumeration; the placeholders: {text} the misreading's
// text, {trimmed} the same without blanks at its ends, {word} the same without
// its first character, {detail} its detail, {shown} the detail shown by its
// beginning.
namespace {

// Tails are appended after a row is formatted, not formatted themselves, so any brace in them
// would appear literally.
constexpr std::string_view words_only =
    "; the arguments of an atom can only be words (letters, digits and '_') separated by commas";
constexpr std::string_view solver_terms =
    "; the arguments of an atom are names, variables or whole numbers, separated by commas";
constexpr std::string_view body_grammar =
    "; a rule's body is literals (an atom, not and an atom, or a comparison such as temp > 30) separated by "
    "commas or and";

// One row of the table: what is used only by the order check below, format holds the named
// placeholders, and an empty tail adds nothing.
struct MisreadText {
    Misread what;
    std::string_view format;
    std::string_view tail;
};

// Row i must describe kind i, because misreading_text indexes the table by the kind's value; a new
// kind needs its row at the same position. EmptyList and BlankList share one text.
constexpr MisreadText misread_texts[] = {
    {Misread::NestedTerm, "the atom {text} holds a nested term", words_only},
    {Misread::NotClosed, "the atom {text} is not closed before the statement ends", words_only},
    {Misread::EmptyList, "the atom {text} has an empty argument list", words_only},
    {Misread::Character, "the atom {text} holds the character '{detail}'", words_only},
    {Misread::DeclarationKeyword,
     "the word {text} stands where a declaration has its keyword, source(...) or target(...)", ""},
    {Misread::BlankList, "the atom {text} has an empty argument list", words_only},
    {Misread::EmptyArgument, "the atom {text} has an empty argument", solver_terms},
    {Misread::TwoWords, "the atom {text} holds the argument '{shown}', which is two words without a comma between them",
     solver_terms},
    {Misread::NotANumber,
     "the atom {text} holds the argument '{shown}', which begins with a digit but is no whole number", solver_terms},
    {Misread::NonAscii,
     "the atom {text} holds the character '{detail}'; the solver reads only ASCII letters, digits and '_' in the "
     "atoms of a rule",
     ""},
    {Misread::BlankBeforeBracket,
     "a blank parts '{trimmed}' from the '{detail}' after it; an atom's argument list follows its name directly, as "
     "in p(a)",
     ""},
    {Misread::StrayBracket,
     "the '{detail}' of {text} opens no argument list; in a rule, a bracket can only be an atom's '(' directly after "
     "its name, as in p(a), or that of P(...)",
     ""},
    {Misread::RunOn,
     "the atom {text} is directly followed by '{detail}'; a blank, a comma or the statement's end follows an atom", ""},
    {Misread::Minus,
     "the '-' of {text} is no sign of a threshold; the language has no classical negation and no arithmetic "
     "(negation is written not {word})",
     ""},
    {Misread::Threshold,
     "the comparison {text} has no threshold the language reads; a threshold is an integer or a decimal, optionally "
     "signed (4, -5, 30.5), and a blank, a comma or the statement's end follows it",
     ""},
    {Misread::Operator, "the '{detail}' in {text} is read as nothing", body_grammar},
    {Misread::LoneAnd, "the word and in {text} joins no two literals", body_grammar},
    {Misread::TextInFront,
     "the text {text} stands in front of the rule {shown}, which is all that is read; a rule begins with its head "
     "atom",
     ""},
    {Misread::DotInChannel,
     "the '.' in the channel of {text} ends the statement there; a channel's segments are a '/' and word "
     "characters (letters, digits and '_')",
     ""},
    {Misread::DeclarationAsRule,
     "the statement begins as the declaration {text} that no declaration form reads, and would be read as the rule "
     "{shown}; a declaration is atom <- source(\"/channel\", Type). or atom -> target(\"/channel\").",
     ""},
};

// Evaluated at compile time: each row's kind must equal its index.
constexpr bool in_enumeration_order() {
    for (std::size_t i = 0; i < std::size(misread_texts); ++i) {
        if (static_cast<std::size_t>(misread_texts[i].what) != i) return false;
    }
    return true;
}
// The size check counts the kinds up to DeclarationAsRule, so it covers the enumeration as long as
// DeclarationAsRule stays its last kind.
static_assert(in_enumeration_order() &&
                  std::size(misread_texts) == static_cast<std::size_t>(Misread::DeclarationAsRule) + 1,
              "one row per kind of misreading, in the enumeration's order");

// What is wrong with a statement, as the stop says it.
std::string misreading_text(const Misreading& misreading) {
    // The index is not checked at run time; it rests on the compile-time check and on what being
    // one of the enumeration's kinds.
    const MisreadText& row = misread_texts[static_cast<std::size_t>(misreading.what)];
    const std::string text = beginning_of(misreading.text);
    // {word} drops the text's first byte; the empty case is guarded because substr(1) on an empty
    // text throws std::out_of_range.
    const std::string word = beginning_of(misreading.text.substr(misreading.text.empty() ? 0 : 1));
    // fmt::runtime is needed because the format comes from the table and not from a literal
    // checked at compile time. Every row may use any of the five named arguments, and the unused
    // ones are ignored; a placeholder outside these five would throw fmt::format_error. The tail
    // is added after formatting.
    return fmt::format(fmt::runtime(row.format), fmt::arg("text", text),
                       fmt::arg("trimmed", beginning_of(unicode::trim(misreading.text))), fmt::arg("word", word),
                       fmt::arg("detail", misreading.detail), fmt::arg("shown", beginning_of(misreading.detail))) +
           std::string(row.tail);
}

}  // namespace

// The misreading's text comes first, then the shortened statement, after the statement number
// counted as the caller passes it.
std::string cannot_read(std::size_t number, const Misreading& misreading, std::string_view statement) {
    return fmt::format("Model statement {} cannot be read: {}: {}", number, misreading_text(misreading),
                       beginning_of(statement));
}

// Fixed texts of the solver's stops, as views of literals; any ": " and solver description follow
// outside these texts.
std::string_view clingo_control_failed() { return "Failed creating Clingo control."; }
std::string_view clingo_add_failed() { return "Failed to add ASP to Clingo."; }
std::string_view clingo_ground_failed() { return "Failed to ground the ASP with Clingo."; }
std::string_view clingo_solve_handle_failed() { return "Failed retrieving solve handle from Clingo control."; }
std::string_view clingo_resume_failed() { return "Failed resume on solve handle."; }
std::string_view clingo_positive_symbols_failed() { return "Failed to retrieve positive symbols in the model."; }
std::string_view clingo_complementary_symbols_failed() {
    return "Failed to retrieve complementary symbols in the model.";
}
std::string_view clingo_close_failed() { return "Failed to close solve handle."; }
std::string_view forked_during_solver_call() {
    return "cannot compile in this process: it was forked while another thread was inside the solver library "
           "(a compile running in the parent), whose locks may stay held here for good; fork before compiling on "
           "other threads, or start processes with the \"spawn\" method";
}
// The description is inserted after "Error: " unchanged and unshortened.
std::string clingo_model_failed(std::string_view description) { return fmt::format("Error: {}", description); }

// The width is shown as given, whatever its value.
std::string prob_gradient_batching(std::size_t value_size) {
    return fmt::format("ProbGradient does not support batching (value_size must be 1, got {})", value_size);
}

std::string source_not_found(std::string_view name) { return fmt::format("Source '{}' not found", name); }

std::string generated_name_collision(std::string_view first, std::string_view second, std::string_view name) {
    // first and second are full descriptions of the two owners, such as those built by
    // name_check's describe.
    return fmt::format("Name collision: {} and {} would both be named {}; rename one of the two", first, second, name);
}

std::string declared_twice(std::string_view atom, std::string_view first, std::string_view second) {
    return fmt::format("Name collision: the atom {} is declared twice, by {} and by {}; rename one of the two", atom,
                       first, second);
}

std::string channel_read_twice(std::string_view channel, std::string_view first, std::string_view second) {
    return fmt::format(
        "Name collision: the channel {} is read twice, by {} and by {}; give one of the two another channel", channel,
        first, second);
}

std::string_view unreachable() { return "internal error: entered unreachable code"; }

}  // namespace tallo::messages
