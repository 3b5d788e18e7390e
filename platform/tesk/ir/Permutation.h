// Permutations written as lists: entry i of the permuted list is entry `permutation[i]` of the old.
#pragma once

#include "tesk/ir/Support.h"

namespace tesk {

/// Whether the list holds each number from 0 to its length minus one; the empty list does.
inline bool isPermutationVector(ArrayRef<int64_t> permutation) {
  SmallVector<bool> seen(permutation.size(), false);
  return quab::all_of(permutation, [&](int64_t entry) {
    return static_cast<size_t>(entry) < seen.size() && !std::exchange(seen[entry], true);
  });
}

inline SmallVector<int64_t> invertPermutationVector(ArrayRef<int64_t> permutation) {
  SmallVector<int64_t> inverse(permutation.size());
  for (size_t i = 0; i < permutation.size(); ++i) inverse[permutation[i]] = i;
  return inverse;
}

/// The entries of `list` at `positions`, which need not name them all.
template <class List>
auto applyPermutation(const List& list, ArrayRef<int64_t> positions) {
  return quab::map_to_vector(positions, [&](int64_t position) { return list[position]; });
}

}  // namespace tesk
