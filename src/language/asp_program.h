#pragma once

// The answer-set program of a parsed model.
//
// The program is written in five sections, in this order: the free choices of
// the sources (only those some rule body uses) and of their comparisons, the
// "exactly one" choices of the categorical sources, the rules that bridge a
// comparison with a variable to the comparison atoms of concrete sources, the
// rules themselves (a probabilistic rule gets a cause atom chosen freely), and
// the constraint that keeps only the models in which the target holds. Every
// line ends with a line feed. Atom texts are copied from the model unchanged;
// the generated names (comparisons, causes) come from `matching`, the same
// functions that name the compiled model's leaves, which is what lets the
// solver's answer be mapped back onto leaves.
//
// Causes are numbered as `CauseCounters` (language/compile_steps.h) says: per
// full head text for ground heads (a(1) and a(2) count apart), per predicate
// among variable heads (p(X) and p(Y) get 0 and 1). A ground head's cause is
// an open choice; a variable head's cause is chosen as exactly one of c and
// tallo_not(c) where the rule's condition holds, and neither where it does
// not. A Probability or Boolean source, or a category, that some rule head may
// derive is chosen as tallo_source(atom), from which the atom follows beside
// what the rules derive.
//
// Pure; safe on any thread.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "language/rules.h"
#include "language/statements.h"

namespace tallo {

// One threshold comparison of a numeric source: its threshold, whether the
// operator is '>' (false for '<'), and its generated name, which names both
// the comparison's leaf and the channel that feeds it.
struct ComparisonEntry {
    double threshold;
    bool is_greater;
    std::string name;

    friend bool operator==(const ComparisonEntry&, const ComparisonEntry&) = default;
};

// The atom of a Density or Number source to its comparisons, in order of
// first appearance.
using ComparisonTable = std::unordered_map<std::string, std::vector<ComparisonEntry>>;

// True when the rule head `head` may derive the declared atom `atom`: the same
// atom as the solver spells it, or the same predicate and argument count with
// every constant of the head equal to the atom's argument at its place.
bool head_may_derive(std::string_view head, std::string_view atom);

// The Probability and Boolean sources' atoms, then the categories, in model
// order, that some rule head may derive.
std::vector<std::string> derived_declarations(const std::vector<Source>& sources,
                                              const std::vector<CategoricalSource>& categorical_sources,
                                              const std::vector<Clause>& clauses);

// True when some body literal refers to the source atom: the same text, or the
// same predicate with a variable argument (r(X) may stand for r(a)); a negated
// literal counts as its atom. Such a source takes part in the program.
bool used_in_some_body(std::string_view atom, const std::vector<Clause>& clauses);

// The program for `target` (the model's first target). Stops with
// "internal error: entered unreachable code" for a source of the data type
// Categorical, which the parser never produces.
std::string build_asp_program(const std::vector<Source>& sources,
                              const std::vector<CategoricalSource>& categorical_sources,
                              const std::vector<Clause>& clauses, const ComparisonTable& comparisons,
                              const Target& target);

}  // namespace tallo
