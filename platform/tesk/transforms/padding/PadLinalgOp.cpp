/*
 * Pads the operands of a structured op to larger sizes, computes the op on them and slices the
 * results back to the sizes they had. Both rewriteAsPaddedOp overloads first settle the range each
 * loop grows to, then let planOperands choose a shape per operand and choosePaddingValues a value,
 * and come to emitPadded last. The OperandPlan list, indexed by operand number, carries these
 * decisions from step to step. New ops are built in emitPadded alone, so a refusal comes before
 * the rewrite has begun; replacing the op with the returned values is left to the caller.
 */
#include "tesk/transforms/padding/PadLinalgOp.h"

#include <algorithm>

#include "quab/CheckedMath.h"
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/bufferization/BufferizationDialect.h"
#include "tesk/dialects/linalg/LinalgDialect.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/ub/PoisonAttr.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"
#include "tesk/transforms/analysis/Dependence.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"
#include "tesk/transforms/analysis/ValueBounds.h"

namespace tesk::linalg {
namespace {

using CopyBackOp = LinalgPaddingOptions::CopyBackOp;

/// What becomes of one operand: its padded shape, and whether it is padded at all.
struct OperandPlan {
  // Empty for scalars and for operands that are not ranked tensors; the later steps pass over
  // these.
  SmallVector<int64_t> shape;
  /// Per dimension, the dynamic size to pad to, where `shape` holds the dynamic marker.
  SmallVector<OpFoldResult> dynamicSizes;
  bool grows = false;
  /// Some grown dimension is indexed by a reduction loop.
  bool growsAlongReduction = false;
  // Null when the operand is handed on as it is: emitPadded decides by this field whether to build
  // a pad.
  Attribute paddingValue;
};

// Null for element types that are neither float, integer nor index, such as complex numbers;
// padding is then refused for want of a value.
TypedAttr zeroOf(Type type) {
  if (isa<FloatType>(type)) return FloatAttr::get(type, 0.0);
  if (type.isIntOrIndex()) return IntegerAttr::get(type, 0);
  return {};
}

bool isZero(TypedAttr attr) {
  if (auto f = dyn_cast<FloatAttr>(attr)) return f.getValue() == 0.0;
  if (auto i = dyn_cast<IntegerAttr>(attr)) return i.getInt() == 0;
  return false;
}

// Each of these casts turns zero into zero. getNeutralPaddingValue relies on this when it looks
// through them: a zero ahead of the cast is still a zero behind it.
bool isNumberCast(Operation* op) {
  return isa<arith::ExtSIOp, arith::ExtUIOp, arith::TruncIOp, arith::ExtFOp, arith::TruncFOp,
             arith::SIToFPOp, arith::UIToFPOp, arith::FPToSIOp, arith::FPToUIOp>(op);
}

/// `value` with the casts between numbers in front of it taken off.
Value stripCasts(Value value) {
  while (Operation* def = value.getDefiningOp()) {
    if (!isNumberCast(def)) break;
    value = def->getOperand(0);
  }
  return value;
}

/// The largest size dimension `dim` of `shaped` can have: its static size, or the bound of the
/// size that the slice or empty tensor making it was given.
std::optional<int64_t> upperBoundOfSize(Value shaped, int64_t dim) {
  auto type = dyn_cast<ShapedType>(shaped.getType());
  if (!type || !type.hasRank() || dim < 0 || dim >= type.getRank()) return std::nullopt;
  if (!type.isDynamicDim(dim)) return type.getDimSize(dim);
  if (auto slice = shaped.getDefiningOp<tensor::ExtractSliceOp>()) {
    SmallVector<bool> dropped = slice.getDroppedDims();
    SmallVector<OpFoldResult> sizes = slice.getMixedSizes();
    // `kept` counts the dimensions that survive in the result: with sizes [1, s, 4], the first one
    // dropped, dimension 0 of the result has size s, not 1.
    for (size_t i = 0, kept = 0; i < sizes.size(); ++i) {
      if (dropped[i]) continue;
      if (int64_t(kept++) == dim) return computeConstantUpperBound(sizes[i]);
    }
    return std::nullopt;
  }
  if (auto empty = shaped.getDefiningOp<tensor::EmptyOp>())
    return computeConstantUpperBound(empty.getMixedSizes()[dim]);
  return std::nullopt;
}

/// The loops that `expr` names.
SmallVector<unsigned> loopsOf(AffineExpr expr) {
  SmallVector<unsigned> loops;
  expr.walkLeaves([&](AffineExpr leaf) {
    if (std::optional<unsigned> dim = leaf.getDimPosition())
      if (std::ranges::find(loops, *dim) == loops.end()) loops.push_back(*dim);
  });
  return loops;
}

/// The constant upper bound of the range of each loop, read off the operand dimensions that
/// the loop indexes directly.
SmallVector<std::optional<int64_t>> loopUpperBounds(LinalgOp op) {
  SmallVector<std::optional<int64_t>> bounds(op.getNumLoops());
  for (OpOperand& operand : op->getOpOperands()) {
    if (op.isScalar(&operand)) continue;
    AffineMap map = op.getMatchingIndexingMap(&operand);
    for (unsigned dim = 0; dim < map.getResults().size(); ++dim) {
      // A dimension indexed by an expression such as d0 + d1 gives no bound for either loop alone,
      // so it is passed over.
      std::optional<unsigned> loop = map.getResult(dim).getDimPosition();
      if (!loop) continue;
      std::optional<int64_t> bound = upperBoundOfSize(operand.get(), dim);
      // The operand dimensions that one loop indexes directly have the same size at run time, so
      // each bound holds for the loop and the smallest is the tightest: 10 from one slice and 7
      // from another give 7.
      if (bound && (!bounds[*loop] || *bound < *bounds[*loop])) bounds[*loop] = *bound;
    }
  }
  return bounds;
}

/// The extent `expr` reaches when each loop runs over [0, ranges[loop]); nothing when a loop has
/// no range, a factor is negative or the arithmetic overflows.
quab::CheckedInt extentOf(AffineExpr expr, ArrayRef<std::optional<int64_t>> ranges) {
  // The highest index is reached with each loop at its last iteration, which holds only for
  // factors that are not negative. For 2 * d0 + d1 with ranges 4 and 3 it is 2 * 3 + 2 = 8, so the
  // extent is 9. A range below 1 has no last iteration and gives nothing.
  quab::CheckedInt extent = expr.getConstantOffset();
  if (*extent < 0) return {};
  for (const AffineExpr::Summand& summand : expr.getSummands()) {
    std::optional<unsigned> loop = summand.atom.getDimPosition();
    if (!loop || summand.factor < 0 || !ranges[*loop] || *ranges[*loop] < 1) return {};
    extent = quab::checkedAdd(extent, quab::checkedMul(summand.factor, *ranges[*loop] - 1));
  }
  return quab::checkedAdd(extent, 1);
}

LogicalResult checkOptions(RewriterBase& rewriter, LinalgOp op,
                           const LinalgPaddingOptions& options) {
  if (!op.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(op, "only ops on tensors are padded");
  for (int64_t dim : options.paddingDimensions)
    if (dim < 0 || dim >= int64_t(op.getNumLoops()))
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "padding dimension " << dim << " is out of range for an op of " << op.getNumLoops()
             << " loops";
      });
  if (options.padToMultipleOf) {
    // growLoops reads both lists with one counter and divides by the multiple, hence the checks
    // for equal length and for multiples of at least 1.
    if (options.padToMultipleOf->size() != options.paddingDimensions.size())
      return rewriter.notifyMatchFailure(op, "expected one multiple per padding dimension");
    for (int64_t multiple : *options.padToMultipleOf)
      if (multiple < 1)
        return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
          diag << "expected multiples of at least 1, found " << multiple;
        });
  }
  if (options.copyBackOp == CopyBackOp::BufferizationMaterializeInDestination &&
      !op->getContext()->getOrLoadDialect("bufferization"))
    return rewriter.notifyMatchFailure(
        op, "bufferization.materialize_in_destination is not available to copy back with");
  return success();
}

/// The padded shape of each operand, or a refusal.
/// Whether every operand dimension that `loop` indexes directly has a size given to pad to.
bool isPrescribed(LinalgOp op, const LinalgPaddingOptions& options, unsigned loop) {
  // Such a loop can do without a bound, as planOperands takes the sizes of its direct dimensions
  // from the options. `any` keeps a loop that no dimension indexes directly from passing merely
  // because nothing spoke against it.
  bool any = false;
  for (OpOperand& operand : op->getOpOperands()) {
    if (op.isScalar(&operand)) continue;
    AffineMap map = op.getMatchingIndexingMap(&operand);
    for (unsigned dim = 0; dim < map.getResults().size(); ++dim) {
      if (map.getResult(dim).getDimPosition() != loop) continue;
      if (!options.sizeToPadTo.count({operand.getOperandNumber(), dim})) return false;
      any = true;
    }
  }
  return any;
}

/// The range each loop grows to, for the padding dimensions and multiples of `options`; the
/// other loops keep their upper bounds, and `padded` marks the grown ones.
LogicalResult growLoops(RewriterBase& rewriter, LinalgOp op, const LinalgPaddingOptions& options,
                        SmallVector<std::optional<int64_t>>& ranges, SmallVector<bool>& padded) {
  SmallVector<std::optional<int64_t>> bounds = loopUpperBounds(op);
  // Loops that are not padded need their ranges too: the extent of d0 + d1 takes both, even when
  // just one of them grows.
  ranges = bounds;
  padded.assign(op.getNumLoops(), false);
  for (size_t i = 0; i < options.paddingDimensions.size(); ++i) {
    unsigned loop = options.paddingDimensions[i];
    int64_t multiple = options.padToMultipleOf ? (*options.padToMultipleOf)[i] : 1;
    padded[loop] = true;
    // The range stays empty. A dimension that mixes this loop with others, as d0 + d1 does, and
    // has no size given then makes planOperands refuse, because extentOf finds no range.
    if (!bounds[loop] && isPrescribed(op, options, loop)) continue;
    if (!bounds[loop])
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "could not compute a constant upper bound for loop " << loop;
      });
    // A bound of 7 with multiple 4 grows to ceil(7 / 4) * 4 = 8. Multiple 1 leaves 7, which still
    // makes a dynamic dimension static. The source is `bounds`, not `ranges`, so a dimension
    // listed twice is not rounded twice: the later multiple counts.
    quab::CheckedInt grown =
        quab::checkedMul(quab::ceilDiv(std::max<int64_t>(*bounds[loop], 0), multiple), multiple);
    if (!grown) return rewriter.notifyMatchFailure(op, "padded size overflows");
    ranges[loop] = *grown;
  }
  return success();
}

/// The padded shape of each operand when the loops run over `ranges`, or a refusal.
LogicalResult planOperands(RewriterBase& rewriter, LinalgOp op, const LinalgPaddingOptions& options,
                           ArrayRef<std::optional<int64_t>> ranges, ArrayRef<bool> padded,
                           SmallVector<OperandPlan>& plans) {
  SmallVector<IteratorType> iterators = op.getIteratorTypesArray();
  for (OpOperand& operand : op->getOpOperands()) {
    // Operands that are passed over get an empty plan as well, which keeps the list in step with
    // the operand numbers.
    OperandPlan& plan = plans.emplace_back();
    auto type = dyn_cast<RankedTensorType>(operand.get().getType());
    if (!type || op.isScalar(&operand)) continue;
    plan.shape.assign(type.getShape().begin(), type.getShape().end());
    plan.dynamicSizes.resize(type.getRank());
    AffineMap map = op.getMatchingIndexingMap(&operand);
    for (unsigned dim = 0; dim < map.getResults().size(); ++dim) {
      AffineExpr expr = map.getResult(dim);
      SmallVector<unsigned> loops = loopsOf(expr);
      // A size given for this dimension goes before the one computed from the loops, and applies
      // whether or not its loops are padded.
      auto given = options.sizeToPadTo.find({operand.getOperandNumber(), dim});
      std::optional<int64_t> size;
      if (given != options.sizeToPadTo.end()) {
        size = getConstantIntValue(given->second);
        if (!size) {
          // A size known only at run time keeps the dimension dynamic.
          plan.dynamicSizes[dim] = given->second;
          plan.grows = plan.grows || !type.isDynamicDim(dim);
          plan.shape[dim] = ShapedType::kDynamic;
          continue;
        }
      } else if (std::ranges::any_of(loops, [&](unsigned l) { return padded[l]; })) {
        quab::CheckedInt extent = extentOf(expr, ranges);
        std::optional<int64_t> bound = upperBoundOfSize(operand.get(), dim);
        if (!extent || !bound)
          return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
            diag << "could not compute the padded size of dimension " << dim << " of operand "
                 << operand.getOperandNumber();
          });
        // An operand can be larger than its loops reach: d0 + d1 over ranges 8 and 3 needs 10, but
        // a dimension of 12 stays at 12. A target below the present size would mean a negative
        // pad, which is why an unknown bound is refused above.
        size = std::max(*extent, *bound);
      } else {
        continue;
      }
      if (*size < 0 || (!type.isDynamicDim(dim) && *size < type.getDimSize(dim)))
        return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
          diag << "cannot pad dimension " << dim << " of operand " << operand.getOperandNumber()
               << " to the smaller size " << *size;
        });
      // A dynamic dimension counts as grown even if it turns out to have the full size already,
      // since that shows only at run time.
      if (size != plan.shape[dim] || type.isDynamicDim(dim)) {
        plan.grows = true;
        if (std::ranges::any_of(
                loops, [&](unsigned l) { return iterators[l] == IteratorType::reduction; }))
          plan.growsAlongReduction = true;
      }
      plan.shape[dim] = *size;
    }
  }

  // The operand dimensions that one loop indexes directly must still agree: a prescribed size
  // known only at run time cannot meet a grown static one.
  for (unsigned loop = 0; loop < op.getNumLoops(); ++loop) {
    // Taking the larger of extent and bound can set dimensions of one loop apart: bounds 7 and 10
    // without a multiple give the loop the range 7, but the operands the sizes 7 and 10, which is
    // refused here. A dynamic size beside a static one passes as long as the loop is not padded.
    std::optional<int64_t> staticSize;
    bool dynamic = false, disagree = false;
    for (OpOperand& operand : op->getOpOperands()) {
      const OperandPlan& plan = plans[operand.getOperandNumber()];
      if (plan.shape.empty()) continue;
      AffineMap map = op.getMatchingIndexingMap(&operand);
      for (unsigned dim = 0; dim < map.getResults().size(); ++dim) {
        if (map.getResult(dim).getDimPosition() != loop) continue;
        if (ShapedType::isDynamic(plan.shape[dim])) {
          dynamic = true;
          continue;
        }
        disagree = disagree || (staticSize && *staticSize != plan.shape[dim]);
        staticSize = plan.shape[dim];
      }
    }
    if (disagree || (dynamic && staticSize && padded[loop]))
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "the padded sizes of the operand dimensions of loop " << loop << " disagree";
      });
  }
  return success();
}

/// Fills in the padding value of each operand that is padded, or refuses.
LogicalResult choosePaddingValues(RewriterBase& rewriter, LinalgOp op,
                                  const LinalgPaddingOptions& options,
                                  SmallVector<OperandPlan>& plans) {
  for (OpOperand& operand : op->getOpOperands()) {
    unsigned number = operand.getOperandNumber();
    OperandPlan& plan = plans[number];
    // nofold asks for a pad even where nothing grows, so the operand needs a value all the same.
    // The list of flags may be shorter than the operands; a missing flag counts as false.
    bool nofold = number < options.nofoldFlags.size() && options.nofoldFlags[number];
    if (plan.shape.empty() || (!plan.grows && !nofold)) continue;
    Type element = getElementTypeOrSelf(operand.get().getType());
    if (number < options.paddingValues.size()) {
      Attribute given = options.paddingValues[number];
      auto typed = dyn_cast<TypedAttr>(given);
      // A given value must have the element type, unless it is poison, and is then taken as it is:
      // whether it leaves a reduction unchanged is up to whoever gives it.
      if (!isa<ub::PoisonAttrInterface>(given) && (!typed || typed.getType() != element))
        return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
          diag << "padding value of operand " << number << " is not of type " << element;
        });
      plan.paddingValue = given;
      continue;
    }
    // Elements read only by iterations of grown parallel loops land in the part of each result
    // that is sliced off, so any value does; those a reduction reads must leave it unchanged.
    plan.paddingValue = plan.growsAlongReduction ? getNeutralPaddingValue(op, &operand)
                                                 : Attribute(zeroOf(element));
    if (!plan.paddingValue)
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "no padding value given for operand " << number
             << ", and none is known to leave the result unchanged";
      });
  }
  return success();
}

/// The sizes of tensor `value`, read off the slice that makes it where there is one, so that no
/// size query is left behind.
SmallVector<OpFoldResult> sizesOf(OpBuilder& builder, Location loc, Value value) {
  if (auto slice = value.getDefiningOp<tensor::ExtractSliceOp>()) {
    SmallVector<bool> dropped = slice.getDroppedDims();
    // With dropped dimensions the sizes of the slice no longer line up with the dimensions of its
    // result, so the tensor itself is asked instead.
    if (std::ranges::none_of(dropped, [](bool d) { return d; })) return slice.getMixedSizes();
  }
  return tensor::getMixedSizes(builder, loc, value);
}

Value materialize(RewriterBase& rewriter, Location loc, Attribute value, Type type) {
  Operation* constant = isa<ub::PoisonAttrInterface>(value)
                            ? ub::makeConstant(rewriter, value, type, loc)
                            : arith::makeConstant(rewriter, value, type, loc);
  return constant ? constant->getResult(0) : Value();
}

/// Pads the operands as `plans` say, at the rewriter's insertion point, computes `op` on them
/// and slices the results back out.
void emitPadded(RewriterBase& rewriter, LinalgOp op, ArrayRef<OperandPlan> plans,
                const LinalgPaddingOptions& options, LinalgOp& padded,
                SmallVector<Value>& replacements, SmallVector<tensor::PadOp>& padOps) {
  Location loc = op->getLoc();
  AffineExpr d0 = getAffineDimExpr(0, op->getContext()), d1 = getAffineDimExpr(1, op->getContext());
  SmallVector<Value> operands;
  SmallVector<tensor::PadOp> pads;
  // Padded or not, each operand is collected in its order, because setOperands below replaces the
  // whole list.
  for (OpOperand& operand : op->getOpOperands()) {
    const OperandPlan& plan = plans[operand.getOperandNumber()];
    if (!plan.paddingValue) {
      operands.push_back(operand.get());
      continue;
    }
    auto type = cast<RankedTensorType>(operand.get().getType());
    SmallVector<OpFoldResult> low(type.getRank(), rewriter.getIndexAttr(0)), high;
    SmallVector<OpFoldResult> sizes = sizesOf(rewriter, loc, operand.get());
    for (int64_t dim = 0; dim < type.getRank(); ++dim) {
      OpFoldResult current = sizes[dim];
      OpFoldResult target = ShapedType::isDynamic(plan.shape[dim])
                                ? (plan.dynamicSizes[dim] ? plan.dynamicSizes[dim] : current)
                                : OpFoldResult(rewriter.getIndexAttr(plan.shape[dim]));
      // Padding goes on the high side alone, so element 0 stays in place and results can be cut
      // out from offset 0. A size s with target 8 is padded by 8 - s; a dimension that keeps its
      // size is padded by s - s, which is nothing.
      high.push_back(
          affine::makeComposedFoldedAffineApply(rewriter, loc, d0 - d1, {target, current}));
    }
    Value value = materialize(rewriter, loc, plan.paddingValue, type.getElementType());
    bool nofold = operand.getOperandNumber() < options.nofoldFlags.size() &&
                  options.nofoldFlags[operand.getOperandNumber()];
    auto pad = tensor::PadOp::create(rewriter, loc,
                                     RankedTensorType::get(plan.shape, type.getElementType()),
                                     operand.get(), low, high, value, nofold);
    pads.push_back(pad);
    operands.push_back(pad.getResult());
  }

  Operation* clone = rewriter.clone(*op.getOperation());
  clone->setOperands(operands);
  LinalgOp paddedOp(clone);
  // A result has the type of the init tied to it, and that init may have grown. The types are read
  // off the clone, so its operands must be set first.
  for (OpResult result : clone->getResults())
    result.setType(paddedOp.getTiedOpOperand(result)->get().getType());

  SmallVector<Value> values;
  for (OpResult result : op->getResults()) {
    Value init = op.getTiedOpOperand(result)->get();
    auto type = cast<RankedTensorType>(init.getType());
    // Cuts the original region out of the padded result, with type and sizes taken from the init
    // before padding. What the added iterations of parallel loops wrote lies beyond it.
    SmallVector<OpFoldResult> offsets(type.getRank(), rewriter.getIndexAttr(0));
    SmallVector<OpFoldResult> strides(type.getRank(), rewriter.getIndexAttr(1));
    SmallVector<OpFoldResult> sizes = sizesOf(rewriter, loc, init);
    Value slice = tensor::ExtractSliceOp::create(rewriter, loc, type,
                                                 clone->getResult(result.getResultNumber()),
                                                 offsets, sizes, strides)
                      .getResult();
    // Copying into the original init ties the result to that tensor again, where it would
    // otherwise be a slice of the padded one. Without a copy, the slice itself is the replacement.
    if (options.copyBackOp == CopyBackOp::LinalgCopy)
      slice = CopyOp::create(rewriter, loc, ValueRange{slice}, ValueRange{init})->getResult(0);
    else if (options.copyBackOp == CopyBackOp::BufferizationMaterializeInDestination)
      slice = bufferization::MaterializeInDestinationOp::create(rewriter, loc, slice, init)
                  ->getResult(0);
    values.push_back(slice);
  }
  padded = paddedOp;
  replacements = std::move(values);
  padOps = std::move(pads);
}

}  // namespace

// Goes through the results computed from the operand and finds the operand value that makes each
// combiner keep its accumulator. Null means that none is known, also when no result uses the
// operand. Inits are turned away, and so are bodies that read iteration indices, since the indices
// of added iterations could reach a result whatever the padding is.
TypedAttr getNeutralPaddingValue(LinalgOp op, OpOperand* operand) {
  if (!op.isDpsInput(operand) || op.hasIndexSemantics()) return {};
  Block* body = op.getBlock();
  if (!body) return {};
  BlockArgument arg = op.getMatchingBlockArgument(operand);
  Type element = getElementTypeOrSelf(operand->get().getType());
  TypedAttr chosen;
  for (unsigned init = 0; init < op.getNumDpsInits(); ++init) {
    Operation* terminator = body->getTerminator();
    // Within their block, however long the chain, and through ops that read it in a region.
    if (!isComputedFrom(
            terminator->getOperand(init), arg,
            [&](Operation* op) { return op->getBlock() == arg.getOwner(); },
            /*throughRegions=*/true))
      continue;
    SmallVector<Operation*> combiners;
    // `other` is what the combiner joins with the accumulator, a * b in c + a * b. The identity is
    // the value that leaves the accumulator as it is, such as 0 for a sum.
    Value other = matchReduction(op.getRegionOutputArgs(), init, combiners);
    TypedAttr identity = getReductionIdentity(op, init);
    if (!other || !identity) return {};
    Value source = stripCasts(other);
    TypedAttr value;
    if (source == arg && other == arg) {
      // No cast lies between operand and combiner, so the identity already has the element type of
      // the operand and serves as it is, for a maximum as well as for a sum.
      value = identity;
    } else if (source == arg && isZero(identity)) {
      // Behind a cast the identity has the type of the accumulator, so only zero carries over: in
      // acc + extsi(x), with x of i8 and acc of i32, the padding is an i8 zero.
      value = zeroOf(element);
    } else if (isZero(identity) && isa<arith::MulFOp, arith::MulIOp>(source.getDefiningOp())) {
      // A product with a factor of 0 adds nothing, whatever the other factor is.
      Operation* product = source.getDefiningOp();
      // In a matmul, c + a * b, both a and b are found as factors, also behind casts as in
      // extsi(a) * extsi(b), and each gets the zero of its own element type.
      bool factor =
          stripCasts(product->getOperand(0)) == arg || stripCasts(product->getOperand(1)) == arg;
      if (factor) value = zeroOf(element);
    }
    // A pad has one value, so an operand that feeds both a sum, which wants 0, and a product,
    // which wants 1, is refused.
    if (!value || (chosen && chosen != value)) return {};
    chosen = value;
  }
  return chosen;
}

LogicalResult rewriteAsPaddedOp(RewriterBase& rewriter, LinalgOp op,
                                const LinalgPaddingOptions& options, LinalgOp& padded,
                                SmallVector<Value>& replacements,
                                SmallVector<tensor::PadOp>& padOps) {
  // The output parameters are set only on success. `op` itself stays, and `replacements` then
  // holds one value per result, in the order of the results.
  if (failed(checkOptions(rewriter, op, options))) return failure();
  SmallVector<std::optional<int64_t>> ranges;
  SmallVector<bool> grown;
  SmallVector<OperandPlan> plans;
  if (failed(growLoops(rewriter, op, options, ranges, grown)) ||
      failed(planOperands(rewriter, op, options, ranges, grown, plans)) ||
      failed(choosePaddingValues(rewriter, op, options, plans)))
    return failure();
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  emitPadded(rewriter, op, plans, options, padded, replacements, padOps);
  return success();
}

// Takes a size per loop in place of padding dimensions and multiples, and works out here the
// ranges and marks that growLoops gives the other overload. From planOperands on, both run the
// same steps.
FailureOr<PadTilingInterfaceResult> rewriteAsPaddedOp(RewriterBase& rewriter, TilingInterface op,
                                                      const PadTilingInterfaceOptions& options) {
  auto linalgOp = dyn_cast<LinalgOp>(op.getOperation());
  if (!linalgOp) return rewriter.notifyMatchFailure(op, "only ops with indexing maps are padded");
  LinalgPaddingOptions linalgOptions;
  linalgOptions.paddingValues = options.paddingValues;
  linalgOptions.copyBackOp = CopyBackOp::None;
  if (failed(checkOptions(rewriter, linalgOp, linalgOptions))) return failure();
  unsigned numLoops = linalgOp.getNumLoops();
  if (options.paddingSizes.size() > numLoops)
    return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
      diag << "expected at most " << numLoops << " padding sizes, found "
           << uint64_t(options.paddingSizes.size());
    });

  SmallVector<std::optional<int64_t>> ranges = loopUpperBounds(linalgOp);
  SmallVector<bool> grown(numLoops, false);
  // Sizes belong to loops by position. Loops past the end of the list and those with size 0 are
  // not padded, but keep their bounds as ranges for the expressions that mix them with padded
  // ones.
  for (unsigned loop = 0; loop < options.paddingSizes.size(); ++loop) {
    std::optional<int64_t> size = getConstantIntValue(options.paddingSizes[loop]);
    if (!size || *size < 0)
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "expected a constant padding size of at least 0 for loop " << loop;
      });
    if (*size == 0) continue;
    if (!ranges[loop])
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "could not compute a constant upper bound for loop " << loop;
      });
    // The size is either the target or a multiple to round up to. With a bound of 10, size 4 as a
    // multiple gives 12; as a target it is refused below, since the loop may run further than
    // that.
    quab::CheckedInt target = *size;
    if (options.padToMultipleOf)
      target = quab::checkedMul(quab::ceilDiv(std::max<int64_t>(*ranges[loop], 0), *size), *size);
    if (!target) return rewriter.notifyMatchFailure(op, "padded size overflows");
    if (*target < *ranges[loop])
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "loop " << loop << " runs up to " << *ranges[loop] << ", past its padding size "
             << *target;
      });
    ranges[loop] = *target;
    grown[loop] = true;
  }

  SmallVector<OperandPlan> plans;
  if (failed(planOperands(rewriter, linalgOp, linalgOptions, ranges, grown, plans)) ||
      failed(choosePaddingValues(rewriter, linalgOp, linalgOptions, plans)))
    return failure();
  PadTilingInterfaceResult result;
  LinalgOp padded;
  emitPadded(rewriter, linalgOp, plans, linalgOptions, padded, result.replacements, result.padOps);
  result.paddedOp = TilingInterface(padded.getOperation());
  return result;
}

}  // namespace tesk::linalg
