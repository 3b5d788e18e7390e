/*
 * Builds affine ops in composed form: operands that are themselves applies or constants are folded
 * into the map, and an op is created only where the result is not already a constant or an
 * operand. A `Composer` gathers the remaining values and renumbers them; for a min or max,
 * `dropDominatedResults` then removes results that cannot decide it, using the ranges of induction
 * variables. Throughout, an operand list holds the dimensions first and then the symbols, matching
 * the map it goes with.
 */
#include "tesk/dialects/affine/AffineUtils.h"

#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/utils/LoopLikeInterface.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"

namespace tesk::affine {

namespace {

using Range = std::optional<std::pair<int64_t, int64_t>>;

/// Gathers the values that stay operands, each once, as dimensions or symbols by how they were
/// first met.
class Composer {
 public:
  explicit Composer(TESKContext* context) : context_(context) {}

  // Returns `ofr` as an expression over the gathered values, going through chains of applies
  // recursively. Constants are tested first, so they never take up an operand.
  AffineExpr compose(OpFoldResult ofr, bool isDim) {
    if (std::optional<int64_t> constant = getConstantIntValue(ofr))
      return getAffineConstantExpr(*constant, context_);
    Value value = ofr.getValue();
    // Only an apply is looked through; the result of an affine.min or affine.max is gathered as a
    // plain value.
    if (auto apply = value.getDefiningOp<AffineApplyOp>()) {
      AffineMap inner = apply.getMap();
      SmallVector<AffineExpr, 4> dims, symbols;
      OperandRange innerOperands = apply.getMapOperands();
      for (size_t i = 0; i < innerOperands.size(); ++i) {
        Value operand = innerOperands[i];
        // A value stays a dimension only if every step down to it was one. Below a symbol
        // everything is gathered as a symbol, even what the inner apply takes as a dimension.
        bool innerIsDim = i < inner.getNumDims();
        (innerIsDim ? dims : symbols).push_back(compose(operand, innerIsDim && isDim));
      }
      return inner.getResult(0).replaceDimsAndSymbols(dims, symbols);
    }
    return leaf(value, isDim);
  }

  /// The map of `results` over the gathered operands, less those no result uses.
  ComposedAffineMap finish(ArrayRef<AffineExpr> results) {
    // Substitution can cancel an operand or leave it behind in no result, so use is read from the
    // final expressions and not from what was gathered.
    SmallVector<bool> usedDims(dims_.size()), usedSymbols(symbols_.size());
    for (AffineExpr result : results)
      result.walkLeaves([&](AffineExpr leaf) {
        if (auto dim = leaf.getDimPosition()) usedDims[*dim] = true;
        if (auto symbol = leaf.getSymbolPosition()) usedSymbols[*symbol] = true;
      });
    ComposedAffineMap composed;
    SmallVector<AffineExpr, 4> dimReplacements, symbolReplacements;
    unsigned numDims = 0, numSymbols = 0;
    for (size_t i = 0; i < dims_.size(); ++i) {
      // The index 0 given to an unused position is a mere filler that no result refers to. With
      // three dimensions of which the second is unused, the replacements are `d0`, `d0`, `d1`, and
      // the first and third values stay as operands.
      dimReplacements.push_back(getAffineDimExpr(usedDims[i] ? numDims : 0, context_));
      if (usedDims[i]) ++numDims, composed.operands.push_back(dims_[i]);
    }
    // Symbols are appended only after all dimensions, the order `foldAffineResult` counts on.
    for (size_t i = 0; i < symbols_.size(); ++i) {
      symbolReplacements.push_back(getAffineSymbolExpr(usedSymbols[i] ? numSymbols : 0, context_));
      if (usedSymbols[i]) ++numSymbols, composed.operands.push_back(symbols_[i]);
    }
    SmallVector<AffineExpr, 4> renumbered;
    for (AffineExpr result : results)
      renumbered.push_back(result.replaceDimsAndSymbols(dimReplacements, symbolReplacements));
    composed.map = AffineMap::get(numDims, numSymbols, renumbered, context_);
    return composed;
  }

 private:
  // Both lists are searched whatever `isDim` says, so a value has one position only. One first met
  // as a dimension and later as a symbol stays a dimension, and its terms can combine.
  AffineExpr leaf(Value value, bool isDim) {
    for (size_t i = 0; i < dims_.size(); ++i)
      if (dims_[i] == value) return getAffineDimExpr(i, context_);
    for (size_t i = 0; i < symbols_.size(); ++i)
      if (symbols_[i] == value) return getAffineSymbolExpr(i, context_);
    SmallVector<Value>& list = isDim ? dims_ : symbols_;
    list.push_back(value);
    return isDim ? getAffineDimExpr(list.size() - 1, context_)
                 : getAffineSymbolExpr(list.size() - 1, context_);
  }

  TESKContext* context_;
  SmallVector<Value> dims_, symbols_;
};

/// A bound of `expr` over the ranges of its dimensions and symbols: the least value when
/// `lower`, else the greatest. Nothing when an atom has no range or a number overflows.
std::optional<int64_t> getBound(AffineExpr expr, ArrayRef<Range> dims, ArrayRef<Range> symbols,
                                bool lower) {
  // Adds up the extreme of each summand on its own. For `4 - d0` with `d0` from 0 to 3, the lower
  // bound takes the high end, 4 - 3 = 1, and the upper bound the low end, 4 - 0 = 4.
  quab::CheckedInt bound = expr.getConstantOffset();
  for (const AffineExpr::Summand& summand : expr.getSummands()) {
    Range range;
    if (auto dim = summand.atom.getDimPosition())
      range = dims[*dim];
    else if (auto symbol = summand.atom.getSymbolPosition())
      range = symbols[*symbol];
    // An atom that is neither a dimension nor a symbol also ends here, as no range was looked up
    // for it.
    if (!range) return std::nullopt;
    bool takeLow = (summand.factor > 0) == lower;
    bound = quab::checkedAdd(
        bound, quab::checkedMul(summand.factor, takeLow ? range->first : range->second));
  }
  return bound;
}

/// Whether `candidate` can never decide the min (max) against `other`.
bool neverBetter(AffineExpr candidate, AffineExpr other, ArrayRef<Range> dims,
                 ArrayRef<Range> symbols, bool isMin) {
  // Comparing the difference lets shared terms cancel, so operands without a range can still be
  // compared: for a min, `d0 + 4` against `d0` leaves 4, which is never below 0. A difference of 0
  // counts as never better, so equal results do not both survive.
  AffineExpr difference = candidate - other;
  std::optional<int64_t> bound = getBound(difference, dims, symbols, /*lower=*/isMin);
  return bound && (isMin ? *bound >= 0 : *bound <= 0);
}

// Operands the expression does not mention are counted as dimensions, so that the map has an input
// for each. For `d0 + s0` and three operands there are max(1, 3 - 1) = 2 dimensions: the second
// operand is unused and the third is `s0`.
AffineMap inferMap(AffineExpr expr, size_t numOperands) {
  int64_t numDims = 0, numSymbols = 0;
  expr.walkLeaves([&](AffineExpr leaf) {
    if (auto dim = leaf.getDimPosition()) numDims = std::max<int64_t>(numDims, *dim + 1);
    if (auto symbol = leaf.getSymbolPosition())
      numSymbols = std::max<int64_t>(numSymbols, *symbol + 1);
  });
  numDims = std::max<int64_t>(numDims, int64_t(numOperands) - numSymbols);
  return AffineMap::get(numDims, numSymbols, {expr}, expr.getContext());
}

// `MinMaxOp` and `isMin` must agree: the flag decides which results are dropped, the type which op
// is made.
template <class MinMaxOp>
OpFoldResult makeComposedFoldedMinMax(OpBuilder& builder, Location loc, AffineMap map,
                                      ArrayRef<OpFoldResult> operands, bool isMin) {
  ComposedAffineMap composed = composeAffineMap(map, operands);
  AffineMap reduced = dropDominatedResults(composed.map, composed.operands, isMin);
  // A single result that is no constant or operand is not turned into an apply here; it becomes a
  // min or max of one result, which canonicalization rewrites.
  if (reduced.getNumResults() == 1) {
    if (OpFoldResult folded =
            foldAffineResult(reduced.getResult(0), reduced.getNumDims(), composed.operands))
      return folded;
  }
  builder.getContext()->getOrLoadDialect<AffineDialect>();
  return MinMaxOp::create(builder, loc, reduced, composed.operands).getResult();
}

}  // namespace

// One composer serves all operands, so that a value reached through several of them gets one
// position. With `(d0) -> (d0 + 1)` over an apply of `(d0) -> (d0 * 2)` to `%x`, the outcome is
// `(d0) -> (d0 * 2 + 1)` over `%x`.
ComposedAffineMap composeAffineMap(AffineMap map, ArrayRef<OpFoldResult> operands) {
  assert(operands.size() == map.getNumInputs() && "one operand per dimension and symbol");
  Composer composer(map.getContext());
  SmallVector<AffineExpr, 4> dims, symbols;
  for (size_t i = 0; i < operands.size(); ++i) {
    bool isDim = i < map.getNumDims();
    (isDim ? dims : symbols).push_back(composer.compose(operands[i], isDim));
  }
  SmallVector<AffineExpr, 4> results;
  for (AffineExpr result : map.getResults())
    results.push_back(result.replaceDimsAndSymbols(dims, symbols));
  return composer.finish(results);
}

// Compares results pairwise and keeps the survivors in their order. The map's inputs are
// unchanged, so the same operands still fit, and a map with results never loses its last one,
// since a result is dropped only in favour of another.
AffineMap dropDominatedResults(AffineMap map, ValueRange operands, bool isMin) {
  SmallVector<Range, 4> dims, symbols;
  for (size_t i = 0; i < operands.size(); ++i)
    (i < map.getNumDims() ? dims : symbols)
        .push_back(LoopLikeOpInterface::getInductionVarRange(operands[i]));
  SmallVector<AffineExpr, 4> kept;
  for (AffineExpr result : map.getResults()) {
    if (quab::any_of(kept, [&](AffineExpr other) {
          return neverBetter(result, other, dims, symbols, isMin);
        }))
      continue;
    // A new result can also push out earlier ones. In a min of `8` and `d0` with `d0` from 0 to 3,
    // `8` is kept at first; then `8 - d0` is at least 5, so `8` goes and `d0` remains.
    SmallVector<AffineExpr, 4> stillKept;
    for (AffineExpr other : kept)
      if (!neverBetter(other, result, dims, symbols, isMin)) stillKept.push_back(other);
    stillKept.push_back(result);
    kept = std::move(stillKept);
  }
  return map.withResults(kept);
}

// An empty result means that arithmetic is left and the caller needs an op. Symbols are found
// behind the dimensions: with `numDims` 2, `s0` is operand 2.
OpFoldResult foldAffineResult(AffineExpr result, unsigned numDims, ValueRange operands) {
  if (std::optional<int64_t> constant = result.getConstant())
    return getAsIndexOpFoldResult(result.getContext(), *constant);
  if (std::optional<unsigned> dim = result.getDimPosition()) return operands[*dim];
  if (std::optional<unsigned> symbol = result.getSymbolPosition())
    return operands[numDims + *symbol];
  return OpFoldResult();
}

// Creates an op even where the composed result is a constant or a bare operand, for callers that
// need the op itself; the folded variant below avoids that.
AffineApplyOp makeComposedAffineApply(OpBuilder& builder, Location loc, AffineMap map,
                                      ArrayRef<OpFoldResult> operands, bool composeAffineMin) {
  assert(!composeAffineMin && "composing through affine.min is not supported");
  (void)composeAffineMin;
  assert(map.getNumResults() == 1 && "an affine.apply has one result");
  ComposedAffineMap composed = composeAffineMap(map, operands);
  builder.getContext()->getOrLoadDialect<AffineDialect>();
  return AffineApplyOp::create(builder, loc, composed.map, composed.operands);
}

AffineApplyOp makeComposedAffineApply(OpBuilder& builder, Location loc, AffineExpr expr,
                                      ArrayRef<OpFoldResult> operands, bool composeAffineMin) {
  return makeComposedAffineApply(builder, loc, inferMap(expr, operands.size()), operands,
                                 composeAffineMin);
}

OpFoldResult makeComposedFoldedAffineApply(OpBuilder& builder, Location loc, AffineMap map,
                                           ArrayRef<OpFoldResult> operands, bool composeAffineMin) {
  assert(!composeAffineMin && "composing through affine.min is not supported");
  (void)composeAffineMin;
  assert(map.getNumResults() == 1 && "an affine.apply has one result");
  ComposedAffineMap composed = composeAffineMap(map, operands);
  if (OpFoldResult folded =
          foldAffineResult(composed.map.getResult(0), composed.map.getNumDims(), composed.operands))
    return folded;
  // Reached only when an op is really needed, so a folded result does not load the dialect.
  builder.getContext()->getOrLoadDialect<AffineDialect>();
  return AffineApplyOp::create(builder, loc, composed.map, composed.operands).getResult();
}

OpFoldResult makeComposedFoldedAffineApply(OpBuilder& builder, Location loc, AffineExpr expr,
                                           ArrayRef<OpFoldResult> operands, bool composeAffineMin) {
  return makeComposedFoldedAffineApply(builder, loc, inferMap(expr, operands.size()), operands,
                                       composeAffineMin);
}

// Each result is composed by itself over the full operand list and ends up with only the operands
// it uses. For `(d0) -> (d0, d0 + 1, 4)` over a plain value, the list holds that value, a new
// apply and the constant 4, in the map's order.
SmallVector<OpFoldResult> makeComposedFoldedMultiResultAffineApply(OpBuilder& builder, Location loc,
                                                                   AffineMap map,
                                                                   ArrayRef<OpFoldResult> operands,
                                                                   bool composeAffineMin) {
  SmallVector<OpFoldResult> results;
  for (AffineExpr result : map.getResults())
    results.push_back(makeComposedFoldedAffineApply(builder, loc, map.withResults({result}),
                                                    operands, composeAffineMin));
  return results;
}

// Returns a constant or an existing value if one result is left and it is that simple, else the
// result of a new affine.min.
OpFoldResult makeComposedFoldedAffineMin(OpBuilder& builder, Location loc, AffineMap map,
                                         ArrayRef<OpFoldResult> operands) {
  return makeComposedFoldedMinMax<AffineMinOp>(builder, loc, map, operands, /*isMin=*/true);
}

// The counterpart for the greatest value: a result is dropped when its difference from another is
// at most 0 over the known ranges.
OpFoldResult makeComposedFoldedAffineMax(OpBuilder& builder, Location loc, AffineMap map,
                                         ArrayRef<OpFoldResult> operands) {
  return makeComposedFoldedMinMax<AffineMaxOp>(builder, loc, map, operands, /*isMin=*/false);
}

}  // namespace tesk::affine
