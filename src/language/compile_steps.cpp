/*
 * Carries out the compile steps that do not depend on the semiring. LiteralReading::of_model
 * replays CauseCounters over the clauses in clause order, so the variable-head cause bases it
 * collects carry the same numbers as the program's causes, and it takes its chosen-apart atoms
 * from derived_declarations. ProductTerms resolves each literal id once in its constructor,
 * through that reading and an exact-then-respelled name lookup, so `of` is one table read per
 * literal. solver_spelling is the shared form for both stored atoms and respelled leaf names.
 */
#include "language/compile_steps.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "language/asp_program.h"
#include "language/matching.h"

namespace tallo {

std::vector<ComparisonLiteral> distinct_comparisons(std::string_view atom, const std::vector<Clause>& clauses) {
    std::vector<ComparisonLiteral> found;
    // Deduplicates by generated name with a linear scan, so the first literal with a given name is
    // kept and later ones are dropped whatever their other fields.
    const auto add = [&found](ComparisonLiteral literal) {
        const bool seen = std::any_of(found.begin(), found.end(),
                                      [&literal](const ComparisonLiteral& f) { return f.name == literal.name; });
        if (!seen) found.push_back(std::move(literal));
    };
    for (const Clause& clause : clauses) {
        for (const ComparisonLiteral& literal : clause.comparisons) {
            if (literal.parameterized) {
                // A parameterized comparison adds nothing unless ground_for returns a copy for
                // this atom.
                if (auto ground = literal.ground_for(atom)) add(std::move(*ground));
            } else if (literal.atom == atom) {
                add(literal);
            }
        }
    }
    return found;
}

std::string parameter_group_key(std::string_view head, std::uint32_t k) {
    return fmt::format("{}#{}", matching::predicate_of(head), k);
}

std::uint32_t CauseCounters::next(std::string_view head) {
    // Post-increment returns the count before this head, so the first head of a kind gets 0: p(X)
    // then p(Y) give 0 and 1, while a(1) then a(2) each give 0.
    if (matching::has_variable_arg(head)) return variable_[std::string(matching::predicate_of(head))]++;
    return ground_[std::string(head)]++;
}

LiteralReading::LiteralReading(std::vector<std::string> cause_bases, const std::vector<std::string>& chosen_apart)
    : cause_bases_(std::make_move_iterator(cause_bases.begin()), std::make_move_iterator(cause_bases.end())) {
    // Stored in solver spelling because `of` compares them with atoms as the solver writes them:
    // p(a, b) is kept as p(a,b).
    for (const std::string& atom : chosen_apart) chosen_apart_.insert(solver_spelling(atom));
}

LiteralReading LiteralReading::of_model(const std::vector<Source>& sources,
                                        const std::vector<CategoricalSource>& categorical_sources,
                                        const std::vector<Clause>& clauses) {
    std::vector<std::string> bases;
    CauseCounters counters;
    for (const Clause& clause : clauses) {
        // Only probabilistic clauses with variable heads have cause bases; skipping ground heads
        // shifts no number, since those count in a separate map.
        if (!clause.probability || !matching::has_variable_arg(clause.atom)) continue;
        bases.push_back(matching::cause_atom_base_name(clause.atom, counters.next(clause.atom)));
    }
    return LiteralReading(std::move(bases), derived_declarations(sources, categorical_sources, clauses));
}

LiteralReading::Named LiteralReading::of(std::string_view literal) const {
    if (plain()) return {Kind::itself, {}};
    const bool negative = literal.starts_with('-');
    const std::string_view atom = negative ? literal.substr(1) : literal;
    const auto is_cause = [this](std::string_view a) {
        return !cause_bases_.empty() && cause_bases_.contains(std::string(matching::predicate_of(a)));
    };
    // For the cause base hot_cause_0, tallo_not(hot_cause_0(a)) names the leaf -hot_cause_0(a),
    // and -tallo_not(hot_cause_0(a)) names none.
    if (const auto cause = matching::unwrap(atom, matching::cause_complement_wrapper); cause && is_cause(*cause)) {
        if (negative) return {Kind::none, {}};
        return {Kind::other, fmt::format("-{}", *cause)};
    }
    if (const auto chosen = matching::unwrap(atom, matching::source_choice_wrapper);
        chosen && chosen_apart_.contains(std::string(*chosen))) {
        // tallo_source(a) names the leaf a and -tallo_source(a) the leaf -a, the sign carried
        // over.
        return {Kind::other, fmt::format("{}{}", negative ? "-" : "", *chosen)};
    }
    if (is_cause(atom)) return {negative ? Kind::none : Kind::itself, {}};
    // A chosen-apart atom is itself derived by rules, so with either sign it names no leaf.
    if (!chosen_apart_.empty() && chosen_apart_.contains(std::string(atom))) return {Kind::none, {}};
    return {Kind::itself, {}};
}

std::string solver_spelling(std::string_view text) {
    std::string spelled;
    spelled.reserve(text.size());
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            spelled += c;
            // Inside quotes a backslash copies the next character too, so an escaped quote does
            // not end the string; a trailing backslash is copied alone.
            if (c == '\\' && i + 1 < text.size()) {
                spelled += text[++i];
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
            spelled += c;
        } else if (c != ' ' && c != '\t') {
            spelled += c;
        }
    }
    return spelled;
}

ProductTerms::ProductTerms(const Dnf& dnf, const std::unordered_map<std::string, std::size_t>& index_map,
                           const LiteralReading& reading)
    : leaf_of_(dnf.literal_count(), no_leaf) {
    // Leaves whose names the solver spells differently, by that spelling;
    // usually none.
    std::unordered_map<std::string, std::size_t> respelled;
    for (const auto& [name, index] : index_map) {
        std::string spelled = solver_spelling(name);
        // A name the solver spells the same, or whose solver spelling is already another leaf's
        // exact name, needs no second entry; the exact match wins.
        if (spelled == name || index_map.contains(spelled)) continue;
        const auto [at, fresh] = respelled.try_emplace(std::move(spelled), index);
        // Names that collapse to one spelling keep the smallest index: p(a, b) at 5 and p(a ,b) at
        // 3 both become p(a,b), which maps to 3.
        if (!fresh) at->second = std::min(at->second, index);
    }
    for (std::size_t id = 0; id < leaf_of_.size(); ++id) {
        const std::string& text = dnf.text(static_cast<Dnf::LiteralId>(id));
        const LiteralReading::Named named = reading.of(text);
        if (named.kind == LiteralReading::Kind::none) continue;
        const std::string& literal = named.kind == LiteralReading::Kind::other ? named.name : text;
        auto found = index_map.find(literal);
        // Exact name first, then the respelled table; a literal found in neither keeps no_leaf and
        // drops out of every product.
        if (found == index_map.end()) {
            found = respelled.find(literal);
            if (found == respelled.end()) continue;
        }
        leaf_of_[id] = static_cast<std::int64_t>(found->second);
    }
}

std::vector<std::uint32_t> ProductTerms::of(std::span<const Dnf::LiteralId> clause) const {
    std::vector<std::uint32_t> product;
    product.reserve(clause.size());
    for (const Dnf::LiteralId id : clause) {
        const std::int64_t leaf = leaf_of_[id];
        // Leaf indices are node-graph indices: the circuit holds fewer than
        // 2^32 leaves, so the narrowing is exact.
        if (leaf != no_leaf) product.push_back(static_cast<std::uint32_t>(leaf));
    }
    return product;
}

}  // namespace tallo
