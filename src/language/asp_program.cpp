/*
 * Builds the answer-set program text handed to the solver from the sources, categorical sources,
 * clauses, comparisons and target. build_asp_program first finds the declared atoms that some
 * clause head may derive. It then appends, in a fixed order: choice rules for sources, one-of-n
 * choices for categorical sources, bridging rules for parameterized comparisons, and the clauses,
 * with cause choices for the probabilistic ones. It ends with a constraint that keeps only models
 * where the target holds. A derivable declared atom is chosen through its own choice atom plus a
 * rule deriving the atom from it, so other rules can still derive the atom.
 */
#include "language/asp_program.h"

#include <cstdint>
#include <algorithm>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/panic.h"
#include "language/compile_steps.h"
#include "language/matching.h"
#include "language/messages.h"

namespace tallo {

// An atom counts as used when a body literal, stripped of negation, equals it, or shares its
// predicate and has a variable argument. For example, body literal "q(X)" uses atom "q(a)".
bool used_in_some_body(std::string_view atom, const std::vector<Clause>& clauses) {
    const std::string_view predicate = matching::predicate_of(atom);
    for (const Clause& clause : clauses) {
        for (const std::string& literal : clause.body) {
            const std::string_view stripped = matching::without_negation(literal);
            if (stripped == atom) return true;
            if (matching::predicate_of(stripped) == predicate && matching::has_variable_arg(stripped)) return true;
        }
    }
    return false;
}

namespace {

// The set of declared atoms that rules may derive.
class DerivedDeclarations {
public:
    explicit DerivedDeclarations(const std::vector<std::string>& atoms) : atoms_(atoms.begin(), atoms.end()) {}
    // The emptiness test skips hashing the atom when no declaration is derivable.
    bool contains(const std::string& atom) const { return !atoms_.empty() && atoms_.contains(atom); }

private:
    std::unordered_set<std::string> atoms_;
};

// The choice of a declared atom that rules may also derive is kept apart from
// what they derive: the atom follows from its own choice as from any rule.
void write_chosen_apart(std::string& program, const std::string& atom) {
    program += fmt::format("{} :- {}.\n", atom, matching::source_choice_atom(atom));
}

void write_source_choices(std::string& program, const std::vector<Source>& sources,
                          const std::vector<Clause>& clauses, const ComparisonTable& comparisons,
                          const DerivedDeclarations& derived, const Target& target) {
    // Compared after solver_spelling, so a source spelled differently from the target but alike to
    // the solver still counts as the target.
    const std::string target_atom = solver_spelling(target.atom);
    for (const Source& source : sources) {
        switch (source.dtype) {
            case DataType::Probability:
            case DataType::Boolean: {
                // A source that is the target itself takes part as well: its
                // own value is the target's.
                const bool used =
                    used_in_some_body(source.atom, clauses) || solver_spelling(source.atom) == target_atom;
                // A probability or boolean source that no body uses and that is not the target
                // writes nothing.
                if (!used) break;
                if (!derived.contains(source.atom)) {
                    // The doubled braces print literal braces, giving a free choice rule such as
                    // "{rain}.".
                    program += fmt::format("{{{}}}.\n", source.atom);
                    break;
                }
                program += fmt::format("{{{}}}.\n", matching::source_choice_atom(source.atom));
                write_chosen_apart(program, source.atom);
                break;
            }
            case DataType::Density:
            case DataType::Number:
                // Numeric and density sources take part through their comparison atoms, one free
                // choice per entry; one without comparisons writes nothing.
                if (const auto found = comparisons.find(source.atom); found != comparisons.end()) {
                    for (const ComparisonEntry& entry : found->second) program += fmt::format("{{{}}}.\n", entry.name);
                }
                break;
            case DataType::Categorical:
                // A categorical source in this list stops with the unreachable text; categorical
                // sources are written by write_categorical_choices from their own list.
                stop(messages::unreachable());
        }
    }
}

void write_categorical_choices(std::string& program, const std::vector<CategoricalSource>& categorical_sources,
                               const DerivedDeclarations& derived) {
    for (const CategoricalSource& source : categorical_sources) {
        std::vector<std::string> choices;
        choices.reserve(source.categories.size());
        for (const std::string& category : source.categories) {
            choices.push_back(derived.contains(category) ? matching::source_choice_atom(category) : category);
        }
        // "1 { a ; b ; c } 1." makes exactly one category true in each model. A derivable category
        // takes part here through its choice atom, and the loop below adds its rule.
        program += fmt::format("1 {{ {} }} 1.\n", fmt::join(choices, " ; "));
        for (const std::string& category : source.categories) {
            if (derived.contains(category)) write_chosen_apart(program, category);
        }
    }
}

// One rule per parameterized comparison and concrete numeric source it fits:
// the parameterized predicate over the source's arguments holds when the
// source's own comparison atom does. Each distinct rule is written once.
void write_bridging_rules(std::string& program, const std::vector<Source>& sources,
                          const std::vector<Clause>& clauses) {
    std::set<std::string, std::less<>> written;
    for (const Clause& clause : clauses) {
        for (const ComparisonLiteral& literal : clause.comparisons) {
            if (!literal.parameterized) continue;
            const std::string predicate = matching::parameterized_comparison_predicate(
                matching::predicate_of(literal.atom), literal.op, literal.threshold);
            for (const Source& source : sources) {
                if (source.dtype != DataType::Density && source.dtype != DataType::Number) continue;
                // ground_for yields the source's comparison atom only when the literal fits that
                // source. Sources that do not fit, and those whose atom has no readable argument
                // list, are skipped.
                const auto ground = literal.ground_for(source.atom);
                if (!ground) continue;
                const auto args = matching::args_of(source.atom);
                if (!args) continue;
                std::string rule = fmt::format("{}({}) :- {}.\n", predicate, fmt::join(*args, ", "), ground->name);
                if (written.insert(rule).second) program += rule;
            }
        }
    }
}

// A cause choice may only be conditioned on literals the solver can derive
// from rules: sources and generated comparison atoms are free choices of their
// own and would only multiply the models.
std::vector<std::string_view> cause_conditions(const Clause& clause,
                                               const std::set<std::string, std::less<>>& source_predicates) {
    std::vector<std::string_view> conditions;
    for (const std::string& literal : clause.body) {
        const std::string_view stripped = matching::without_negation(literal);
        if (source_predicates.contains(matching::predicate_of(stripped))) continue;
        // Literals whose stripped form begins with "tallo_" are treated as generated comparison
        // atoms and left out, as are literals of source predicates. Kept literals keep their
        // negation.
        if (stripped.starts_with("tallo_")) continue;
        conditions.push_back(literal);
    }
    return conditions;
}

void write_clauses(std::string& program, const std::vector<Source>& sources, const std::vector<Clause>& clauses) {
    const auto source_predicates = matching::source_predicates(sources);
    CauseCounters counters;
    for (const Clause& clause : clauses) {
        if (!clause.probability) {
            program += clause.to_asp();
            continue;
        }
        const std::uint32_t k = counters.next(clause.atom);
        std::string cause;  // the cause atom as the rule's body uses it
        // A ground head gets one free choice of a plain cause atom. A head with variables gets a
        // cause over the head's arguments, chosen against its complement only where the conditions
        // hold.
        if (!matching::has_variable_arg(clause.atom)) {
            cause = matching::cause_atom_name(clause.atom, k);
            program += fmt::format("{{{}}}.\n", cause);
        } else {
            const auto args = matching::args_of(clause.atom);
            cause = fmt::format("{}({})", matching::cause_atom_base_name(clause.atom, k),
                                args ? fmt::format("{}", fmt::join(*args, ", ")) : std::string());
            // Exactly one of the cause and its complement atom where the
            // condition holds, neither where it does not: there the rule has
            // no say, and the world takes no factor from it.
            const std::string choice =
                fmt::format("1 {{ {} ; {} }} 1", cause, matching::cause_complement_atom(cause));
            const auto conditions = cause_conditions(clause, source_predicates);
            if (conditions.empty()) {
                program += fmt::format("{}.\n", choice);
            } else {
                program += fmt::format("{} :- {}.\n", choice, fmt::join(conditions, ", "));
            }
        }
        // The clause becomes "head :- cause, body", so the head holds only where its cause was
        // chosen and the body holds. For example, head "a" with cause c and body "b", "not d"
        // gives "a :- c, b, not d.".
        program += fmt::format("{} :- {}", clause.atom, cause);
        for (const std::string& literal : clause.body) program += fmt::format(", {}", literal);
        program += ".\n";
    }
}

}  // namespace

bool head_may_derive(std::string_view head, std::string_view atom) {
    // Different predicates never match. A ground head must equal the atom in solver spelling.
    // Otherwise the argument counts must agree and each non-variable head argument must equal the
    // atom's, so "p(X, b)" may derive "p(a, b)" but not "p(a, c)".
    if (matching::predicate_of(head) != matching::predicate_of(atom)) return false;
    if (!matching::has_variable_arg(head)) return solver_spelling(head) == solver_spelling(atom);
    const auto head_args = matching::args_of(head);
    const auto atom_args = matching::args_of(atom);
    if (!head_args || !atom_args || head_args->size() != atom_args->size()) return false;
    for (std::size_t i = 0; i < head_args->size(); ++i) {
        if (!matching::is_variable((*head_args)[i]) && (*head_args)[i] != (*atom_args)[i]) return false;
    }
    return true;
}

std::vector<std::string> derived_declarations(const std::vector<Source>& sources,
                                              const std::vector<CategoricalSource>& categorical_sources,
                                              const std::vector<Clause>& clauses) {
    // The heads by predicate, so that each declared atom looks at its own.
    std::unordered_map<std::string_view, std::vector<std::string_view>> heads;
    // The map's views point into the clauses' atoms, which stay alive for the whole call.
    for (const Clause& clause : clauses) heads[matching::predicate_of(clause.atom)].push_back(clause.atom);
    const auto derived = [&heads](const std::string& atom) {
        const auto found = heads.find(matching::predicate_of(atom));
        if (found == heads.end()) return false;
        return std::any_of(found->second.begin(), found->second.end(),
                           [&atom](std::string_view head) { return head_may_derive(head, atom); });
    };
    std::vector<std::string> atoms;
    // Without clauses there are no heads, so no declared atom can be derived.
    if (heads.empty()) return atoms;
    for (const Source& source : sources) {
        // Only probability and boolean sources are checked here; numeric and density sources are
        // written through their comparison atoms.
        if ((source.dtype == DataType::Probability || source.dtype == DataType::Boolean) && derived(source.atom)) {
            atoms.push_back(source.atom);
        }
    }
    for (const CategoricalSource& source : categorical_sources) {
        for (const std::string& category : source.categories) {
            // A category listed more than once is pushed again; DerivedDeclarations keeps it once
            // in its set.
            if (derived(category)) atoms.push_back(category);
        }
    }
    return atoms;
}

std::string build_asp_program(const std::vector<Source>& sources,
                              const std::vector<CategoricalSource>& categorical_sources,
                              const std::vector<Clause>& clauses, const ComparisonTable& comparisons,
                              const Target& target) {
    // One set of derivable declarations serves both choice writers, so sources and categories
    // switch to choice atoms by the same rule.
    const DerivedDeclarations derived(derived_declarations(sources, categorical_sources, clauses));
    std::string program;
    write_source_choices(program, sources, clauses, comparisons, derived, target);
    write_categorical_choices(program, categorical_sources, derived);
    write_bridging_rules(program, sources, clauses);
    write_clauses(program, sources, clauses);
    // The final integrity constraint removes every model in which the target does not hold, so
    // every model the solver returns makes the target true.
    program += fmt::format(":- not {}.\n", target.atom);
    return program;
}


}  // namespace tallo
