/*
 * Moves slicing from the operands of an elementwise generic op to its results, so that the op
 * computes on the whole tensors. One pattern does the work in two phases: it first checks the
 * loops, the maps and the operands without creating any op, then builds the wider op, one slice
 * per result, and replaces the old op. The first slice it meets is the reference that later slices
 * are compared with and that the result slices copy their offsets, sizes and strides from.
 */
#include "tesk/transforms/rewrites/ExtractSliceSinking.h"

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::linalg {
namespace {

class SinkExtractSlice : public OperandControlledPattern<GenericOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(GenericOp op, PatternRewriter& rewriter) const override {
    LinalgOp linalgOp(op.getOperation());
    // An index op in the body would give positions in the whole tensor instead of in the slice
    // once the loops run over the sources.
    if (!linalgOp.hasPureTensorSemantics() || linalgOp.hasIndexSemantics())
      return rewriter.notifyMatchFailure(op, "not a generic op on tensors without index ops");
    // A reduction loop over the whole tensors would also accumulate elements that lie outside the
    // slice.
    for (IteratorType kind : linalgOp.getIteratorTypesArray())
      if (kind != IteratorType::parallel)
        return rewriter.notifyMatchFailure(op, "a loop is not parallel");
    // Under identity maps each result element depends on the operand elements at the same position
    // only, so cutting before or after the computation gives the same values.
    for (AffineMap map : linalgOp.getIndexingMapsArray())
      if (!map.isIdentity()) return rewriter.notifyMatchFailure(op, "a map is not the identity");

    // The one place every operand is cut from.
    tensor::ExtractSliceOp place;
    for (OpOperand& operand : op->getOpOperands()) {
      auto slice = operand.get().getDefiningOp<tensor::ExtractSliceOp>();
      if (!slice) continue;
      if (!allows(&operand))
        return rewriter.notifyMatchFailure(op, "the control keeps a slice in place");
      if (!place) {
        place = slice;
        continue;
      }
      // Tensors of one dynamic type may still differ in size when they run.
      if (!slice.getSourceType().hasStaticShape() && slice.getSource() != place.getSource())
        return rewriter.notifyMatchFailure(op, "the sliced tensors may differ in shape");
      if (slice.getSourceType() != place.getSourceType() ||
          slice.getMixedOffsets() != place.getMixedOffsets() ||
          slice.getMixedSizes() != place.getMixedSizes() ||
          slice.getMixedStrides() != place.getMixedStrides())
        return rewriter.notifyMatchFailure(op, "the slices are of different places");
    }
    if (!place) return rewriter.notifyMatchFailure(op, "no operand is a slice");
    // This needs a second pass because `place` may be found only at a later operand. An input that
    // is no slice has no whole tensor to read, and an init with contents would lose them if an
    // empty tensor took its place.
    for (OpOperand& operand : op->getOpOperands()) {
      if (operand.get().getDefiningOp<tensor::ExtractSliceOp>()) continue;
      if (!linalgOp.isDpsInit(&operand) || !operand.get().getDefiningOp<tensor::EmptyOp>())
        return rewriter.notifyMatchFailure(op, "an operand is neither a slice nor an empty init");
    }

    Location loc = op->getLoc();
    Value whole = place.getSource();
    SmallVector<Value> operands;
    for (OpOperand& operand : op->getOpOperands()) {
      if (auto slice = operand.get().getDefiningOp<tensor::ExtractSliceOp>()) {
        operands.push_back(slice.getSource());
        continue;
      }
      // The element type comes from the operand itself, as an init may hold another type than the
      // sliced tensors.
      Type element = cast<RankedTensorType>(operand.get().getType()).getElementType();
      operands.push_back(
          rewriter
              .create<tensor::EmptyOp>(loc, tensor::getMixedSizes(rewriter, loc, whole), element)
              .getResult());
    }
    unsigned numInputs = linalgOp.getNumDpsInputs();
    ValueRange all(operands);
    SmallVector<Type> resultTypes;
    for (Value init : all.drop_front(numInputs)) resultTypes.push_back(init.getType());
    // A slice that drops unit dimensions leaves the op of a lower rank than the whole tensors.
    int64_t rank = place.getSourceType().getRank();
    // A slice of a 4x8 tensor that drops the first dimension leaves an op of one loop; the new op
    // gets two, with the map (d0, d1) -> (d0, d1).
    SmallVector<AffineMap> maps(operands.size(), AffineMap::getIdentity(rank, op->getContext()));
    SmallVector<IteratorType> kinds(rank, IteratorType::parallel);
    auto generic = rewriter.create<GenericOp>(loc, resultTypes, all.take_front(numInputs),
                                              all.drop_front(numInputs), maps, kinds);
    IRMapping mapping;
    rewriter.cloneRegionBefore(op->getRegion(0), generic.getRegion(), nullptr, mapping);
    SmallVector<Value> slices;
    // The old result type is passed explicitly, since sizes such as 1x8 alone do not say that the
    // unit dimension is dropped.
    for (unsigned i = 0; i < op->getNumResults(); ++i)
      slices.push_back(rewriter
                           .create<tensor::ExtractSliceOp>(
                               loc, cast<RankedTensorType>(op->getResult(i).getType()),
                               generic->getResult(i), place.getMixedOffsets(),
                               place.getMixedSizes(), place.getMixedStrides())
                           .getResult());
    rewriter.replaceOp(op, slices);
    return success();
  }
};

}  // namespace

void populateExtractSliceSinkingPatterns(RewritePatternSet& patterns,
                                         const ControlSliceSinkingFn& control) {
  patterns.add<SinkExtractSlice>(patterns.getContext(), control);
}

}  // namespace tesk::linalg
