#include "tesk/transforms/analysis/ValueBounds.h"

#include <algorithm>

#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/arith/ArithOps.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk {
namespace {

using Wide = __int128;

// Ranges are computed in 128 bits with every bound clamped to [-kInf, kInf], where kInf lies
// just past the 64-bit range and stands for "unbounded": no product or sum of clamped bounds
// overflows, and a bound that reaches kInf says nothing.
struct Range {
  Wide lower, upper;
};

constexpr Wide kInf = (Wide{1} << 63) + 1;
// Deep chains of index arithmetic give up rather than exhaust the stack.
constexpr int kMaxDepth = 64;
constexpr Range kUnbounded{-kInf, kInf};

Wide clamp(Wide x) { return std::clamp(x, -kInf, kInf); }
Range clamp(Range r) { return {clamp(r.lower), clamp(r.upper)}; }
bool bounded(Wide b) { return b > -kInf && b < kInf; }

Wide floorDiv(Wide a, Wide b) {
  Wide q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
Wide ceilDiv(Wide a, Wide b) { return -floorDiv(-a, b); }

Range scale(const Range& r, Wide factor) {
  Wide a = r.lower * factor, b = r.upper * factor;
  return clamp(Range{std::min(a, b), std::max(a, b)});
}

Range rangeOf(OpFoldResult value, int depth);

Range rangeOfExpr(AffineExpr expr, ArrayRef<Range> dims, ArrayRef<Range> symbols) {
  switch (expr.getKind()) {
    case AffineExprKind::Constant:
      return Range{*expr.getConstant(), *expr.getConstant()};
    case AffineExprKind::Dim:
      return dims[*expr.getDimPosition()];
    case AffineExprKind::Symbol:
      return symbols[*expr.getSymbolPosition()];
    case AffineExprKind::Sum: {
      Range total{expr.getConstantOffset(), expr.getConstantOffset()};
      for (const AffineExpr::Summand& summand : expr.getSummands()) {
        Range part = scale(rangeOfExpr(summand.atom, dims, symbols), summand.factor);
        total = clamp(Range{total.lower + part.lower, total.upper + part.upper});
      }
      return total;
    }
    case AffineExprKind::UnfoldedSum:
    case AffineExprKind::Product:
    case AffineExprKind::FloorDiv:
    case AffineExprKind::CeilDiv:
    case AffineExprKind::Mod:
      break;
  }
  Range lhs = rangeOfExpr(expr.getLHS(), dims, symbols);
  Range rhs = rangeOfExpr(expr.getRHS(), dims, symbols);
  switch (expr.getKind()) {
    case AffineExprKind::UnfoldedSum:
      return clamp(Range{lhs.lower + rhs.lower, lhs.upper + rhs.upper});
    case AffineExprKind::Product: {
      // An unbounded side leaves the product unbounded unless the other is 0.
      if ((!bounded(lhs.lower) || !bounded(lhs.upper)) && !(rhs.lower == 0 && rhs.upper == 0))
        return kUnbounded;
      if ((!bounded(rhs.lower) || !bounded(rhs.upper)) && !(lhs.lower == 0 && lhs.upper == 0))
        return kUnbounded;
      Wide c[] = {lhs.lower * rhs.lower, lhs.lower * rhs.upper, lhs.upper * rhs.lower,
                  lhs.upper * rhs.upper};
      return clamp(Range{*std::min_element(c, c + 4), *std::max_element(c, c + 4)});
    }
    default:
      break;
  }
  // Divisions and remainders are by a positive constant.
  if (rhs.lower != rhs.upper || rhs.lower <= 0 || !bounded(rhs.lower)) return kUnbounded;
  Wide d = rhs.lower;
  auto divide = [&](Wide (*fn)(Wide, Wide), Wide b) { return bounded(b) ? fn(b, d) : b; };
  switch (expr.getKind()) {
    case AffineExprKind::FloorDiv:
      return Range{divide(floorDiv, lhs.lower), divide(floorDiv, lhs.upper)};
    case AffineExprKind::CeilDiv:
      return Range{divide(ceilDiv, lhs.lower), divide(ceilDiv, lhs.upper)};
    case AffineExprKind::Mod:
      // Within one period the remainder keeps the order of its operand.
      if (bounded(lhs.lower) && bounded(lhs.upper) &&
          floorDiv(lhs.lower, d) == floorDiv(lhs.upper, d))
        return Range{lhs.lower - floorDiv(lhs.lower, d) * d,
                     lhs.upper - floorDiv(lhs.upper, d) * d};
      return Range{0, d - 1};
    default:
      return kUnbounded;
  }
}

/// The ranges of the results of `map` over `operands`, dimensions first.
SmallVector<Range> rangesOfMap(AffineMap map, ValueRange operands, int depth) {
  SmallVector<Range> inputs;
  for (Value operand : operands) inputs.push_back(rangeOf(operand, depth + 1));
  ArrayRef<Range> all(inputs);
  SmallVector<Range> results;
  for (AffineExpr expr : map.getResults())
    results.push_back(
        rangeOfExpr(expr, all.take_front(map.getNumDims()), all.drop_front(map.getNumDims())));
  return results;
}

/// The range of an induction variable that starts at `lb`, stays below `ub`, by `step`.
Range inductionRange(OpFoldResult lb, OpFoldResult ub, OpFoldResult step, int depth) {
  Range low = rangeOf(lb, depth + 1), high = rangeOf(ub, depth + 1);
  std::optional<int64_t> stride = getConstantIntValue(step);
  if (!bounded(high.upper)) return {low.lower, kInf};
  Wide upper = high.upper - 1;
  // With a constant start and step the last value taken is known exactly.
  if (stride && *stride > 0 && low.lower == low.upper && upper >= low.lower)
    upper = low.lower + (upper - low.lower) / *stride * *stride;
  return Range{low.lower, std::max(low.lower, upper)};
}

/// The size that a rank-reducing slice gave the `dim`-th dimension it kept.
OpFoldResult keptSize(ArrayRef<OpFoldResult> sizes, ArrayRef<bool> dropped, int64_t dim) {
  for (size_t i = 0, kept = 0; i < sizes.size(); ++i) {
    if (dropped[i]) continue;
    if (int64_t(kept++) == dim) return sizes[i];
  }
  return OpFoldResult();
}

/// The range of dimension `dim` of `shaped`: its static size, or the range of the size that
/// the slice, view or allocation making it was given.
Range rangeOfDim(Value shaped, int64_t dim, int depth) {
  auto type = dyn_cast<ShapedType>(shaped.getType());
  if (!type || !type.hasRank() || dim < 0 || dim >= int64_t(type.getRank())) return kUnbounded;
  if (!type.isDynamicDim(dim)) return Range{type.getDimSize(dim), type.getDimSize(dim)};
  OpFoldResult size;
  if (auto slice = shaped.getDefiningOp<tensor::ExtractSliceOp>())
    size = keptSize(slice.getMixedSizes(), slice.getDroppedDims(), dim);
  else if (auto view = shaped.getDefiningOp<memref::SubViewOp>())
    size = keptSize(view.getMixedSizes(), view.getDroppedDims(), dim);
  else if (auto empty = shaped.getDefiningOp<tensor::EmptyOp>())
    size = empty.getMixedSizes()[dim];
  if (!size) return kUnbounded;
  return rangeOf(size, depth + 1);
}

Range rangeOf(OpFoldResult value, int depth) {
  if (std::optional<int64_t> c = getConstantIntValue(value)) return Range{*c, *c};
  if (depth > kMaxDepth) return kUnbounded;
  Value v = value.getValue();
  if (!v) return kUnbounded;

  if (auto arg = dyn_cast<BlockArgument>(v)) {
    Operation* owner = arg.getOwner()->getParentOp();
    if (auto loop = dyn_cast<scf::ForOp>(owner); loop && arg == loop.getInductionVar())
      return inductionRange(loop.getLowerBound(), loop.getUpperBound(), loop.getStep(), depth);
    if (auto loop = dyn_cast<scf::ForallOp>(owner)) {
      unsigned n = arg.getArgNumber();
      if (n >= loop.getRank()) return kUnbounded;
      return inductionRange(loop.getMixedLowerBound()[n], loop.getMixedUpperBound()[n],
                            loop.getMixedStep()[n], depth);
    }
    return kUnbounded;
  }

  Operation* def = v.getDefiningOp();
  if (auto apply = dyn_cast<affine::AffineApplyOp>(def)) {
    SmallVector<Range> results = rangesOfMap(apply.getMap(), apply.getMapOperands(), depth);
    return results.size() == 1 ? results.front() : kUnbounded;
  }
  if (auto min = dyn_cast<affine::AffineMinOp>(def)) {
    // Each result bounds the minimum from above; the least lower bound bounds it from below.
    SmallVector<Range> results = rangesOfMap(min.getMap(), min.getMapOperands(), depth);
    if (results.empty()) return kUnbounded;
    Range r = results.front();
    for (const Range& other : results)
      r = {std::min(r.lower, other.lower), std::min(r.upper, other.upper)};
    return r;
  }
  if (auto dimOp = dyn_cast<tensor::DimOp>(def)) {
    std::optional<int64_t> dim = getConstantIntValue(dimOp.getIndex());
    return dim ? rangeOfDim(dimOp.getSource(), *dim, depth) : kUnbounded;
  }
  if (auto dimOp = dyn_cast<memref::DimOp>(def)) {
    std::optional<int64_t> dim = getConstantIntValue(dimOp.getIndex());
    return dim ? rangeOfDim(dimOp.getSource(), *dim, depth) : kUnbounded;
  }
  if (auto select = dyn_cast<arith::SelectOp>(def)) {
    // Either value: the least and the greatest bound of the two.
    Range a = rangeOf(OpFoldResult(select.getTrueValue()), depth + 1);
    Range b = rangeOf(OpFoldResult(select.getFalseValue()), depth + 1);
    return {std::min(a.lower, b.lower), std::max(a.upper, b.upper)};
  }
  if (auto max = dyn_cast<affine::AffineMaxOp>(def)) {
    SmallVector<Range> results = rangesOfMap(max.getMap(), max.getMapOperands(), depth);
    if (results.empty()) return kUnbounded;
    Range r = results.front();
    for (const Range& other : results)
      r = {std::max(r.lower, other.lower), std::max(r.upper, other.upper)};
    return r;
  }
  return kUnbounded;
}

}  // namespace

std::optional<IndexRange> computeIndexRange(OpFoldResult value) {
  Range r = rangeOf(value, 0);
  if (!bounded(r.lower) || !bounded(r.upper)) return std::nullopt;
  return IndexRange{static_cast<int64_t>(r.lower), static_cast<int64_t>(r.upper)};
}

std::optional<int64_t> computeConstantUpperBound(OpFoldResult value) {
  Range r = rangeOf(value, 0);
  if (!bounded(r.upper)) return std::nullopt;
  return static_cast<int64_t>(r.upper);
}

std::optional<int64_t> computeDimUpperBound(Value shaped, int64_t dim) {
  Range r = rangeOfDim(shaped, dim, 0);
  if (!bounded(r.upper)) return std::nullopt;
  return static_cast<int64_t>(r.upper);
}

}  // namespace tesk
