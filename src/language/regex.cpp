/*
 * Wraps PCRE2 behind Regex. The constructor rewrites the pattern's class escapes into explicit
 * Unicode classes, compiles the result in UTF mode with LF as the only newline, and then tries a
 * JIT build. find, match_at and for_each all go through search. search matches with one match-data
 * block per thread and copies the offsets into the returned Match, which leaves the block free for
 * the thread's next search. Each failure the engine reports, when compiling or when matching,
 * becomes a stop that carries the engine's own message text.
 */
#include "language/regex.h"

// This must be defined before pcre2.h is included. Width 8 selects the byte-unit API, whose
// compiled code type is pcre2_real_code_8, the type the header forward-declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/messages.h"
#include "base/panic.h"
#include "language/messages.h"
#include "language/unicode.h"

namespace tallo {
namespace {

// The body is kept without brackets so it can be placed inside a class the pattern already opened,
// or wrapped in "[^...]" for the negations.
constexpr std::string_view word_class_body = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

std::string white_space_class_body() {
    std::string body;
    for (auto [first, last] : unicode::white_space_ranges) {
        // The doubled braces are literal braces. A pair from 0xA to 0xD becomes "\x{A}-\x{D}", and
        // a pair with equal ends becomes one escape.
        body += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(first));
        if (last != first) body += fmt::format("-\\x{{{:X}}}", static_cast<std::uint32_t>(last));
    }
    return body;
}

std::string engine_message(int code) {
    PCRE2_UCHAR buffer[256];
    // If the code is unknown or the text does not fit the buffer, the call returns a negative
    // length and the caller gets "error" and the code.
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return fmt::format("error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

// The match data of this thread's searches, made at its first search and
// freed when the thread ends. Its ovector holds every group of every pattern
// (`Regex::max_groups`).
pcre2_match_data* thread_match_data() {
    // One pair per capture group plus group 0. If creation fails, the static stays null, so every
    // later call on that thread throws again.
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(Regex::max_groups + 1, nullptr));
    if (!data) throw std::bad_alloc();
    return data.get();
}

struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const noexcept { pcre2_compile_context_free(context); }
};

}  // namespace

// Outside a bracket class, "\w" becomes a whole class such as "[\p{L}...]". Inside one, only the
// body is added, so "[\w,]" becomes "[\p{L}\p{M}\p{Nd}\p{Pc},]". "\b" becomes lookarounds: a word
// character on exactly one side of the position. At the start of the text the lookbehind fails, so
// a leading word character gives a boundary.
std::string spell_out_classes(std::string_view pattern) {
    const std::string word = fmt::format("[{}]", word_class_body);
    const std::string not_word = fmt::format("[^{}]", word_class_body);
    const std::string space_body = white_space_class_body();
    const std::string boundary = fmt::format("(?:(?<={0})(?!{0})|(?<!{0})(?={0}))", word);
    const std::string not_boundary = fmt::format("(?:(?<={0})(?={0})|(?<!{0})(?!{0}))", word);

    std::string out;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char e = pattern[++i];
            if (e == 'w') {
                out += in_class ? std::string(word_class_body) : word;
            } else if (e == 's') {
                out += in_class ? space_body : fmt::format("[{}]", space_body);
            } else if (!in_class && e == 'W') {
                out += not_word;
            } else if (!in_class && e == 'S') {
                out += fmt::format("[^{}]", space_body);
            } else if (!in_class && e == 'b') {
                out += boundary;
            } else if (!in_class && e == 'B') {
                out += not_boundary;
            } else {
                // Every other escape is copied as two characters, which also keeps an escaped "["
                // or "]" from opening or closing a class.
                out += c;
                out += e;
            }
            continue;
        }
        out += c;
        if (!in_class && c == '[') {
            in_class = true;
            // A ']' right after "[" or "[^" is a member, not the class's end.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
        } else if (in_class && c == ']') {
            in_class = false;
        }
    }
    return out;
}

Regex::Regex(std::string_view pattern, Anchor anchor) : anchor_(anchor) {
    const std::string spelled = spell_out_classes(pattern);
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context) throw std::bad_alloc();
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(spelled.data()), spelled.size(),
                          PCRE2_UTF | PCRE2_UCP | (anchor == Anchor::anchored ? PCRE2_ANCHORED : 0u),
                          &error, &offset, context.get());
    if (!code_) stop(messages::unwrap_err(fmt::format("{} at offset {} of {}", engine_message(error), offset, spelled)));
    std::uint32_t groups = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
    pairs_ = groups + 1;
    // The code is freed here because a constructor that does not finish runs no destructor.
    if (groups > max_groups) {
        pcre2_code_free(code_);
        stop(messages::unwrap_err(fmt::format("more than {} groups in {}", max_groups, pattern)));
    }
    // Without JIT support the interpreter serves every search; nothing else changes.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() {
    if (code_) pcre2_code_free(code_);
}

Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)), pairs_(other.pairs_), anchor_(other.anchor_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    if (this != &other) {
        if (code_) pcre2_code_free(code_);
        code_ = std::exchange(other.code_, nullptr);
        pairs_ = other.pairs_;
        anchor_ = other.anchor_;
    }
    return *this;
}

std::optional<Regex::Match> Regex::find(std::string_view subject, std::size_t from, Utf utf) const {
    return search(subject, from, utf == Utf::check, false);
}

std::optional<Regex::Match> Regex::match_at(std::string_view subject, std::size_t from, Utf utf) const {
    return search(subject, from, utf == Utf::check, true);
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t from, bool checked,
                                          bool anchored) const {
    pcre2_match_data* data = thread_match_data();
    const auto subject_units = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // A pattern built anchored is anchored already; asking again at match
    // time would keep the JIT out.
    const bool anchor_now = anchored && anchor_ != Anchor::anchored;
    const std::uint32_t options = (checked ? 0 : PCRE2_NO_UTF_CHECK) | (anchor_now ? PCRE2_ANCHORED : 0);
    int rc = pcre2_match(code_, subject_units, subject.size(), from, options, data, nullptr);
    // The interpreter has limits of its own; if it also fails, that falls through to the stops
    // below.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        rc = pcre2_match(code_, subject_units, subject.size(), from, options | PCRE2_NO_JIT, data, nullptr);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    // The UTF-8 errors form the negative range from ERR1 down to ERR21, and after one of them the
    // start offset marks the invalid character.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
        stop(messages::invalid_utf8(pcre2_get_startchar(data)));
    }
    if (rc == PCRE2_ERROR_BADUTFOFFSET) stop(messages::invalid_utf8(from));
    if (rc < 0) stop(messages::regex_search_failed(engine_message(rc)));

    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    Match match(*this, subject);
    match.pairs_ = pairs_;
    // pairs_ is at most max_groups + 1, so the copy fits in spans_. Groups that took no part keep
    // PCRE2_UNSET, which group() checks.
    std::copy(ovector, ovector + 2 * match.pairs_, match.spans_.begin());
    return match;
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject, Utf utf) const {
    std::vector<Match> matches;
    for_each(subject, utf, [&](const Match& match) { matches.push_back(match); });
    return matches;
}

std::size_t Regex::after_empty(std::string_view subject, std::size_t at) {
    // Returning one past the size ends for_each's loop after an empty match at the end of the
    // subject.
    if (at == subject.size()) return at + 1;
    unicode::decode(subject, at);
    return at;
}

// For example, an "and" expression with replacement " " turns "a and b" into "a   b". The text
// between matches is copied unchanged.
std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    std::size_t copied = 0;
    for (const Match& match : find_all(subject)) {
        out.append(subject.substr(copied, match.start() - copied));
        out.append(replacement);
        copied = match.end();
    }
    out.append(subject.substr(copied));
    return out;
}

std::size_t Regex::Match::group_number(std::string_view name) const {
    // The copy adds the terminating NUL that the name lookup needs. An unknown name gives a
    // negative number and stops.
    const std::string terminated(name);
    const int number = pcre2_substring_number_from_name(regex_->code_, reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
    if (number < 0) stop(messages::unwrap_err(engine_message(number)));
    return static_cast<std::size_t>(number);
}

std::optional<std::string_view> Regex::Match::group(std::string_view name) const {
    const std::size_t number = group_number(name);
    if (number >= pairs_ || spans_[2 * number] == PCRE2_UNSET) return std::nullopt;
    return subject_.substr(spans_[2 * number], spans_[2 * number + 1] - spans_[2 * number]);
}

}  // namespace tallo
