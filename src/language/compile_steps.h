#pragma once

// The parts of compiling a model that do not depend on the semiring: which
// comparisons a numeric source gets, the keys of parameter groups, the cause
// numbers, which leaf each literal of a solution names, and the product terms
// of a disjunctive normal form.
//
// Pure; safe on any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "language/asp.h"
#include "language/rules.h"
#include "language/statements.h"

namespace tallo {

// The distinct comparisons of the numeric source `atom`, in order of first
// appearance over the clauses: a parameterized comparison contributes its copy
// grounded for the atom when it fits, a ground one itself when its atom is
// `atom` exactly. A name met before is skipped.
std::vector<ComparisonLiteral> distinct_comparisons(std::string_view atom, const std::vector<Clause>& clauses);

// "{predicate}#{k}": the key under which a probabilistic clause with the head
// `head` and cause number k groups its cause leaves.
std::string parameter_group_key(std::string_view head, std::uint32_t k);

// Cause numbers. A probabilistic clause with a ground head gets k when k
// earlier ones have the same full head text (a(1) and a(2) count apart); one
// with a variable head gets k when k earlier ones with variable heads have the
// same predicate (p(X) and p(Y) get 0 and 1), so that distinct rules never
// share a cause. `next` hands out the number for `head` and counts it.
class CauseCounters {
public:
    std::uint32_t next(std::string_view head);

private:
    std::unordered_map<std::string, std::uint32_t> ground_;    // by full head text
    std::unordered_map<std::string, std::uint32_t> variable_;  // by predicate
};

// The leaf a literal of the solution stands for, where that is not the leaf of
// the literal's own text:
// - a variable-head cause c (its predicate a cause base): the literal c names
//   the leaf c, tallo_not(c) the leaf -c; -c and -tallo_not(c) name none, for
//   where neither atom holds the cause had no choice;
// - a declared atom a that rules may also derive (its choice is
//   tallo_source(a)): tallo_source(a) names the leaf a, -tallo_source(a) the
//   leaf -a; a and -a are derived and name none.
// Every other literal names the leaf of its own text, if any. Built once per
// compile; asked once per distinct literal.
class LiteralReading {
public:
    LiteralReading() = default;
    // `cause_bases`: the predicates of variable-head causes; `chosen_apart`:
    // the declared atoms whose choice is tallo_source(atom).
    LiteralReading(std::vector<std::string> cause_bases, const std::vector<std::string>& chosen_apart);

    // The reading of a model's solution, from the same rules that wrote its
    // program (language/asp_program.h).
    static LiteralReading of_model(const std::vector<Source>& sources,
                                   const std::vector<CategoricalSource>& categorical_sources,
                                   const std::vector<Clause>& clauses);

    enum class Kind { itself, other, none };
    struct Named {
        Kind kind;
        std::string name;  // the leaf's name when `other`
    };
    Named of(std::string_view literal) const;

    // True when no literal reads other than itself.
    bool plain() const noexcept { return cause_bases_.empty() && chosen_apart_.empty(); }

private:
    std::unordered_set<std::string> cause_bases_;
    std::unordered_set<std::string> chosen_apart_;  // as the solver spells them
};

// The text of an atom or literal without the white space outside its quoted
// strings: p(a, b) gives p(a,b), the way the solver writes atoms.
std::string solver_spelling(std::string_view text);

// The product terms of a normal form: per clause, the indices of the leaves
// that its literals name, in literal order; a literal that names no leaf is
// left out. Each distinct literal is looked up once, by the name that
// `LiteralReading` gives it (its exact text for most).
//
// The solver writes an atom without the spaces the model may have put in it
// (a source declared as p(a, b) comes back as p(a,b)). A literal that no leaf
// names exactly is therefore looked up once more among the leaves whose names
// are spelled differently by the solver, the first such leaf winning;
// otherwise such a source would silently take no part in the products, and
// a target that depends on it would come out certain.
class ProductTerms {
public:
    ProductTerms(const Dnf& dnf, const std::unordered_map<std::string, std::size_t>& index_map,
                 const LiteralReading& reading = {});

    // The product term of a clause of the form given to the constructor.
    std::vector<std::uint32_t> of(std::span<const Dnf::LiteralId> clause) const;

private:
    static constexpr std::int64_t no_leaf = -1;
    std::vector<std::int64_t> leaf_of_;  // by literal id
};

}  // namespace tallo
