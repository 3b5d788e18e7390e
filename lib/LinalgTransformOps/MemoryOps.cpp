// Moving payload data into new buffers and making copies explicit: promotion and slice copies.
#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/dialects/interfaces/ParallelCombiningOpInterface.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/TransformTraits.h"
#include "tesk/transforms/memory/Promotion.h"

namespace tesk::transform {

// --- transform.structured.promote ------------------------------------------------------------

DiagnosedSilenceableFailure PromoteOp::applyToOne(TransformRewriter& rewriter,
                                                  linalg::LinalgOp target,
                                                  ApplyToEachResultList& results, TransformState&) {
  // Each refusal in this method is a definite failure, including those raised before the payload
  // has been touched.
  auto definite = [&]() { return emitDefaultDefiniteFailure(getOperation(), target); };
  linalg::LinalgPromotionOptions options;
  // An empty list leaves the option unset, which is different from asking for no operand to be
  // promoted. `use_full_tile_buffers` below is treated the same way.
  if (!getOperandsToPromote().empty()) {
    SmallVector<int64_t> positions;
    for (Attribute element : getOperandsToPromote().getValue())
      positions.push_back(static_cast<uint32_t>(cast<IntegerAttr>(element).getInt()));
    options.setOperandsToPromote(positions);
  }
  if (getUseFullTilesByDefault()) options.setUseFullTileBuffersByDefault(true);
  if (getUseOriginalSubviewSize()) options.setUseOriginalSubviewSize(true);
  if (getUseAlloca()) options.setUseAlloca(true);
  if (!getUseFullTileBuffers().empty()) {
    SmallVector<bool> flags;
    for (Attribute element : getUseFullTileBuffers().getValue())
      flags.push_back(cast<BoolAttr>(element).getValue());
    options.setUseFullTileBuffers(flags);
  }
  if (std::optional<uint64_t> alignment = getAlignment())
    options.setAlignment(static_cast<uint32_t>(*alignment));
  if (std::optional<Attribute> memorySpace = getMemorySpace()) options.setMemorySpace(*memorySpace);

  // The mapping is read after the plain options because it replaces some of them: it installs its
  // own allocation and copy callbacks and, at the end, overrides the full-tile flags.
  if (std::optional<ArrayAttr> mapping = getMapping()) {
    // Exactly one GPU memory-space mapping: an empty list, a longer one or a mapping of
    // another kind says nothing about where the buffers go.
    if (mapping->getValue().size() != 1) return definite();
    auto space = dyn_cast<gpu::GPUMemorySpaceMappingAttr>(mapping->getValue()[0]);
    if (!space) return definite();
    switch (space.getAddressSpace()) {
      case gpu::AddressSpace::Workgroup:
        // Allocation and deallocation are set as a pair, so that a buffer is released by the
        // counterpart of what created it. One copy routine serves both directions, in and out.
        options
            .setAllocationDeallocationFns(linalg::allocateWorkgroupMemory,
                                          linalg::deallocateWorkgroupMemory)
            .setCopyInOutFns(linalg::copyToWorkgroupMemory, linalg::copyToWorkgroupMemory);
        break;
      case gpu::AddressSpace::Private:
        options
            .setAllocationDeallocationFns(linalg::allocateGPUPrivateMemory,
                                          linalg::deallocateGPUPrivateMemory)
            .setCopyInOutFns(linalg::copyToGPUPrivateMemory, linalg::copyToGPUPrivateMemory);
        break;
      default:
        return definite();
    }
    // This overwrites flags taken from `use_full_tile_buffers` above, so with a mapping present
    // that attribute has no effect on the list passed on.
    options.setUseFullTileBuffers({false, false});
  }

  // The precondition is checked with the final options, hence after all of them are set, and
  // before the rewriter starts to change the payload.
  if (failed(linalg::promoteSubviewsPrecondition(target, options))) return definite();
  rewriter.setInsertionPoint(target);
  if (failed(linalg::promoteSubViews(rewriter, target, options))) return definite();
  // The result handle maps to the same op that was passed in, not to a newly created one.
  results.push_back(target);
  return DiagnosedSilenceableFailure::success();
}

// --- transform.structured.insert_slice_to_copy -----------------------------------------------

namespace {

/// insert(v into d[box])  ->  insert(copy(v into extract(d[box])) into d[box]); the copy.
template <class Insertion>
linalg::CopyOp routeThroughCopy(TransformRewriter& rewriter, Insertion insertion) {
  // The caller must have placed the insertion point at the insertion already; this helper moves it
  // only for the parallel form. Operand 0 is the inserted value and operand 1 the destination for
  // both op kinds it is instantiated with.
  Operation* target = insertion;
  Location loc = target->getLoc();
  Value inserted = target->getOperand(0);
  Value dest = target->getOperand(1);
  // The region of a parallel combining op can't hold ordinary ops such as the slice and the copy,
  // so they go in front of the op that owns the block. The new insertion itself must go back
  // inside, which is why the insertion point is reset to `target` further down.
  if (isa<ParallelCombiningOpInterface>(target))
    rewriter.setInsertionPoint(target->getBlock()->getParentOp());
  SmallVector<OpFoldResult> offsets = insertion.getMixedOffsets();
  SmallVector<OpFoldResult> sizes = insertion.getMixedSizes();
  SmallVector<OpFoldResult> strides = insertion.getMixedStrides();
  // A rank-reducing insertion drops unit dimensions: the slice takes the inserted value's
  // type, so that the copy runs between operands of one shape.
  auto insertedType = cast<RankedTensorType>(inserted.getType());
  auto destType = cast<RankedTensorType>(dest.getType());
  // For example, putting a `tensor<4xf32>` into a `tensor<1x8xf32>` with sizes [1, 4] compares
  // rank 1 with rank 2, so the slice is requested as `tensor<4xf32>`. With equal ranks the slice
  // type is left to be inferred from the offsets, sizes and strides.
  Value slice = insertedType.getRank() < destType.getRank()
                    ? tensor::ExtractSliceOp::create(rewriter, loc, insertedType, dest, offsets,
                                                     sizes, strides)
                          ->getResult(0)
                    : tensor::ExtractSliceOp::create(rewriter, loc, dest, offsets, sizes, strides)
                          ->getResult(0);
  // The slice is the copy's output operand, so the copied value has the shape of the region that
  // the insertion writes.
  auto copy = linalg::CopyOp::create(rewriter, loc, ValueRange{inserted}, ValueRange{slice});
  rewriter.setInsertionPoint(target);
  // The new insertion repeats the destination and the box of the old one; only its source changes,
  // to the result of the copy. It is created before the old op is replaced, since the replacement
  // needs its operation.
  auto replacement =
      Insertion::create(rewriter, loc, copy->getResult(0), dest, offsets, sizes, strides);
  rewriter.replaceOp(target, replacement.getOperation());
  return copy;
}

}  // namespace

DiagnosedSilenceableFailure InsertSliceToCopyOp::applyToOne(TransformRewriter& rewriter,
                                                            Operation* target,
                                                            ApplyToEachResultList& results,
                                                            TransformState&) {
  rewriter.setInsertionPoint(target);
  // The kind is checked before operand 0 is read and before the casts below, which rely on the
  // target being one of these two ops.
  if (!isa<tensor::InsertSliceOp, tensor::ParallelInsertSliceOp>(target)) {
    DiagnosedSilenceableFailure failure =
        emitSilenceableFailure(getLoc())
        << "only InsertSliceOp and ParallelInsertSliceOp ops are supported";
    failure.attachNote(target->getLoc()) << "target op";
    return failure;
  }
  // A source that already comes from a copy is reported as it is, with no new ops. This makes the
  // transform repeatable: after a first run the insertion's source is the copy made then, and a
  // second run returns that copy.
  if (Operation* producer = target->getOperand(0).getDefiningOp();
      producer && isa<linalg::CopyOp>(producer)) {
    results.push_back(producer);
    return DiagnosedSilenceableFailure::success();
  }
  linalg::CopyOp copy =
      isa<tensor::InsertSliceOp>(target)
          ? routeThroughCopy(rewriter, cast<tensor::InsertSliceOp>(target))
          : routeThroughCopy(rewriter, cast<tensor::ParallelInsertSliceOp>(target));
  results.push_back(copy);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
