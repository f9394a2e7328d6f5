/*
 * Refuses models in which one name would stand for two things: an atom declared twice, a channel
 * read twice, or a generated name that meets another generated name or an atom of the model.
 * Claims maps each name to its first owner. A later claim by a different thing stops with a
 * message describing both owners, and that text is built only at that point.
 * refuse_colliding_names runs the declaration check first and then the generated-name check. The
 * generated-name check first claims every cause, comparison and wrapper name, then looks up each
 * declared and rule atom against them, so each lookup sees all generated names.
 */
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

// What claims a name. It is described in words only when it collides, so the
// check formats nothing for a model that passes.
struct Owner {
    enum class What { source, category, categorical_source, cause, comparison, parameterized, wrapper, rule_atom };
    What what;
    // Only the pointers of the owner's kind are set; describe and same_thing_as dereference just
    // those.
    const Source* source = nullptr;
    const CategoricalSource* categorical = nullptr;
    const Clause* clause = nullptr;
    const ComparisonLiteral* literal = nullptr;
    std::string_view atom = {};  // a comparison's (grounded) atom, a category, an atom of a rule

    // Two claims of one name by the same thing: one rule's cause, one
    // comparison (written in several rules, or grounded from several), one
    // wrapper. Declarations are each their own.
    bool same_thing_as(const Owner& other) const {
        // Kinds that fall to default (source, category, categorical_source, rule_atom) are never
        // the same thing, so a second claim by any of them collides.
        if (what != other.what) return false;
        switch (what) {
            case What::cause: return clause == other.clause;
            // Matched by operator, threshold and the atom's solver spelling, so one comparison
            // written in two rules claims its name once.
            case What::comparison:
                return literal->op == other.literal->op && literal->threshold == other.literal->threshold &&
                       solver_spelling(atom) == solver_spelling(other.atom);
            // A parameterized comparison's name comes from its predicate, so predicates are
            // compared here instead of whole atoms.
            case What::parameterized:
                return literal->op == other.literal->op && literal->threshold == other.literal->threshold &&
                       matching::predicate_of(literal->atom) == matching::predicate_of(other.literal->atom);
            // Every wrapper is one thing, so claiming a wrapper name twice does not collide.
            case What::wrapper: return true;
            default: return false;
        }
    }
};

std::string source_statement(const Source& source) {
    // Rebuilt from the fields, not the written text: atom p, topic /t and keyword Boolean give the
    // source p <- source("/t", Boolean).
    return fmt::format("the source {} <- source(\"{}\", {}).", source.atom, source.topic, source.dtype.keyword());
}

std::string categorical_statement(const CategoricalSource& source) {
    // The doubled braces print a literal { and }; the categories are joined with ", ".
    return fmt::format("the categorical source {{{}}} <- source(\"{}\", Categorical).",
                       fmt::join(source.categories, ", "), source.topic);
}

std::string describe(const Owner& owner) {
    switch (owner.what) {
        case Owner::What::source: return source_statement(*owner.source);
        case Owner::What::category:
            return fmt::format("the category {} of {}", owner.atom, categorical_statement(*owner.categorical));
        case Owner::What::categorical_source: return categorical_statement(*owner.categorical);
        case Owner::What::cause: return fmt::format("the cause of the rule {}", owner.clause->text);
        case Owner::What::comparison:
        case Owner::What::parameterized:
            return fmt::format("the comparison {} {} {} of the rule {}", owner.atom, owner.literal->op,
                               owner.literal->threshold, owner.clause->text);
        case Owner::What::wrapper: return "the choices the compiler generates";
        case Owner::What::rule_atom: return fmt::format("the atom {} of the rule {}", owner.atom, owner.clause->text);
    }
    // Reached only for a value outside the enumerators, since the switch returns for each one.
    return {};
}

// The first owner of every name of one kind.
class Claims {
public:
    struct Claim {
        Owner owner;
        bool reserved;      // no atom of a rule may carry the name
        bool by_predicate;  // the name is a predicate (a variable head's cause base), not a whole atom
    };

    // The earlier claim of `name` by another thing, or nothing.
    const Claim* claim(std::string name, const Owner& owner, bool reserved = false, bool by_predicate = false) {
        // try_emplace inserts only a new name. The first owner is kept, and a later claim keeps
        // the reserved and by_predicate flags set first.
        const auto [at, fresh] = claims_.try_emplace(std::move(name), Claim{owner, reserved, by_predicate});
        if (fresh || at->second.owner.same_thing_as(owner)) return nullptr;
        // The pointer stays valid across later inserts, since unordered_map keeps its elements in
        // place on rehash.
        return &at->second;
    }

    const Claim* find(std::string_view name) const {
        const auto found = claims_.find(name);
        return found == claims_.end() ? nullptr : &found->second;
    }

private:
    // The transparent hash, with std::equal_to<>, lets find look up a string_view without building
    // a std::string.
    struct Hash : std::hash<std::string_view> {
        using is_transparent = void;
    };
    std::unordered_map<std::string, Claim, Hash, std::equal_to<>> claims_;
};

void refuse_declared_twice(const std::vector<Source>& sources,
                           const std::vector<CategoricalSource>& categorical_sources) {
    // Atoms and channels are separate name spaces, so an atom and a channel with one spelling do
    // not collide.
    Claims atoms;
    Claims channels;
    const auto declare = [&atoms](const std::string& atom, const Owner& owner) {
        // Atoms are keyed by solver spelling, so two spellings that the solver writes alike count
        // as one atom; the message shows the later declaration's atom.
        if (const Claims::Claim* earlier = atoms.claim(solver_spelling(atom), owner)) {
            stop(messages::declared_twice(atom, describe(earlier->owner), describe(owner)));
        }
    };
    const auto read = [&channels](const std::string& topic, const Owner& owner) {
        if (const Claims::Claim* earlier = channels.claim(topic, owner)) {
            stop(messages::channel_read_twice(topic, describe(earlier->owner), describe(owner)));
        }
    };
    for (const Source& source : sources) {
        const Owner owner{.what = Owner::What::source, .source = &source};
        declare(source.atom, owner);
        // A numeric source's readers listen on its comparisons' channels.
        if (source.dtype == DataType::Probability || source.dtype == DataType::Boolean) read(source.topic, owner);
    }
    for (const CategoricalSource& source : categorical_sources) {
        for (const std::string& category : source.categories) {
            // Each category is claimed as an atom of its own.
            declare(category, Owner{.what = Owner::What::category, .categorical = &source, .atom = category});
        }
        // Every categorical source reads its channel, whatever its categories.
        read(source.topic, Owner{.what = Owner::What::categorical_source, .categorical = &source});
    }
}

void refuse_colliding_generated_names(const std::vector<Source>& sources,
                                      const std::vector<CategoricalSource>& categorical_sources,
                                      const std::vector<Clause>& clauses) {
    Claims names;
    const auto claim = [&names](std::string name, const Owner& owner, bool reserved, bool by_predicate = false) {
        if (const Claims::Claim* earlier = names.claim(name, owner, reserved, by_predicate)) {
            stop(messages::generated_name_collision(describe(earlier->owner), describe(owner), name));
        }
    };

    // Set when some probabilistic rule has a variable in its head; only then is the complement
    // wrapper claimed.
    bool variable_heads = false;
    CauseCounters counters;
    for (const Clause& clause : clauses) {
        if (!clause.probability) continue;
        // k comes from counters for this head atom, so the cause name depends on k as well as on
        // the atom.
        const std::uint32_t k = counters.next(clause.atom);
        const Owner owner{.what = Owner::What::cause, .clause = &clause};
        if (matching::has_variable_arg(clause.atom)) {
            variable_heads = true;
            // A variable head claims a base name by predicate, so every atom of that predicate
            // meets it later. Cause names are reserved against rule atoms too.
            claim(matching::cause_atom_base_name(clause.atom, k), owner, true, true);
        } else {
            claim(matching::cause_atom_name(clause.atom, k), owner, true);
        }
    }

    for (const Clause& clause : clauses) {
        for (const ComparisonLiteral& literal : clause.comparisons) {
            // A plain comparison's name is not reserved, because a rule may write that same atom.
            if (!literal.parameterized) {
                claim(literal.name,
                      Owner{.what = Owner::What::comparison, .clause = &clause, .literal = &literal,
                            .atom = literal.atom},
                      false);
                continue;
            }
            // Claims one predicate name built from the predicate, operator and threshold, then the
            // grounded name for each Density or Number source the literal fits.
            claim(matching::parameterized_comparison_predicate(matching::predicate_of(literal.atom), literal.op,
                                                               literal.threshold),
                  Owner{.what = Owner::What::parameterized, .clause = &clause, .literal = &literal,
                        .atom = literal.atom},
                  false);
            for (const Source& source : sources) {
                if (source.dtype != DataType::Density && source.dtype != DataType::Number) continue;
                const auto ground = literal.ground_for(source.atom);
                if (!ground) continue;
                claim(ground->name,
                      Owner{.what = Owner::What::comparison, .clause = &clause, .literal = &literal,
                            .atom = source.atom},
                      false);
            }
        }
    }

    // The wrappers of generated choices, where the program holds them.
    const Owner wrapper{.what = Owner::What::wrapper};
    // Wrapper names are reserved and claimed by predicate, so no atom of the model may use them
    // with or without arguments.
    if (variable_heads) claim(std::string(matching::cause_complement_wrapper), wrapper, true, true);
    // The source choice wrapper is claimed only when derived_declarations yields something.
    if (!derived_declarations(sources, categorical_sources, clauses).empty()) {
        claim(std::string(matching::source_choice_wrapper), wrapper, true, true);
    }

    // An atom of the model under a cause's name would be read as that cause;
    // a declared atom under any generated name would be a second leaf of
    // that name. (A rule may name a comparison's atom: it is the same atom.)
    // A cause base takes every atom of its predicate; any other generated
    // name is one atom without arguments.
    const auto refuse_taken = [&names](std::string_view atom, const Owner& owner, bool declared) {
        const std::string_view predicate = matching::predicate_of(atom);
        const Claims::Claim* generated = names.find(predicate);
        // Unless the name was claimed by predicate, it matches only an atom that is that predicate
        // without arguments. Example: with c claimed whole, the atom c collides and c(x) does not;
        // with c claimed by predicate, both collide.
        if (generated && !generated->by_predicate && predicate.size() != atom.size()) generated = nullptr;
        // A rule atom collides only with a reserved name, while a declared atom collides with any
        // generated name.
        if (!generated || !(generated->reserved || declared)) return;
        stop(messages::generated_name_collision(describe(generated->owner), describe(owner), predicate));
    };
    for (const Source& source : sources) {
        refuse_taken(source.atom, Owner{.what = Owner::What::source, .source = &source}, true);
    }
    for (const CategoricalSource& source : categorical_sources) {
        for (const std::string& category : source.categories) {
            refuse_taken(category, Owner{.what = Owner::What::category, .categorical = &source, .atom = category},
                         true);
        }
    }
    for (const Clause& clause : clauses) {
        refuse_taken(clause.atom, Owner{.what = Owner::What::rule_atom, .clause = &clause, .atom = clause.atom}, false);
        for (const std::string& literal : clause.body) {
            // A body literal is checked by its atom, without its negation.
            const std::string_view atom = matching::without_negation(literal);
            refuse_taken(atom, Owner{.what = Owner::What::rule_atom, .clause = &clause, .atom = atom}, false);
        }
    }
}

}  // namespace

void refuse_colliding_names(const std::vector<Source>& sources,
                            const std::vector<CategoricalSource>& categorical_sources,
                            const std::vector<Clause>& clauses) {
    // Duplicate declarations are checked first, so a twice-declared atom is reported as such
    // rather than as a generated-name collision.
    refuse_declared_twice(sources, categorical_sources);
    refuse_colliding_generated_names(sources, categorical_sources, clauses);
}

}  // namespace tallo
