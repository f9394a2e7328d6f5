/*
 * Implements RCVariant's operations by dispatching on the held semiring through `visit`. Each
 * operation locks the shared circuit for the length of one call and forwards to the typed circuit
 * or to the gradients and graphviz helpers. Gradient operations go through for_prob_gradient,
 * which returns the requires-ProbGradient error before any lock is taken when the semiring
 * differs. The two SVG exports run Graphviz while the lock is held, and they look at the stop
 * token only after `visit` has returned.
 */
#include "host/rc_variant.h"

#include "base/cancelled.h"
#include "circuit/clustering.h"
#include "host/graphviz.h"
#include "host/messages.h"

namespace tallo::host {

RCVariant RCVariant::create(std::uint32_t value_size) {
    return RCVariant(SharedCircuit<LogProb>::make(value_size));
}

RCVariant RCVariant::from_sum_product(std::uint32_t value_size, const SumProduct& sum_product,
                                      const std::string& target_token) {
    return RCVariant(
        SharedCircuit<LogProb>::make(ReactiveCircuit<LogProb>::from_sum_product(value_size, sum_product, target_token)));
}

std::uint32_t RCVariant::add_leaf(Vector probabilities, double initial_timestamp, std::string name) const {
    return visit([&]<class S>(const SharedCircuit<S>& handle) {
        // The vector and the name are moved into the circuit, so the caller's copies passed by
        // value are consumed here.
        return handle.lock()->add_leaf(std::move(probabilities), initial_timestamp, std::move(name));
    });
}

void RCVariant::update_leaf(std::uint32_t index, Vector value, double timestamp) const {
    visit([&]<class S>(const SharedCircuit<S>& handle) {
        auto circuit = handle.lock();
        circuit->update_leaf(index, std::move(value), timestamp);
    });
}

void RCVariant::add_sum_product(const SumProduct& sum_product, const std::string& target_token) const {
    visit([&]<class S>(const SharedCircuit<S>& handle) { handle.lock()->add_sum_product(sum_product, target_token); });
}

TokenValues RCVariant::update() const {
    return visit([]<class S>(const SharedCircuit<S>& handle) { return handle.lock()->update(); });
}

TokenValues RCVariant::full_update() const {
    return visit([]<class S>(const SharedCircuit<S>& handle) {
        auto circuit = handle.lock();
        // Invalidating first makes the following update recompute every node and report every
        // target, where plain `update` recomputes only the dirty ones. Both steps run under one
        // lock, so no other operation sees the invalidated but not yet recomputed state.
        circuit->invalidate();
        return circuit->update();
    });
}

Result<gradients::Unpacked> RCVariant::gradient_update() const {
    // The lambda wraps the gradients in a Result so its type matches the Error that
    // for_prob_gradient returns for any other semiring.
    return for_prob_gradient<SharedCircuit>("gradient_update", handle_, [](const SharedCircuit<ProbGradient>& handle) {
        return Result<gradients::Unpacked>(gradients::gradient_update(*handle.lock()));
    });
}

Result<gradients::Unpacked> RCVariant::full_gradient_update() const {
    return for_prob_gradient<SharedCircuit>(
        "full_gradient_update", handle_, [](const SharedCircuit<ProbGradient>& handle) {
            return Result<gradients::Unpacked>(gradients::full_gradient_update(*handle.lock()));
        });
}

std::optional<Error> RCVariant::fit(const gradients::Derivatives& gradients, double lr, double loss,
                                    const std::optional<std::vector<std::string>>& atoms, double timestamp) const {
    return for_prob_gradient<SharedCircuit>("fit", handle_, [&](const SharedCircuit<ProbGradient>& handle) {
        gradients::fit(*handle.lock(), gradients, lr, loss, atoms, timestamp);
        // An empty optional means the step ran; the refusal from for_prob_gradient is the only
        // Error this method returns.
        return std::optional<Error>();
    });
}

void RCVariant::lift_leaf(std::uint32_t index) const {
    visit([&]<class S>(const SharedCircuit<S>& handle) { handle.lock()->lift_leaf(index); });
}

void RCVariant::drop_leaf(std::uint32_t index) const {
    visit([&]<class S>(const SharedCircuit<S>& handle) { handle.lock()->drop_leaf(index); });
}

void RCVariant::adapt(const std::vector<double>& boundaries) const {
    visit([&]<class S>(const SharedCircuit<S>& handle) {
        auto circuit = handle.lock();
        std::vector<std::uint32_t> levels = circuit->levels_for(boundaries);
        clustering::print_levels(levels);  // before the moves, which may stop
        circuit->adapt(std::move(levels));
    });
}

std::optional<IoError> RCVariant::to_dot(const std::string& path) const {
    return visit([&]<class S>(const SharedCircuit<S>& handle) { return handle.lock()->to_dot(path); });
}

// A cancelled export ends as a failed one under the mutex, so that the guard
// leaves without poisoning it; the cancellation is thrown once it is released.
std::optional<graphviz::ExportError> RCVariant::to_svg(const std::string& path, bool keep_dot,
                                                      std::stop_token cancel) const {
    auto outcome = visit([&]<class S>(const SharedCircuit<S>& handle) {
        auto circuit = handle.lock();
        return graphviz::write_svg(circuit->to_dot_text(), path, keep_dot, cancel);
    });
    // Checked even when write_svg succeeded: a stop requested after the program finished still
    // throws Cancelled, and the outcome is dropped.
    throw_if_cancelled(cancel);
    return outcome;
}

std::optional<graphviz::ExportError> RCVariant::to_combined_svg(const std::string& path,
                                                               std::stop_token cancel) const {
    auto outcome = visit([&]<class S>(const SharedCircuit<S>& handle) {
        auto circuit = handle.lock();
        // The combined text is built under the same lock as the programs run under, so the
        // circuit's text and every node's record describe one state.
        return graphviz::write_combined_svg(graphviz::combined_dot_text(*circuit), path, cancel);
    });
    throw_if_cancelled(cancel);
    return outcome;
}

}  // namespace tallo::host
