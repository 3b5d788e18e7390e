// Lists of affine expressions over shared dimensions and symbols: (d0, d1)[s0] -> (d1, d0 + s0).
#pragma once

#include "tesk/ir/AffineExpr.h"

namespace tesk {

class AffineMap : public TermView<AffineMap> {
 public:
  using TermView::TermView;

  static AffineMap get(unsigned numDims, unsigned numSymbols, ArrayRef<AffineExpr> results,
                       TESKContext* context);
  static AffineMap getIdentity(unsigned numDims, TESKContext* context);
  /// The map whose results are the dimensions at `positions`; a permutation if they form one.
  static AffineMap getProjection(unsigned numDims, ArrayRef<int64_t> positions,
                                 TESKContext* context);

  unsigned getNumDims() const { return term_->numbers[0]; }
  unsigned getNumSymbols() const { return term_->numbers[1]; }
  unsigned getNumInputs() const { return getNumDims() + getNumSymbols(); }
  unsigned getNumResults() const { return term_->children.size(); }
  ArrayRef<AffineExpr> getResults() const { return children<AffineExpr>(); }
  AffineExpr getResult(unsigned index) const { return getResults()[index]; }

  bool isIdentity() const;
  bool isPermutation() const;
  /// Whether the results are distinct dimensions (or, if allowed, the constant 0).
  bool isProjectedPermutation(bool allowZeros = false) const;
  bool isFunctionOfDim(unsigned position) const;
  /// The dimension that result `index` is; it must be one.
  unsigned getDimPosition(unsigned index) const { return *getResult(index).getDimPosition(); }
  /// The same for every result.
  SmallVector<int64_t> getDimPositions() const;
  /// The first result that is just dimension `position`.
  std::optional<unsigned> findDim(unsigned position) const;

  /// The same inputs with other results.
  AffineMap withResults(ArrayRef<AffineExpr> results) const;
  /// Substitutes in every result, for a map of `numDims` and `numSymbols`.
  AffineMap replaceDimsAndSymbols(ArrayRef<AffineExpr> dims, ArrayRef<AffineExpr> symbols,
                                  unsigned numDims, unsigned numSymbols) const;
  /// x -> this(inner(x)). The symbols of `inner` follow those of this map.
  AffineMap compose(AffineMap inner) const;
};

/// The map back from the results of `map` to its dimensions, each taken from the first result that
/// is just that dimension. Null when some dimension is no result.
AffineMap inversePermutation(AffineMap map);
/// The results of all `maps` (at least one, with equal inputs) in one map.
AffineMap concatAffineMaps(ArrayRef<AffineMap> maps);

raw_ostream& operator<<(raw_ostream& os, AffineMap map);

}  // namespace tesk
