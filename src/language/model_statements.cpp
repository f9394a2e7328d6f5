/*
 * Reads a model text into its four lists of statements and stops on the first statement that
 * cannot be read as written. parse_model prepares and splits the text, then reads each statement
 * in order. It stops at once on nesting that is too deep and ends the loop at the first misreading
 * of a statement. Faulty declaration arguments are only noted during the loop. They are weighed
 * afterwards against all clauses collected, and the stop names the smallest statement number
 * found. classify_statement offers a trimmed statement to the same four patterns in the same
 * order, with no checks.
 */
#include "language/model_statements.h"

#include <type_traits>

#include "base/panic.h"
#include "language/asp_program.h"
#include "language/matching.h"
#include "language/messages.h"
#include "language/patterns.h"
#include "language/unicode.h"

namespace tallo {
namespace {

// The first pattern that matches wins, so a categorical source is tried before a plain source and
// declarations before rules; a statement that both source_regex and clause_regex find becomes a
// Source.
std::optional<Statement> record_of(std::string_view statement) {
    if (const auto categorical = patterns::categorical_source_regex().find(statement)) {
        return CategoricalSource::from_match(*categorical);
    }
    if (const auto source = patterns::source_regex().find(statement)) return Source::from_match(*source);
    if (const auto target = patterns::target_regex().find(statement)) return Target::from_match(*target);
    if (const auto rule = patterns::clause_regex().find(statement)) return Clause::from_match(statement, *rule);
    return std::nullopt;
}

// A declaration's atom with an argument the solver cannot read.
struct Faulty {
    std::size_t number;  // the statement's, from 1
    Misreading misreading;
    std::size_t index;   // in its kind's list of the model
};

// Whether a source's atom reaches the program as written.
bool reaches_solver(const Source& source, const std::vector<Clause>& clauses) {
    // Sources that are neither Density nor Number reach the program only where some rule body uses
    // their atom.
    if (source.dtype != DataType::Density && source.dtype != DataType::Number) {
        return used_in_some_body(source.atom, clauses);
    }
    // A comparison with a variable is bridged to each source it fits, over
    // the source's own arguments.
    for (const Clause& clause : clauses) {
        for (const ComparisonLiteral& comparison : clause.comparisons) {
            // A Density or Number source counts only when some comparison grounds for its atom and
            // args_of also yields something for that atom.
            if (comparison.ground_for(source.atom) && matching::args_of(source.atom)) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<Statement> classify_statement(std::string_view statement) {
    // Blanks at both ends are removed first, so a statement of only blanks gives nothing.
    statement = unicode::trim(statement);
    if (statement.empty()) return std::nullopt;
    return record_of(statement);
}

ModelStatements parse_model(std::string_view model_text) {
    ModelStatements model;
    const std::vector<std::string> statements = matching::split_statements(prepare_model_text(model_text));
    std::vector<Faulty> faulty_sources, faulty_targets;
    std::optional<Faulty> stop_at;
    // The loop ends after the first misreading, so later statements are neither read, kept nor
    // weighed for faulty arguments.
    for (std::size_t i = 0; i < statements.size() && !stop_at; ++i) {
        StatementReading reading = read_statement(statements[i]);
        // Depth is checked before the misreading, so a statement nested too deeply stops with that
        // message even if it is also misread.
        if (reading.scan.depth > max_nesting_depth) {
            stop(messages::nested_too_deeply(i + 1, max_nesting_depth, statements[i]));
        }
        if (reading.scan.misreading) {
            // Statement numbers count from 1; the index is unused for a statement's own
            // misreading.
            stop_at = Faulty{i + 1, *reading.scan.misreading, 0};
            break;
        }
        // A statement that no parser accepts is skipped without a message.
        if (!reading.record) continue;
        std::visit(
            [&](auto&& parsed) {
                using Kind = std::decay_t<decltype(parsed)>;
                if constexpr (std::is_same_v<Kind, CategoricalSource>) {
                    model.categorical_sources.push_back(std::move(parsed));
                } else if constexpr (std::is_same_v<Kind, Source>) {
                    // The faulty source is still kept, because whether it stops the parse depends
                    // on clauses that are all known only after the loop; its index is its position
                    // in model.sources.
                    if (reading.scan.declaration_argument) {
                        faulty_sources.push_back({i + 1, *reading.scan.declaration_argument, model.sources.size()});
                    }
                    model.sources.push_back(std::move(parsed));
                } else if constexpr (std::is_same_v<Kind, Target>) {
                    if (reading.scan.declaration_argument) {
                        faulty_targets.push_back({i + 1, *reading.scan.declaration_argument, model.targets.size()});
                    }
                    model.targets.push_back(std::move(parsed));
                } else {
                    model.clauses.push_back(std::move(parsed));
                }
            },
            *reading.record);
    }
    // Keeps the fault with the smallest statement number, so an earlier faulty declaration
    // displaces a later misreading. Example: a misreading at statement 5 and a used faulty source
    // at statement 2 give a stop naming statement 2.
    const auto earlier = [&](const Faulty& faulty) {
        if (!stop_at || faulty.number < stop_at->number) stop_at = faulty;
    };
    for (const Faulty& faulty : faulty_sources) {
        if (reaches_solver(model.sources[faulty.index], model.clauses)) earlier(faulty);
    }
    // Only the first target's atom is written into the program.
    for (const Faulty& faulty : faulty_targets) {
        if (faulty.index == 0) earlier(faulty);
    }
    // stop_at->number counts from 1, hence the - 1 into statements.
    if (stop_at) stop(messages::cannot_read(stop_at->number, stop_at->misreading, statements[stop_at->number - 1]));
    return model;
}

}  // namespace tallo
