/*
 * Stores clause texts compactly in Dnf and fills one from the clingo solver. Each distinct text is
 * interned once, and clauses are runs of ids kept in bounded chunks. `solve` adds and grounds the
 * program, then steps the yielding solve handle through each model. Each model's true atoms and
 * complement atoms become ids through SymbolLiterals, and one clause is appended per model. A stop
 * callback interrupts the search, and the token is checked around every step, so an interrupted
 * search throws Cancelled instead of returning a partial form.
 */
#include "language/asp.h"

#include <algorithm>
#include <array>
#include <utility>


#include "base/cancelled.h"
#include "base/messages.h"
#include "base/panic.h"
#include "language/clingo_api.h"
#include "language/messages.h"
#include "language/verbose.h"

namespace tallo {

Dnf::Dnf(const std::vector<std::vector<std::string>>& clauses) {
    std::vector<LiteralId> ids;
    for (const std::vector<std::string>& clause : clauses) {
        // The id buffer is reused across clauses; add_clause copies the ids it is given, so
        // clearing the buffer is enough.
        ids.clear();
        for (const std::string& literal : clause) ids.push_back(intern(literal));
        add_clause(ids);
    }
}

std::string_view Dnf::get_variable(std::string_view literal) noexcept {
    if (!literal.empty() && literal.front() == '-') literal.remove_prefix(1);
    return literal;
}

Dnf::LiteralId Dnf::intern(std::string_view text) {
    // try_emplace stores the next position only for a new text and returns the existing id for a
    // known one. For example, interning "a", "b", "a" gives 0, 1, 0, and texts_ grows only twice.
    const auto [at, added] = ids_.try_emplace(std::string(text), static_cast<LiteralId>(texts_.size()));
    if (added) texts_.emplace_back(text);
    return at->second;
}

void Dnf::add_clause(std::span<const LiteralId> ids) {
    // A new chunk starts when none exists or when the clause would push the current one past
    // chunk_ids. For example, with 16380 ids held, a 10-id clause opens a new chunk. A clause
    // longer than chunk_ids reserves its own length.
    if (chunks_.empty() || chunks_.back().ids.size() + ids.size() > chunk_ids) {
        Chunk& chunk = chunks_.emplace_back();
        chunk.ids.reserve(std::max(chunk_ids, ids.size()));
    }
    Chunk& chunk = chunks_.back();
    chunk.ids.insert(chunk.ids.end(), ids.begin(), ids.end());
    // The end offset is relative to this chunk, so each chunk can be walked on its own by
    // Chunk::for_each and drain.
    chunk.ends.push_back(static_cast<std::uint32_t>(chunk.ids.size()));
    ++size_;
}

std::vector<std::vector<std::string>> Dnf::clauses() const {
    std::vector<std::vector<std::string>> texts;
    texts.reserve(size_);
    for_each_clause([&](std::span<const LiteralId> ids) {
        std::vector<std::string>& clause = texts.emplace_back();
        for (const LiteralId id : ids) clause.push_back(texts_[id]);
    });
    return texts;
}

void Dnf::remove(std::string_view variable) {
    // First every interned text whose variable matches is marked, positive and negated alike: for
    // variable "x", both "x" and "-x" are gone.
    std::vector<bool> gone(texts_.size());
    bool any = false;
    for (std::size_t id = 0; id < texts_.size(); ++id) {
        if (get_variable(texts_[id]) == variable) gone[id] = any = true;
    }
    if (!any) return;
    for (Chunk& chunk : chunks_) {
        std::uint32_t begin = 0, kept = 0;
        for (std::uint32_t& end : chunk.ends) {
            for (std::uint32_t at = begin; at < end; ++at) {
                // Compacts in place. `kept` never passes `at`, so surviving ids only move toward
                // the front and keep their order.
                if (!gone[chunk.ids[at]]) chunk.ids[kept++] = chunk.ids[at];
            }
            // Each end is rewritten to the kept count while its old value becomes the next
            // clause's begin. For example, ends {2, 5} with one literal of each clause removed
            // become {1, 3}.
            begin = std::exchange(end, kept);
        }
        chunk.ids.resize(kept);
    }
}

namespace asp {
namespace {

// The literal ids of the symbols of one solve. The solver's symbols are
// interned 64-bit values, so a symbol's text is made once, at its first
// occurrence, and its id serves every later one. A false atom's literal gets
// (or loses) the leading '-'.
class SymbolLiterals {
public:
    explicit SymbolLiterals(Dnf& dnf) : dnf_(dnf) {}

    void append(std::vector<Dnf::LiteralId>& clause, const std::vector<clingo_symbol_t>& symbols, bool negate,
                const clingo::Failure& failure) {
        // Positive and negated literals are cached apart because the same symbol yields a
        // different text in each role.
        auto& known = negate ? negative_ : positive_;
        for (const clingo_symbol_t symbol : symbols) {
            // Inserting a placeholder 0 first saves a second lookup; a new symbol's real id
            // replaces it right away.
            auto [at, added] = known.try_emplace(symbol, 0);
            if (added) at->second = dnf_.intern(literal_text(symbol, negate, failure));
            clause.push_back(at->second);
        }
    }

private:
    static std::string literal_text(clingo_symbol_t symbol, bool negate, const clingo::Failure& failure) {
        std::string text = clingo::symbol_text(symbol, failure);
        if (!negate) return text;
        // A symbol already spelled with a leading '-' loses it when negated instead of gaining a
        // second one, so "-p" negated becomes "p".
        if (!text.empty() && text.front() == '-') return text.substr(1);
        return "-" + text;
    }

    Dnf& dnf_;
    std::unordered_map<clingo_symbol_t, Dnf::LiteralId> positive_;
    std::unordered_map<clingo_symbol_t, Dnf::LiteralId> negative_;
};

}  // namespace

Dnf solve(std::string_view program, bool verbose, std::stop_token cancel) {
    // "--models=0" asks clingo to enumerate every model instead of stopping after the first.
    const std::array<const char*, 1> arguments{"--models=0"};
    clingo::Control control(arguments, messages::clingo_control_failed());
    control.add("base", program, messages::clingo_add_failed());
    control.ground("base", messages::unwrap_err, messages::clingo_ground_failed());
    // Grounding cannot be broken off, so the token is first checked once grounding has returned,
    // before the search starts.
    throw_if_cancelled(cancel);

    // A stop interrupts the search, which then ends as if no model were left;
    // the token tells the two apart. The callback is gone before the control.
    const std::stop_callback interrupt(cancel, [&control]() noexcept { control.interrupt(); });
    clingo::SolveHandle handle = control.solve(clingo::solve_mode_yield, messages::clingo_solve_handle_failed());

    Dnf dnf;
    SymbolLiterals literals(dnf);
    std::vector<clingo_symbol_t> positive, negative;
    std::vector<Dnf::LiteralId> clause;
    std::vector<std::string_view> texts;  // of a clause, for the verbose line
    while (true) {
        throw_if_cancelled(cancel);
        handle.resume(messages::clingo_resume_failed());
        const std::optional<clingo::Model> model = handle.model(messages::clingo_model_failed);
        if (!model) break;

        // show_atoms yields the model's true atoms. show_all with show_complement yields the atoms
        // false in the model, which become the negated literals.
        model->symbols(clingo::show_atoms, positive, messages::clingo_positive_symbols_failed());
        model->symbols(clingo::show_all | clingo::show_complement, negative,
                       messages::clingo_complementary_symbols_failed());
        clause.clear();
        literals.append(clause, positive, false, messages::clingo_positive_symbols_failed());
        literals.append(clause, negative, true, messages::clingo_complementary_symbols_failed());
        if (verbose) {
            texts.clear();
            for (const Dnf::LiteralId id : clause) texts.push_back(dnf.text(id));
            verbose::print_stable_model(texts);
        }
        dnf.add_clause(clause);
    }
    // Throws before close when the loop ended through an interrupt, so a partially enumerated form
    // is never returned.
    throw_if_cancelled(cancel);
    handle.close(messages::clingo_close_failed());
    return dnf;
}

}  // namespace asp
}  // namespace tallo
