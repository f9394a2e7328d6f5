#pragma once

// A model text's statements, classified. A statement is offered to the
// parsers in a fixed order and the first that accepts it wins: categorical
// source, source, target, rule (language/statement_scan.h). Statements that
// none accepts are dropped without a message.
#include <optional>
#include <string_view>
#include <vector>

#include "language/rules.h"
#include "language/statement_scan.h"
#include "language/statements.h"

namespace tallo {

// The record of one statement, trimmed first; nothing when it is empty or no
// parser accepts it. It is not checked for misreadings.
std::optional<Statement> classify_statement(std::string_view statement);

// Every statement of a model, each kind in model order.
struct ModelStatements {
    std::vector<CategoricalSource> categorical_sources;
    std::vector<Source> sources;
    std::vector<Target> targets;
    std::vector<Clause> clauses;
};

// Pre-processes `model_text`, splits it into statements and reads each, in
// order. Stops with messages::nested_too_deeply at the first statement that
// nests its terms deeper than the solver can take, and with
// messages::cannot_read at the first that the parsers would read as
// something else than is written: a misreading of the statement itself, or
// an argument of a declaration's atom that reaches the solver as written (a
// Probability or Boolean source that some rule body uses, by its text or by
// its predicate with a variable; a Number or Density source that a
// comparison with a variable is bridged to; the first target). The other
// declarations reach the program only through generated names, or not at
// all, and read as they always did. A declaration's argument is weighed
// against the statements read before the first misreading of a statement.
ModelStatements parse_model(std::string_view model_text);

}  // namespace tallo
