#include "tesk/transforms/analysis/ValueBounds.h"

#include <algorithm>

#include "quab/CheckedMath.h"
#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk {
namespace {

using quab::CheckedInt;

/// A closed interval; a missing end is unbounded.
struct Range {
  CheckedInt lo, hi;
  static Range exactly(int64_t value) { return {value, value}; }
};

/// How far the analysis follows definitions; deeper chains are unbounded.
constexpr unsigned kMaxDepth = 32;

Range rangeOf(OpFoldResult size, unsigned depth);

Range add(Range a, Range b) { return {quab::checkedAdd(a.lo, b.lo), quab::checkedAdd(a.hi, b.hi)}; }

Range scale(Range a, int64_t factor) {
  if (factor >= 0) return {quab::checkedMul(a.lo, factor), quab::checkedMul(a.hi, factor)};
  return {quab::checkedMul(a.hi, factor), quab::checkedMul(a.lo, factor)};
}

Range multiply(Range a, Range b) {
  if (!a.lo || !a.hi || !b.lo || !b.hi) return {};
  CheckedInt corners[] = {quab::checkedMul(a.lo, b.lo), quab::checkedMul(a.lo, b.hi),
                          quab::checkedMul(a.hi, b.lo), quab::checkedMul(a.hi, b.hi)};
  Range result{corners[0], corners[0]};
  for (CheckedInt corner : corners) {
    if (!corner) return {};
    result.lo = std::min(*result.lo, *corner);
    result.hi = std::max(*result.hi, *corner);
  }
  return result;
}

Range rangeOfExpr(AffineExpr expr, ArrayRef<Range> dims, ArrayRef<Range> symbols);

Range rangeOfAtom(AffineExpr atom, ArrayRef<Range> dims, ArrayRef<Range> symbols) {
  if (std::optional<unsigned> dim = atom.getDimPosition())
    return *dim < dims.size() ? dims[*dim] : Range{};
  if (std::optional<unsigned> symbol = atom.getSymbolPosition())
    return *symbol < symbols.size() ? symbols[*symbol] : Range{};
  if (!atom.isBinary()) return rangeOfExpr(atom, dims, symbols);
  Range lhs = rangeOfExpr(atom.getLHS(), dims, symbols);
  Range rhs = rangeOfExpr(atom.getRHS(), dims, symbols);
  switch (atom.getKind()) {
    case AffineExprKind::Product:
      return multiply(lhs, rhs);
    case AffineExprKind::UnfoldedSum:
      return add(lhs, rhs);
    case AffineExprKind::FloorDiv:
    case AffineExprKind::CeilDiv: {
      std::optional<int64_t> divisor = atom.getRHS().getConstant();
      if (!divisor || *divisor <= 0) return {};
      auto divide = atom.getKind() == AffineExprKind::FloorDiv ? quab::floorDiv : quab::ceilDiv;
      Range result;
      if (lhs.lo) result.lo = divide(*lhs.lo, *divisor);
      if (lhs.hi) result.hi = divide(*lhs.hi, *divisor);
      return result;
    }
    case AffineExprKind::Mod: {
      std::optional<int64_t> divisor = atom.getRHS().getConstant();
      if (!divisor || *divisor <= 0) return {};
      // A dividend already inside [0, divisor) is its own remainder.
      if (lhs.lo && lhs.hi && *lhs.lo >= 0 && *lhs.hi < *divisor) return lhs;
      return {0, *divisor - 1};
    }
    default:
      return {};
  }
}

Range rangeOfExpr(AffineExpr expr, ArrayRef<Range> dims, ArrayRef<Range> symbols) {
  if (std::optional<int64_t> constant = expr.getConstant()) return Range::exactly(*constant);
  if (expr.getKind() != AffineExprKind::Sum) return rangeOfAtom(expr, dims, symbols);
  Range result = Range::exactly(expr.getConstantOffset());
  for (const AffineExpr::Summand& summand : expr.getSummands())
    result = add(result, scale(rangeOfAtom(summand.atom, dims, symbols), summand.factor));
  return result;
}

/// The ranges of the results of `map` applied to `operands`, dimensions first.
SmallVector<Range> rangesOfResults(AffineMap map, ValueRange operands, unsigned depth) {
  SmallVector<Range> dims, symbols;
  for (unsigned i = 0; i < operands.size(); ++i)
    (i < map.getNumDims() ? dims : symbols).push_back(rangeOf(operands[i], depth + 1));
  SmallVector<Range> results;
  for (AffineExpr result : map.getResults()) results.push_back(rangeOfExpr(result, dims, symbols));
  return results;
}

/// The range of loop bounds `lower` to `upper` (exclusive) by a positive step.
Range rangeOfInductionVar(OpFoldResult lower, OpFoldResult upper, OpFoldResult step,
                          unsigned depth) {
  Range stepRange = rangeOf(step, depth + 1);
  if (!stepRange.lo || *stepRange.lo <= 0) return {};
  Range lo = rangeOf(lower, depth + 1), hi = rangeOf(upper, depth + 1);
  return {lo.lo, quab::checkedSub(hi.hi, 1)};
}

Range rangeOfSize(Value shaped, int64_t dim, unsigned depth) {
  auto type = dyn_cast<ShapedType>(shaped.getType());
  if (type && type.hasRank() && dim >= 0 && dim < type.getRank() && !type.isDynamicDim(dim))
    return Range::exactly(type.getDimSize(dim));
  Operation* def = shaped.getDefiningOp();
  if (auto slice = dyn_cast<tensor::ExtractSliceOp>(def)) {
    SmallVector<bool> dropped = slice.getDroppedDims();
    SmallVector<OpFoldResult> sizes = slice.getMixedSizes();
    for (size_t i = 0, kept = 0; i < sizes.size(); ++i) {
      if (dropped[i]) continue;
      if (int64_t(kept++) == dim) return rangeOf(sizes[i], depth + 1);
    }
    return {};
  }
  if (auto empty = dyn_cast<tensor::EmptyOp>(def)) {
    SmallVector<OpFoldResult> sizes = empty.getMixedSizes();
    return dim >= 0 && dim < int64_t(sizes.size()) ? rangeOf(sizes[dim], depth + 1) : Range{};
  }
  return {0, std::nullopt};
}

Range rangeOfValue(Value value, unsigned depth) {
  if (auto arg = dyn_cast<BlockArgument>(value)) {
    Operation* owner = arg.getOwner()->getParentOp();
    if (auto loop = dyn_cast<scf::ForOp>(owner)) {
      if (arg == loop.getInductionVar())
        return rangeOfInductionVar(loop.getLowerBound(), loop.getUpperBound(), loop.getStep(),
                                   depth);
    } else if (auto forall = dyn_cast<scf::ForallOp>(owner)) {
      unsigned index = arg.getArgNumber();
      if (index < forall.getRank())
        return rangeOfInductionVar(forall.getMixedLowerBound()[index],
                                   forall.getMixedUpperBound()[index], forall.getMixedStep()[index],
                                   depth);
    }
    return {};
  }
  Operation* def = value.getDefiningOp();
  if (auto apply = dyn_cast<affine::AffineApplyOp>(def))
    return rangesOfResults(apply.getMap(), apply.getMapOperands(), depth).front();
  if (auto min = dyn_cast<affine::AffineMinOp>(def)) {
    // Every result bounds the minimum from above; all of them bound it from below.
    Range result{{}, {}};
    bool allLow = true;
    for (Range range : rangesOfResults(min.getMap(), min.getMapOperands(), depth)) {
      if (range.hi) result.hi = result.hi ? std::min(*result.hi, *range.hi) : *range.hi;
      if (!range.lo)
        allLow = false;
      else
        result.lo = result.lo ? std::min(*result.lo, *range.lo) : *range.lo;
    }
    if (!allLow) result.lo.reset();
    return result;
  }
  if (auto max = dyn_cast<affine::AffineMaxOp>(def)) {
    Range result{{}, {}};
    bool allHigh = true;
    for (Range range : rangesOfResults(max.getMap(), max.getMapOperands(), depth)) {
      if (range.lo) result.lo = result.lo ? std::max(*result.lo, *range.lo) : *range.lo;
      if (!range.hi)
        allHigh = false;
      else
        result.hi = result.hi ? std::max(*result.hi, *range.hi) : *range.hi;
    }
    if (!allHigh) result.hi.reset();
    return result;
  }
  if (auto dim = dyn_cast<tensor::DimOp>(def)) {
    std::optional<int64_t> index = getConstantIntValue(dim.getIndex());
    return index ? rangeOfSize(dim.getSource(), *index, depth) : Range{0, std::nullopt};
  }
  return {};
}

Range rangeOf(OpFoldResult size, unsigned depth) {
  if (std::optional<int64_t> constant = getConstantIntValue(size)) return Range::exactly(*constant);
  if (depth > kMaxDepth) return {};
  Value value = size.getValue();
  return value ? rangeOfValue(value, depth) : Range{};
}

}  // namespace

FailureOr<int64_t> computeConstantUpperBound(OpFoldResult size) {
  Range range = rangeOf(size, 0);
  if (!range.hi) return failure();
  return *range.hi;
}

FailureOr<int64_t> computeConstantLowerBound(OpFoldResult size) {
  Range range = rangeOf(size, 0);
  if (!range.lo) return failure();
  return *range.lo;
}

FailureOr<int64_t> computeConstantUpperBound(Value shaped, int64_t dim) {
  Range range = rangeOfSize(shaped, dim, 0);
  if (!range.hi) return failure();
  return *range.hi;
}

}  // namespace tesk
