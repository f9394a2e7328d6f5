#include "language/name_check.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/panic.h"
#include "language/asp_program.h"
#include "language/compile_steps.h"
#include "language/matching.h"
#include "language/messages.h"

namespace tallo {
namespace {

std::string source_statement(const Source& source) {
    return fmt::format("the source {} <- source(\"{}\", {}).", source.atom, source.topic, source.dtype.keyword());
}

std::string categorical_statement(const CategoricalSource& source) {
    return fmt::format("the categorical source {{{}}} <- source(\"{}\", Categorical).",
                       fmt::join(source.categories, ", "), source.topic);
}

std::string comparison_owner(std::string_view atom, const ComparisonLiteral& literal, const Clause& clause) {
    return fmt::format("the comparison {} {} {} of the rule {}", atom, literal.op, literal.threshold, clause.text);
}

// A body literal without its leading "not" and the blanks after it.
std::string_view without_negation(std::string_view literal) {
    while (literal.size() > 3 && literal.starts_with("not") && (literal[3] == ' ' || literal[3] == '\t')) {
        literal.remove_prefix(3);
        while (literal.starts_with(' ') || literal.starts_with('\t')) literal.remove_prefix(1);
    }
    return literal;
}

std::string comparison_identity(std::string_view atom, const ComparisonLiteral& literal) {
    return fmt::format("{} {} {}", solver_spelling(atom), literal.op, matching::threshold_text(literal.threshold));
}

// The first owner of every name of one kind; a later owner with another
// identity is a collision. The same comparison written in two rules claims
// its name twice with one identity, which is none.
class Claims {
public:
    struct Claim {
        std::string identity;
        std::string owner;
        bool reserved;      // no atom of a rule may carry the name
        bool by_predicate;  // the name is a predicate (a variable head's cause base), not a whole atom
    };

    // The earlier claim of `name` by another identity, or nothing.
    const Claim* claim(std::string name, std::string identity, std::string owner, bool reserved = false,
                       bool by_predicate = false) {
        const auto found = claims_.find(name);
        if (found == claims_.end()) {
            claims_.emplace(std::move(name), Claim{std::move(identity), std::move(owner), reserved, by_predicate});
            return nullptr;
        }
        return found->second.identity == identity ? nullptr : &found->second;
    }

    const Claim* find(std::string_view name) const {
        const auto found = claims_.find(std::string(name));
        return found == claims_.end() ? nullptr : &found->second;
    }

private:
    std::unordered_map<std::string, Claim> claims_;
};

void refuse_declared_twice(const std::vector<Source>& sources,
                           const std::vector<CategoricalSource>& categorical_sources) {
    Claims atoms;
    Claims channels;
    std::size_t declaration = 0;  // every declaration is its own identity
    const auto declare = [&](const std::string& atom, const std::string& owner) {
        if (const Claims::Claim* earlier = atoms.claim(solver_spelling(atom), std::to_string(declaration++), owner)) {
            stop(messages::declared_twice(atom, earlier->owner, owner));
        }
    };
    const auto read = [&](const std::string& topic, const std::string& owner) {
        if (const Claims::Claim* earlier = channels.claim(topic, owner, owner)) {
            stop(messages::channel_read_twice(topic, earlier->owner, owner));
        }
    };
    for (const Source& source : sources) {
        const std::string owner = source_statement(source);
        declare(source.atom, owner);
        // A numeric source's readers listen on its comparisons' channels.
        if (source.dtype == DataType::Probability || source.dtype == DataType::Boolean) read(source.topic, owner);
    }
    for (const CategoricalSource& source : categorical_sources) {
        const std::string owner = categorical_statement(source);
        for (const std::string& category : source.categories) {
            declare(category, fmt::format("the category {} of {}", category, owner));
        }
        read(source.topic, owner);
    }
}

void refuse_colliding_generated_names(const std::vector<Source>& sources,
                                      const std::vector<CategoricalSource>& categorical_sources,
                                      const std::vector<Clause>& clauses) {
    Claims names;
    const auto claim = [&names](std::string name, std::string identity, const std::string& owner, bool reserved,
                                bool by_predicate = false) {
        if (const Claims::Claim* earlier = names.claim(name, std::move(identity), owner, reserved, by_predicate)) {
            stop(messages::generated_name_collision(earlier->owner, owner, name));
        }
    };

    bool variable_heads = false;
    CauseCounters counters;
    for (const Clause& clause : clauses) {
        if (!clause.probability) continue;
        const std::uint32_t k = counters.next(clause.atom);
        const std::string owner = fmt::format("the cause of the rule {}", clause.text);
        if (matching::has_variable_arg(clause.atom)) {
            variable_heads = true;
            claim(matching::cause_atom_base_name(clause.atom, k),
                  fmt::format("variable {}#{}", matching::predicate_of(clause.atom), k), owner, true, true);
        } else {
            claim(matching::cause_atom_name(clause.atom, k), fmt::format("ground {}#{}", clause.atom, k), owner,
                  true);
        }
    }

    for (const Clause& clause : clauses) {
        for (const ComparisonLiteral& literal : clause.comparisons) {
            if (!literal.parameterized) {
                claim(literal.name, comparison_identity(literal.atom, literal),
                      comparison_owner(literal.atom, literal, clause), false);
                continue;
            }
            const std::string_view predicate = matching::predicate_of(literal.atom);
            claim(matching::parameterized_comparison_predicate(predicate, literal.op, literal.threshold),
                  fmt::format("{} {} {}", predicate, literal.op, matching::threshold_text(literal.threshold)),
                  comparison_owner(literal.atom, literal, clause), false);
            for (const Source& source : sources) {
                if (source.dtype != DataType::Density && source.dtype != DataType::Number) continue;
                const auto ground = literal.ground_for(source.atom);
                if (!ground) continue;
                claim(ground->name, comparison_identity(source.atom, literal),
                      comparison_owner(source.atom, literal, clause), false);
            }
        }
    }

    // The wrappers of generated choices, where the program holds them.
    const std::string generated = "the choices the compiler generates";
    if (variable_heads) claim(std::string(matching::cause_complement_wrapper), "wrapper", generated, true, true);
    if (!derived_declarations(sources, categorical_sources, clauses).empty()) {
        claim(std::string(matching::source_choice_wrapper), "wrapper", generated, true, true);
    }

    // An atom of the model under a cause's name would be read as that cause;
    // a declared atom under any generated name would be a second leaf of
    // that name. (A rule may name a comparison's atom: it is the same atom.)
    // A cause base takes every atom of its predicate; any other generated
    // name is one atom without arguments.
    const auto refuse_taken = [&names](std::string_view atom, const std::string& owner, bool declared) {
        const std::string_view predicate = matching::predicate_of(atom);
        const Claims::Claim* generated = names.find(predicate);
        if (generated && !generated->by_predicate && predicate.size() != atom.size()) generated = nullptr;
        if (!generated || !(generated->reserved || declared)) return;
        stop(messages::generated_name_collision(generated->owner, fmt::format("the atom {} of {}", atom, owner),
                                                predicate));
    };
    for (const Source& source : sources) refuse_taken(source.atom, source_statement(source), true);
    for (const CategoricalSource& source : categorical_sources) {
        for (const std::string& category : source.categories) {
            refuse_taken(category, categorical_statement(source), true);
        }
    }
    for (const Clause& clause : clauses) {
        const std::string owner = fmt::format("the rule {}", clause.text);
        refuse_taken(clause.atom, owner, false);
        for (const std::string& literal : clause.body) refuse_taken(without_negation(literal), owner, false);
    }
}

}  // namespace

void refuse_colliding_names(const std::vector<Source>& sources,
                            const std::vector<CategoricalSource>& categorical_sources,
                            const std::vector<Clause>& clauses) {
    refuse_declared_twice(sources, categorical_sources);
    refuse_colliding_generated_names(sources, categorical_sources, clauses);
}

}  // namespace tallo
