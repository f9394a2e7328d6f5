/*
 * Parses declaration statements into owned records and flattens a model text into one line. Each
 * `from_str` searches its pattern in the statement, so text in front is skipped, and passes the
 * match to `from_match`, which copies the named groups. `DataType` maps between a keyword and its
 * enumeration value through its position in one fixed table.
 */
#include "language/statements.h"

#include <array>

#include "language/patterns.h"
#include "language/unicode.h"

namespace tallo {
namespace {

// Keyword positions must equal the enumeration values: `from_str` casts the index to `Value`, and
// `keyword()` indexes by the value.
constexpr std::array<std::string_view, 5> keywords{"Probability", "Density", "Number", "Boolean", "Categorical"};

}  // namespace

std::optional<DataType> DataType::from_str(std::string_view keyword) {
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (keywords[i] == keyword) return DataType(static_cast<Value>(i));
    }
    return std::nullopt;
}

std::string_view DataType::keyword() const noexcept { return keywords[value_]; }

std::optional<Source> Source::from_str(std::string_view statement) {
    const auto match = patterns::source_regex().find(statement);
    if (!match) return std::nullopt;
    return from_match(*match);
}

Source Source::from_match(const Regex::Match& match) {
    // The pattern admits only the four keywords of sources, so the lookup holds.
    return Source{std::string(*match.group("atom")), std::string(*match.group("topic")),
                  *DataType::from_str(*match.group("dtype"))};
}

std::optional<Target> Target::from_str(std::string_view statement) {
    const auto match = patterns::target_regex().find(statement);
    if (!match) return std::nullopt;
    return from_match(*match);
}

Target Target::from_match(const Regex::Match& match) {
    return Target{std::string(*match.group("atom")), std::string(*match.group("topic"))};
}

std::optional<CategoricalSource> CategoricalSource::from_str(std::string_view statement) {
    const auto match = patterns::categorical_source_regex().find(statement);
    if (!match) return std::nullopt;
    return from_match(*match);
}

CategoricalSource CategoricalSource::from_match(const Regex::Match& match) {
    CategoricalSource source{{}, std::string(*match.group("topic"))};
    // Empty pieces are skipped, so "a,,b" gives the two categories a and b.
    for (std::string_view category : unicode::split_commas_trimmed(*match.group("categories"))) {
        if (!category.empty()) source.categories.emplace_back(category);
    }
    return source;
}

std::string prepare_model_text(std::string_view model_text) {
    unicode::validate(model_text);
    std::string prepared;
    while (!model_text.empty()) {
        // With no line feed left, `substr` with npos takes the rest as the last line, and the loop
        // ends after it.
        const std::size_t feed = model_text.find('\n');
        std::string_view line = model_text.substr(0, feed);
        if (feed == std::string_view::npos) {
            model_text = {};
        } else {
            model_text.remove_prefix(feed + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        // The '#' cut comes before the trim, so "rain. # note" keeps "rain.".
        line = unicode::trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        // Lines join with one space, never leading or trailing: "a.\n\nb." becomes "a. b.".
        if (!prepared.empty()) prepared += ' ';
        prepared += line;
    }
    return prepared;
}

}  // namespace tallo
