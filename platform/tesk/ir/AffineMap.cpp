/*
 * Builds, tests, rewrites and prints affine maps. A map is a term with its two input counts as
 * numbers and its results as children, so a rewrite leaves the old map as it is and makes a new
 * one, in the end through `get`. The tests ask which results are bare dimensions, and can do so
 * directly because expressions are kept in normal form.
 */
#include "tesk/ir/AffineMap.h"

namespace tesk {

AffineMap AffineMap::get(unsigned numDims, unsigned numSymbols, ArrayRef<AffineExpr> results,
                         TESKContext* context) {
  return AffineMap(
      Term::get(context, {TermKind::AffineMap, {numDims, numSymbols}, asChildren(results)}));
}

AffineMap AffineMap::getIdentity(unsigned numDims, TESKContext* context) {
  return getProjection(numDims, quab::sequence(0, numDims), context);
}

AffineMap AffineMap::getProjection(unsigned numDims, ArrayRef<int64_t> positions,
                                   TESKContext* context) {
  auto getDim = [&](int64_t position) { return getAffineDimExpr(position, context); };
  return get(numDims, 0, quab::map_to_vector(positions, getDim), context);
}

// A map with symbols is no identity: for (d0)[s0] -> (d0) the loop finds nothing wrong, but one
// result is fewer than two inputs.
bool AffineMap::isIdentity() const {
  for (unsigned i = 0; i < getNumResults(); ++i)
    if (getResult(i).getDimPosition() != i) return false;
  return getNumResults() == getNumInputs();
}

// Distinct dimensions, as many as the map has, must be all of them, so comparing the counts is
// enough.
bool AffineMap::isPermutation() const {
  return getNumResults() == getNumDims() && isProjectedPermutation();
}

bool AffineMap::isProjectedPermutation(bool allowZeros) const {
  SmallVector<bool> seen(getNumDims(), false);
  // `std::exchange` returns the old flag, so the second use of a dimension fails: (d0, d1) -> (d1,
  // d1) sets the flag of d1, then finds it set. Zeros set no flag and may repeat.
  return getNumSymbols() == 0 && quab::all_of(getResults(), [&](AffineExpr result) {
           if (auto position = result.getDimPosition())
             return !std::exchange(seen[*position], true);
           return allowZeros && result.getConstant() == 0;
         });
}

bool AffineMap::isFunctionOfDim(unsigned position) const {
  return quab::any_of(getResults(),
                      [&](AffineExpr result) { return result.isFunctionOfDim(position); });
}

SmallVector<int64_t> AffineMap::getDimPositions() const {
  return quab::map_to_vector(getResults(),
                             [](AffineExpr result) -> int64_t { return *result.getDimPosition(); });
}

std::optional<unsigned> AffineMap::findDim(unsigned position) const {
  for (unsigned i = 0; i < getNumResults(); ++i)
    if (getResult(i).getDimPosition() == position) return i;
  return std::nullopt;
}

AffineMap AffineMap::withResults(ArrayRef<AffineExpr> results) const {
  return get(getNumDims(), getNumSymbols(), results, getContext());
}

// The counts are not worked out from the new results, so they must cover every position that is
// left in them.
AffineMap AffineMap::replaceDimsAndSymbols(ArrayRef<AffineExpr> dims, ArrayRef<AffineExpr> symbols,
                                           unsigned numDims, unsigned numSymbols) const {
  auto replace = [&](AffineExpr result) { return result.replaceDimsAndSymbols(dims, symbols); };
  return get(numDims, numSymbols, quab::map_to_vector(getResults(), replace), getContext());
}

AffineMap AffineMap::compose(AffineMap inner) const {
  assert(inner.getNumResults() == getNumDims());
  unsigned numDims = inner.getNumDims(), numSymbols = getNumSymbols() + inner.getNumSymbols();
  // Both maps number their symbols from s0, so those of `inner` move up first. With (d0)[s0] ->
  // (d0 + s0) as this map and (d0)[s0] -> (d0 * s0) as `inner`, `shifted` is [s1] and the
  // composition is (d0)[s0, s1] -> (d0 * s1 + s0). Without the shift the two symbols would become
  // one.
  if (getNumSymbols() != 0) {
    SmallVector<AffineExpr> shifted;
    for (unsigned i = getNumSymbols(); i < numSymbols; ++i)
      shifted.push_back(getAffineSymbolExpr(i, getContext()));
    inner = inner.replaceDimsAndSymbols({}, shifted, numDims, numSymbols);
  }
  return replaceDimsAndSymbols(inner.getResults(), {}, numDims, numSymbols);
}

// For (d0, d1, d2) -> (d2, d0, d1) the dimensions are found at results 1, 2 and 0, which gives
// (d0, d1, d2) -> (d1, d2, d0). The inverse has a dimension for each result of `map` and no
// symbols.
AffineMap inversePermutation(AffineMap map) {
  SmallVector<int64_t> positions;
  for (unsigned dim = 0; dim < map.getNumDims(); ++dim) {
    std::optional<unsigned> position = map.findDim(dim);
    if (!position) return nullptr;
    positions.push_back(*position);
  }
  return AffineMap::getProjection(map.getNumResults(), positions, map.getContext());
}

AffineMap concatAffineMaps(ArrayRef<AffineMap> maps) {
  SmallVector<AffineExpr> results;
  for (AffineMap map : maps) results.append(map.getResults());
  return maps.front().withResults(results);
}

raw_ostream& operator<<(raw_ostream& os, AffineMap map) {
  auto printInputs = [&](char letter, unsigned count) {
    for (unsigned i = 0; i < count; ++i) os << (i ? ", " : "") << letter << i;
  };
  os << '(';
  printInputs('d', map.getNumDims());
  os << ')';
  if (map.getNumSymbols() != 0) {
    os << '[';
    printInputs('s', map.getNumSymbols());
    os << ']';
  }
  return os << " -> (" << map.getResults() << ')';
}

}  // namespace tesk
