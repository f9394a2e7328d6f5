#pragma once

// Regex: one compiled regular expression over UTF-8 text, and its matches.
// The only code that touches the PCRE2 API.
//
// Semantics, whatever PCRE2's build defaults:
// - Unicode-aware classes: "\w" is any letter, mark, decimal digit or
//   connector punctuation (L, M, Nd, Pc); "\d" any decimal digit (Nd); "\s"
//   any White_Space character; "\b" a boundary between a "\w" character and a
//   non-"\w" character or an end of the text. PCRE2's own "\w" also takes
//   other numbers (², Ⅻ) and misses marks, and its "\s" takes U+180E, so the
//   constructor spells "\w", "\s", "\b" and their negations out as explicit
//   classes (`spell_out_classes`) before compiling. Inside a bracket class
//   only "\w" and "\s" are rewritten.
// - "." matches any character but the line feed (the newline convention is
//   fixed to LF).
// - A search is unanchored and leftmost-first: the first position at which
//   the pattern matches wins, with Perl's preference among alternatives.
// - Named groups are written "(?<name>...)".
//
// A Regex is immutable once built: any number of threads may search with it
// at once (each thread searches with match data of its own, kept for its
// later searches, so a search allocates nothing; a `Match` holds its spans).
// It is JIT-compiled when the platform allows; a search that outgrows the JIT
// stack is redone by the interpreter. A pattern that does not compile stops with
// messages::unwrap_err of PCRE2's message; a subject that is not valid UTF-8
// stops with messages::invalid_utf8; a search that exceeds PCRE2's match
// limits stops with messages::regex_search_failed.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace tallo {

// `pattern` with "\w", "\s", "\b", "\W", "\S", "\B" replaced by explicit
// classes of the semantics above.
std::string spell_out_classes(std::string_view pattern);

class Regex {
public:
    // Whether a search checks that the subject is valid UTF-8 first. A text
    // that was checked once (a pre-processed model, the statements cut from
    // it) is `trusted`: checking it again for every search of every pattern
    // would read it once per search.
    enum class Utf { check, trusted };

    // The most capture groups a pattern may hold; a pattern with more stops
    // when it is built.
    static constexpr std::size_t max_groups = 9;

    // Where a pattern may match: anywhere (a search), or only where a search
    // begins (`anchored`, for `match_at`; the JIT then serves it too).
    enum class Anchor { anywhere, anchored };

    explicit Regex(std::string_view pattern, Anchor anchor = Anchor::anywhere);
    ~Regex();
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // One match: byte offsets into the subject, which it borrows (valid while
    // the subject lives).
    class Match {
    public:
        std::size_t start() const noexcept { return spans_[0]; }
        std::size_t end() const noexcept { return spans_[1]; }
        std::string_view text() const noexcept { return subject_.substr(start(), end() - start()); }
        // The text of the named group; nothing when the group took no part in
        // the match. The name must be one of the pattern's groups.
        std::optional<std::string_view> group(std::string_view name) const;

    private:
        friend class Regex;
        Match(const Regex& regex, std::string_view subject) : regex_(&regex), subject_(subject) {}
        std::size_t group_number(std::string_view name) const;

        const Regex* regex_;
        std::string_view subject_;
        std::size_t pairs_ = 0;
        std::array<std::size_t, 2 * (max_groups + 1)> spans_{};  // start and end of group 0, 1, ...
    };

    // The leftmost match at or after byte `from` (a character boundary).
    std::optional<Match> find(std::string_view subject, std::size_t from = 0, Utf utf = Utf::check) const;

    // The match that begins at byte `from` exactly (a character boundary),
    // if any: the pattern anchored there. Fastest on a pattern built
    // `Anchor::anchored`, on which `find` is the same.
    std::optional<Match> match_at(std::string_view subject, std::size_t from, Utf utf = Utf::check) const;

    // Every match, in order: non-overlapping, each search starting where the
    // previous match ended (one character further after an empty match).
    std::vector<Match> find_all(std::string_view subject, Utf utf = Utf::check) const;

    // Calls `each` with every match of `find_all`, in order, keeping none.
    template <class Each>
    void for_each(std::string_view subject, Utf utf, Each&& each) const {
        std::size_t from = 0;
        bool first = true;
        while (from <= subject.size()) {
            // The first search checks the whole subject's UTF-8; later ones need not.
            const auto match = search(subject, from, utf == Utf::check && first, false);
            if (!match) break;
            first = false;
            from = match->end();
            if (match->end() == match->start()) from = after_empty(subject, from);
            each(*match);
        }
    }

    // `subject` with every match replaced by `replacement`.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

private:
    // Where the next search starts after an empty match at `at`: one
    // character further, or past the end.
    static std::size_t after_empty(std::string_view subject, std::size_t at);
    std::optional<Match> search(std::string_view subject, std::size_t from, bool checked, bool anchored) const;

    pcre2_real_code_8* code_;  // owned; null only after a move
    std::size_t pairs_ = 0;    // capture groups + 1
    Anchor anchor_ = Anchor::anywhere;
};

}  // namespace tallo
