// Random payloads for the schedule fuzzer: one function, written as text, that chains a
// contraction, a convolution or pooling, a reduction, a pad, a pack, a loop over padded tiles or an
// elementwise op into elementwise consumers and copies, on tensors or on buffers, with static,
// dynamic, unit and empty extents.
#pragma once

#include <random>
#include <string>

namespace tesk::fuzz {

/// A module of one function `@payload` drawn from `rng`. Every dynamic extent is meant to be 13,
/// as the evaluator's seeded arguments make it.
std::string makeRandomPayload(std::mt19937_64& rng);

}  // namespace tesk::fuzz
