// tensor.pad, tensor.expand_shape and tensor.collapse_shape: ops that change a tensor's shape.
#include "quab/CheckedMath.h"
#include "tesk/dialects/interfaces/IndexLists.h"
#include "tesk/dialects/interfaces/Reassociation.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::tensor {

namespace {

/// Makes constant pads static; the result, whose type may know more sizes, is cast back.
struct FoldPadConstants : OpRewritePattern<PadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(PadOp op, PatternRewriter& rewriter) const override {
    SmallVector<OpFoldResult> low = op.getMixedLowPad(), high = op.getMixedHighPad();
    bool changed = false;
    for (SmallVector<OpFoldResult>* list : {&low, &high})
      for (OpFoldResult& entry : *list) {
        // Entries that are already static are passed over. `changed` therefore means real
        // progress, and the pattern stops matching once no operand can be folded.
        std::optional<int64_t> constant =
            entry.isValue() ? ::tesk::getConstantIntValue(entry) : std::nullopt;
        // A negative constant stays an operand, because verifyPads() refuses negative static pads.
        if (!constant || *constant < 0) continue;
        entry = rewriter.getIndexAttr(*constant);
        changed = true;
      }
    if (!changed) return rewriter.notifyMatchFailure(op, "no constant pad operand");
    SmallVector<Value> dynLow, dynHigh;
    SmallVector<int64_t> statLow, statHigh;
    ::tesk::detail::splitIndexList(low, dynLow, statLow);
    ::tesk::detail::splitIndexList(high, dynHigh, statHigh);
    // The type is worked out before any op is created, so a failed match leaves the IR as it was.
    RankedTensorType inferred = PadOp::inferResultType(op.getSourceType(), statLow, statHigh);
    if (!inferred) return rewriter.notifyMatchFailure(op, "a padded size does not fit in 64 bits");
    // Keep what the old type knew that the pads alone do not tell.
    SmallVector<int64_t> shape(inferred.getShape().begin(), inferred.getShape().end());
    // For a source of size ? with a static low pad of 2 and an old result size of 10, the inferred
    // size is ?, and 10 is kept. If the old type does not know the size either, it stays dynamic.
    for (size_t i = 0; i < shape.size(); ++i)
      if (ShapedType::isDynamic(shape[i])) shape[i] = op.getResultType().getDimSize(i);
    auto type = RankedTensorType::get(shape, inferred.getElementType());
    rewriter.setInsertionPoint(op);
    auto pad = PadOp::create(rewriter, op.getLoc(), type, op.getSource(), dynLow, dynHigh, statLow,
                             statHigh, op.getNofold());
    // The body that yields the pad value is moved, not copied, so this has to happen while the old
    // op still exists.
    rewriter.inlineRegionBefore(op.getRegion(), pad.getRegion(), nullptr);
    // Users expect the old type, so a cast is needed only when the new one differs. A source of
    // size 4 with pads 1 and 2 gives 7; if the old type said ?, the result is cast from 7 back to
    // ?.
    if (type == op.getResultType()) {
      rewriter.replaceOp(op, pad.getOperation());
      return success();
    }
    rewriter.replaceOpWithNewOp<CastOp>(op, op.getResultType(), pad.getResult());
    return success();
  }
};

LogicalResult verifyPads(PadOp op, StringRef name, ArrayRef<int64_t> statics, OperandRange dynamics,
                         int64_t rank) {
  // inferResultType() reads one low and one high entry for each source dimension, so verify() has
  // to check these lengths before calling it.
  if (int64_t(statics.size()) != rank)
    return op.emitOpError("expected ")
           << rank << " " << name << " pads, got " << int64_t(statics.size());
  // Each kDynamic marker stands for one operand: the static list {0, kDynamic, 3} needs exactly
  // one.
  if (std::count(statics.begin(), statics.end(), ShapedType::kDynamic) != int64_t(dynamics.size()))
    return op.emitOpError("expected one operand per dynamic ") << name << " pad";
  // Only static entries can be tested for their sign here; a dynamic pad has no known value yet.
  for (int64_t pad : statics)
    if (!ShapedType::isDynamic(pad) && pad < 0)
      return op.emitOpError("expected ") << name << " pads to be non-negative, got " << pad;
  return success();
}

}  // namespace

//===--- tensor.pad ---------------------------------------------------------------------===//

RankedTensorType PadOp::inferResultType(RankedTensorType sourceType, ArrayRef<int64_t> low,
                                        ArrayRef<int64_t> high) {
  SmallVector<int64_t> shape;
  for (int64_t i = 0; i < sourceType.getRank(); ++i) {
    int64_t size = sourceType.getDimSize(i);
    // One unknown term makes the whole sum unknown, and the markers must not enter the addition as
    // if they were sizes.
    bool dynamic = ShapedType::isDynamic(size) || ShapedType::isDynamic(low[i]) ||
                   ShapedType::isDynamic(high[i]);
    if (dynamic) {
      shape.push_back(ShapedType::kDynamic);
      continue;
    }
    quab::CheckedInt padded = quab::checkedAdd(quab::checkedAdd(size, low[i]), high[i]);
    // A null type reports overflow to the caller. A sum that happens to equal the dynamic marker
    // is refused as well, since it would later be read as an unknown size.
    if (!padded || ShapedType::isDynamic(*padded)) return {};
    shape.push_back(*padded);
  }
  return RankedTensorType::get(shape, sourceType.getElementType());
}

void PadOp::build(OpBuilder& builder, OperationState& state, RankedTensorType resultType,
                  Value source, ArrayRef<OpFoldResult> low, ArrayRef<OpFoldResult> high,
                  Value padValue, bool nofold) {
  SmallVector<Value> dynLow, dynHigh;
  SmallVector<int64_t> statLow, statHigh;
  ::tesk::detail::splitIndexList(low, dynLow, statLow);
  ::tesk::detail::splitIndexList(high, dynHigh, statHigh);
  auto sourceType = cast<RankedTensorType>(source.getType());
  // A null `resultType` asks for the inferred one. A caller who knows more about a dynamic size
  // can pass a type of its own.
  if (!resultType) resultType = inferResultType(sourceType, statLow, statHigh);
  build(builder, state, resultType, source, dynLow, dynHigh, statLow, statHigh, nofold);
  // Without a pad value no block is created here, and the caller has to supply the body.
  if (!padValue) return;
  // createBlock() moves the builder into the new block; the guard puts it back where the caller
  // had it.
  OpBuilder::InsertionGuard guard(builder);
  Region* region = state.regions.front().get();
  // The body takes one index argument per source dimension, so a source of rank 2 gives a block
  // with two index arguments.
  SmallVector<Type> indices(sourceType.getRank(), builder.getIndexType());
  SmallVector<Location> locs(indices.size(), state.location);
  builder.createBlock(region, nullptr, indices, locs);
  YieldOp::create(builder, state.location, padValue);
}

// Static pads and operands come back as one list with an entry per dimension, the form in which
// FoldPadConstants swaps an operand for a constant.
SmallVector<OpFoldResult> PadOp::getMixedLowPad() {
  return ::tesk::getMixedValues(getStaticLow(), getLow(), getContext());
}
SmallVector<OpFoldResult> PadOp::getMixedHighPad() {
  return ::tesk::getMixedValues(getStaticHigh(), getHigh(), getContext());
}

Value PadOp::getConstantPaddingValue() {
  if (getRegion().empty()) return {};
  auto yield = dyn_cast<YieldOp>(getRegion().front().getTerminator());
  if (!yield) return {};
  Value value = yield.getValue();
  // A value defined inside the body, a block argument included, may differ from one padded element
  // to the next. Only a value from outside is sure to be the same for all of them, so a constant
  // op placed within the body also gives null.
  if (getRegion().isAncestor(value.getParentRegion())) return {};
  return value;
}

LogicalResult PadOp::verify() {
  RankedTensorType source = getSourceType(), result = getResultType();
  // The pads are checked before the result type because the inference below relies on their count.
  if (failed(verifyPads(*this, "low", getStaticLow(), getLow(), source.getRank())) ||
      failed(verifyPads(*this, "high", getStaticHigh(), getHigh(), source.getRank())))
    return failure();
  RankedTensorType inferred = inferResultType(source, getStaticLow(), getStaticHigh());
  if (!inferred) return emitOpError("a padded size does not fit in 64 bits");
  // Compatible is weaker than equal: where the inferred size is ?, a result size of 10 is
  // accepted. FoldPadConstants depends on this when it keeps sizes from the old type.
  if (result.getElementType() != source.getElementType() ||
      !areCompatibleShapes(result.getShape(), inferred.getShape()))
    return emitOpError("expected a result type compatible with ")
           << Type(inferred) << ", got " << Type(result);
  return success();
}

OpFoldResult PadOp::fold(ArrayRef<Attribute> /*operands*/) {
  auto zero = [](int64_t pad) { return pad == 0; };
  // Only static zeros count. An operand shows up as kDynamic, which is not zero, so a constant
  // zero operand prevents the fold until FoldPadConstants has made it static. The types must be
  // equal too, since the source takes the place of the result directly.
  if (getNofold() || getSourceType() != getResultType() || !quab::all_of(getStaticLow(), zero) ||
      !quab::all_of(getStaticHigh(), zero))
    return {};
  return getSource();
}

void PadOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<FoldPadConstants>(context);
}

//===--- tensor.expand_shape and tensor.collapse_shape ----------------------------------===//

void ExpandShapeOp::build(OpBuilder& builder, OperationState& state, RankedTensorType resultType,
                          Value src, ArrayRef<SmallVector<int64_t>> reassociation,
                          ArrayRef<OpFoldResult> outputShape) {
  buildExpandShape<ExpandShapeOp>(builder, state, resultType, src, reassociation, outputShape);
}

SmallVector<SmallVector<int64_t>> ExpandShapeOp::getReassociationIndices() {
  return ::tesk::getReassociationIndices(getReassociation());
}

SmallVector<OpFoldResult> ExpandShapeOp::getMixedOutputShape() {
  return getMixedOutputShapeOf(*this);
}

LogicalResult ExpandShapeOp::verify() {
  auto source = cast<RankedTensorType>(getSrc().getType());
  auto result = cast<RankedTensorType>(getResult().getType());
  if (source.getElementType() != result.getElementType())
    return emitOpError("expected the element type of the source, ") << source.getElementType();
  // The element types are compared first, and the shapes are then checked group by group through
  // the reassociation.
  return verifyExpandShapeSizes(*this, source, result, getReassociationIndices());
}

OpFoldResult ExpandShapeOp::fold(ArrayRef<Attribute> /*operands*/) {
  return foldExpandOfCollapse<CollapseShapeOp>(*this);
}

RankedTensorType CollapseShapeOp::inferCollapsedType(RankedTensorType type,
                                                     ArrayRef<SmallVector<int64_t>> reassociation) {
  SmallVector<int64_t> shape;
  for (const SmallVector<int64_t>& group : reassociation) {
    // The product starts at 1, so an empty group gives size 1. For 2x3x? with groups {0, 1} and
    // {2}, the sizes are 6 and ?.
    quab::CheckedInt size = 1;
    for (int64_t dim : group)
      size = type.isDynamicDim(dim) ? std::nullopt : quab::checkedMul(size, type.getDimSize(dim));
    // A group with an unknown size and a group whose product overflows both end up as a dynamic
    // size.
    shape.push_back(size.value_or(ShapedType::kDynamic));
  }
  return RankedTensorType::get(shape, type.getElementType());
}

void CollapseShapeOp::build(OpBuilder& builder, OperationState& state, Value src,
                            ArrayRef<SmallVector<int64_t>> reassociation) {
  // The result type is derived from the source and the groups, so callers of this form cannot pass
  // one that disagrees with them.
  build(builder, state, inferCollapsedType(cast<RankedTensorType>(src.getType()), reassociation),
        src, ::tesk::getReassociationAttr(builder.getContext(), reassociation));
}

SmallVector<SmallVector<int64_t>> CollapseShapeOp::getReassociationIndices() {
  return ::tesk::getReassociationIndices(getReassociation());
}

LogicalResult CollapseShapeOp::verify() {
  auto source = cast<RankedTensorType>(getSrc().getType());
  auto result = cast<RankedTensorType>(getResult().getType());
  if (source.getElementType() != result.getElementType())
    return emitOpError("expected the element type of the source, ") << source.getElementType();
  // The collapsed shape is passed before the expanded one; for this op the collapsed shape is that
  // of the result.
  return verifyReshape(getOperation(), getReassociationIndices(), result.getShape(),
                       source.getShape());
}

OpFoldResult CollapseShapeOp::fold(ArrayRef<Attribute> /*operands*/) {
  // Collapsing with the same groups undoes the expansion: 6 expanded to 2x3 and collapsed to 6 is
  // the first tensor again. The type test is needed as well, because the value returned replaces
  // the result and must have exactly its type.
  if (auto expand = getSrc().getDefiningOp<ExpandShapeOp>())
    if (expand.getSrc().getType() == getResult().getType() &&
        expand.getReassociation() == getReassociation())
      return expand.getSrc();
  return {};
}

}  // namespace tesk::tensor
