#pragma once

// The product term of every clause of a normal form, in order: what a compile
// hands the circuit in chunks, gathered whole so that a test can compare it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "language/asp.h"
#include "language/compile_steps.h"

namespace tallo::testing {

inline std::vector<std::vector<std::uint32_t>> product_terms(
    const Dnf& dnf, const std::unordered_map<std::string, std::size_t>& index_map,
    const LiteralReading& reading = {}) {
    const ProductTerms terms(dnf, index_map, reading);
    std::vector<std::vector<std::uint32_t>> products;
    products.reserve(dnf.size());
    dnf.for_each_clause([&](std::span<const Dnf::LiteralId> clause) { products.push_back(terms.of(clause)); });
    return products;
}

}  // namespace tallo::testing
