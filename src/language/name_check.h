#pragma once

// The refusal of models in which one name would stand for two things.
//
// The answer-set program and the circuit meet by names only: a leaf is found
// by the text of the solver's atom, a reader by its channel's name. Where two
// different atoms would get one generated name (the causes of two rules, the
// comparisons of two atoms, the predicates of two parameterized comparisons),
// where two declarations declare one atom, or where two declarations read one
// channel, one of the two would silently take the other's place. Such a model
// is refused before anything of it is built, with a text that names both and
// asks to rename one; every other model passes unchanged.
//
// Pure apart from the stop; safe on any thread.
#include <vector>

#include "language/rules.h"
#include "language/statements.h"

namespace tallo {

// Stops with messages::generated_name_collision, messages::declared_twice or
// messages::channel_read_twice at the first collision, in this order:
// declared atoms, channels, generated names (causes, then comparisons, in
// model order), then model atoms that use a cause's name.
void refuse_colliding_names(const std::vector<Source>& sources,
                            const std::vector<CategoricalSource>& categorical_sources,
                            const std::vector<Clause>& clauses);

}  // namespace tallo
