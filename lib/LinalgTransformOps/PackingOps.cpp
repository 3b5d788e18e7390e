// Packing structured ops into blocked layouts: transform.structured.pack, pack_greedily and
// pack_transpose, and the lowering of packs and unpacks.
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/SizeLists.h"
#include "tesk/transforms/packing/LowerPack.h"
#include "tesk/transforms/packing/PackLinalgOp.h"
#include "tesk/transforms/packing/PackTranspose.h"

namespace tesk::transform {
namespace {

using DSF = DiagnosedSilenceableFailure;

// Null entries in the payload are dropped, so callers count and index only ops that still exist. A
// handle whose ops are all gone therefore behaves like an empty one.
SmallVector<Operation*> liveOps(TransformState& state, Value handle) {
  SmallVector<Operation*> ops;
  for (Operation* op : state.getPayloadOpsView(handle))
    if (op) ops.push_back(op);
  return ops;
}

}  // namespace

// --- pack ------------------------------------------------------------------------------------

void PackOp::build(OpBuilder& builder, OperationState& state, Value target,
                   ArrayRef<OpFoldResult> mixedPackedSizes) {
  SmallVector<Value> dynamic;
  SmallVector<int64_t> staticSizes;
  // Splits the mixed list in two: constants go to `staticSizes`, while values go to `dynamic` and
  // leave a marker in their place. [8, %v, 0] becomes [8, marker, 0] with one operand %v.
  // `getMixedPackedSizes` performs the reverse merge.
  dispatchIndexOpFoldResults(mixedPackedSizes, dynamic, staticSizes);
  build(builder, state, OperationType::get(builder.getContext(), "linalg.generic"), target, dynamic,
        builder.getDenseI64ArrayAttr(staticSizes));
}

SmallVector<OpFoldResult> PackOp::getMixedPackedSizes() {
  // Operands are taken in order, one for each marker, so the result has as many entries as the
  // static list. It relies on the count that `verify` checks.
  return getMixedValues(getStaticPackedSizes(), getPackedSizes(), getContext());
}

void PackOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The target handle is consumed because packing replaces the op it refers to; later steps have
  // to use the result handle. The size handles are only read and stay usable.
  consumesHandle(getTargetMutable(), effects);
  onlyReadsHandle(getPackedSizesMutable(), effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

LogicalResult PackOp::verify() {
  // Every marker needs its operand, so that merging the list never reads past the operands.
  return verifyMixedSizeList(getOperation(), "static_packed_sizes", getStaticPackedSizes(),
                             getPackedSizes());
}

DiagnosedSilenceableFailure PackOp::apply(TransformRewriter& rewriter, TransformResults& results,
                                          TransformState& state) {
  // Checks run from cheap to costly: emptiness, handle shape, size count, then resolution of the
  // sizes. They all come before the call to `linalg::pack`, and the ones made here fail
  // silenceably.
  SmallVector<Operation*> targets = liveOps(state, getTarget());
  if (targets.empty()) {
    // An empty handle is a success, but the result still has to be set, since every result needs a
    // mapping when the transform succeeds.
    results.set(getPackedOp(), {});
    return DSF::success();
  }
  // The cast looks at the first op only; the next check rejects a longer list together with a
  // first op of the wrong kind.
  auto linalgOp = dyn_cast<linalg::LinalgOp>(targets.front());
  if (targets.size() != 1 || !linalgOp)
    return emitSilenceableFailure(getLoc())
           << "requires target to map to exactly 1 LinalgOp (got " << targets.size() << ")";
  SmallVector<OpFoldResult> mixed = getMixedPackedSizes();
  // One size is needed for each loop of the op, not for each operand dimension. A matmul has three
  // loops, so [8, 16] is refused with "2 vs 3".
  if (mixed.size() != linalgOp.getNumLoops())
    return emitSilenceableFailure(getLoc())
           << "requires number of packed sizes match the number of loops (" << mixed.size()
           << " vs " << linalgOp.getNumLoops() << ")";
  SmallVector<OpFoldResult, 6> sizes;
  // Sizes given as handles are turned into constants or payload index values here. `linalg::pack`
  // builds payload IR and must receive `sizes`, not `mixed`, whose values belong to the transform
  // script.
  if (DSF resolved = unpackSingleIndexResultPayloadOperations(
          state, cast<TransformOpInterface>(getOperation()), sizes, mixed);
      !resolved.succeeded())
    return resolved;
  rewriter.setInsertionPoint(linalgOp);
  FailureOr<linalg::PackResult> packed = linalg::pack(rewriter, linalgOp, sizes);
  // From here on the failure is definite, because the packing routine has been let loose on the
  // payload. The message is emitted separately as the returned object carries none.
  if (failed(packed)) {
    (void)emitError("data tiling failed");
    return DSF::definiteFailure();
  }
  results.set(getPackedOp(), {packed->packedLinalgOp.getOperation()});
  return DSF::success();
}

// --- pack_greedily ---------------------------------------------------------------------------

SmallVector<OpFoldResult> PackGreedilyOp::getMixedMatmulPackedSizes() {
  return getMixedValues(getStaticMatmulPackedSizes(), getMatmulPackedSizes(), getContext());
}

void PackGreedilyOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(getTargetMutable(), effects);
  onlyReadsHandle(getMatmulPackedSizesMutable(), effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

LogicalResult PackGreedilyOp::verify() {
  // An empty order also counts as a permutation here, so this check alone doesn't require an order
  // of three dimensions.
  if (!isPermutationVector(getMatmulInnerDimsOrder()))
    return emitOpError() << StringAttr::get(getContext(), "matmul_inner_dims_order")
                         << " is not a valid permutation";
  // Every marker needs its operand, so that merging the list never reads past the operands.
  if (failed(verifyMixedSizeList(getOperation(), "static_matmul_packed_sizes",
                                 getStaticMatmulPackedSizes(), getMatmulPackedSizes())))
    return failure();
  ArrayRef<int64_t> multiples = getMatmulPaddedSizesNextMultipleOf();
  // Without multiples there is nothing that could conflict with the sizes, and the merge below is
  // skipped.
  if (multiples.empty()) return success();
  SmallVector<OpFoldResult> sizes = getMixedMatmulPackedSizes();
  // For each position a nonzero multiple requires a packed size that is the constant 0. Size 0
  // with multiple 16 passes and size 8 with multiple 16 is refused. A size given as a value is
  // refused as well, because it can't be shown to be 0 at this point.
  for (size_t i = 0; i < sizes.size() && i < multiples.size(); ++i)
    if (multiples[i] != 0 && !isConstantIntValue(sizes[i], 0))
      return emitOpError(
          "at most one of the packed_size and the padded_sizes_next_multiple_of "
          "can be nonzero for the matmul strategy");
  return success();
}

DiagnosedSilenceableFailure PackGreedilyOp::apply(TransformRewriter& rewriter,
                                                  TransformResults& results,
                                                  TransformState& state) {
  // The list of targets is collected before the loop, so replacing one of them doesn't disturb the
  // iteration. The sizes are resolved once and shared by all targets; with no target they aren't
  // resolved at all.
  SmallVector<Operation*> targets = liveOps(state, getTarget());
  SmallVector<Operation*> packed;
  SmallVector<OpFoldResult, 6> sizes;
  // Script values never reach the payload: each size becomes a number or a payload value.
  if (!targets.empty())
    if (DSF resolved = unpackSingleIndexResultPayloadOperations(
            state, cast<TransformOpInterface>(getOperation()), sizes, getMixedMatmulPackedSizes());
        !resolved.succeeded())
      return resolved;
  for (Operation* target : targets) {
    auto linalgOp = dyn_cast<linalg::LinalgOp>(target);
    // Ops of another kind are skipped without an error and add nothing to the result, so the
    // result handle can be shorter than the target handle.
    if (!linalgOp) continue;
    // The insertion point goes after the op rather than at it, because a successful packing
    // replaces the op and would leave a point anchored on it dangling.
    rewriter.setInsertionPointAfter(target);
    FailureOr<linalg::PackResult> result = linalg::packMatmulGreedily(
        rewriter, linalgOp, sizes, getMatmulPaddedSizesNextMultipleOf(), getMatmulInnerDimsOrder());
    // Failing to pack is not an error in this greedy form: the untouched op takes its own place in
    // the result. Three structured ops of which one can't be packed still give three entries.
    packed.push_back(succeeded(result) ? result->packedLinalgOp.getOperation() : target);
  }
  results.set(getPackedOp(), packed);
  return DSF::success();
}

// --- pack_transpose --------------------------------------------------------------------------

LogicalResult PackTransposeOp::verify() {
  // An empty permutation passes both of these checks and stands for "leave this side alone". The
  // last check then makes sure that not both are empty. Lengths can't be checked before `apply`,
  // where the pack op is known.
  if (!isPermutationVector(getInnerPerm()))
    return emitOpError() << StringAttr::get(getContext(), "inner_perm")
                         << " is not a valid permutation";
  if (!isPermutationVector(getOuterPerm()))
    return emitOpError() << StringAttr::get(getContext(), "outer_perm")
                         << " is not a valid permutation";
  if (!getInnerPerm().empty() || !getOuterPerm().empty()) return success();
  return emitOpError() << " at least one of " << StringAttr::get(getContext(), "inner_perm")
                       << " or " << StringAttr::get(getContext(), "outer_perm")
                       << " must be specified";
}

DiagnosedSilenceableFailure PackTransposeOp::apply(TransformRewriter& rewriter,
                                                   TransformResults& results,
                                                   TransformState& state) {
  // The target is a pack or an unpack, and the compute op is its only consumer or its producer. In
  // either case the code below ends up with a pack, a structured op and, only if the target was an
  // unpack, that unpack.
  SmallVector<Operation*> targets = liveOps(state, getTarget());
  SmallVector<Operation*> computeOps = liveOps(state, getComputeOp());
  if (targets.empty()) {
    // All three results are set on this path too. The compute handle isn't examined when there is
    // no target.
    results.set(getPackedOp(), {});
    results.set(getPackOp(), {});
    results.set(getUnPackOp(), {});
    return DSF::success();
  }
  if (targets.size() != 1 || computeOps.size() != 1)
    return emitSilenceableFailure(getLoc())
           << "requires target to map to exactly 1 packing op and 1 packed op (got "
           << targets.size() << " and " << computeOps.size() << ")";
  auto packOp = dyn_cast<linalg::PackOp>(targets.front());
  auto unPackOp = dyn_cast<linalg::UnPackOp>(targets.front());
  if (!packOp && !unPackOp)
    return emitSilenceableFailure(getLoc())
           << "requires target to map to a linalg.pack or linalg.unpack";
  auto linalgOp = dyn_cast<linalg::LinalgOp>(computeOps.front());
  if (!linalgOp) return emitSilenceableFailure(getLoc()) << "requires a LinalgOp target";

  if (packOp) {
    Value result = packOp.getResult();
    // The pack must feed this compute op and nothing else: transposing it changes the layout of
    // its result, which any other user would still expect in the old form.
    if (!result.hasOneUse() || result.getUses().begin()->getOwner() != linalgOp.getOperation())
      return emitSilenceableFailure(getLoc()) << "not a single use by the LinalgOp target";
  } else {
    // A block argument isn't an `OpResult`, so an unpack whose source is one is refused here along
    // with an unpack fed by some other op.
    auto source = dyn_cast<OpResult>(unPackOp.getSource());
    if (!source || source.getOwner() != linalgOp.getOperation())
      return emitSilenceableFailure(getLoc()) << "not produced by the LinalgOp target";
    // A destination-passing op ties each result to the init operand of the same number. An unpack
    // of result 1 therefore leads to init operand 1, and the op defining that value must be the
    // matching pack, which has to be transposed alongside.
    Value init = linalgOp.getDpsInitOperand(source.getResultNumber())->get();
    packOp = init.getDefiningOp<linalg::PackOp>();
    if (!packOp || !packOp.getResult().hasOneUse())
      return emitSilenceableFailure(getLoc()) << "could not find matching pack op";
  }

  // Returns a failure to pass on, or nothing if the permutation is usable. An empty one is
  // accepted at once. Otherwise its length has to fit the pack and, if there is one, the unpack.
  // With a source of rank 2 and one inner tile, outer_perm [1, 0] and inner_perm [0] fit, while
  // inner_perm [1, 0] has the wrong length.
  auto badPerm = [&](ArrayRef<int64_t> perm, StringRef name, int64_t packSize,
                     int64_t unpackSize) -> std::optional<DSF> {
    if (perm.empty()) return std::nullopt;
    bool fits = int64_t(perm.size()) == packSize && isPermutationVector(perm) &&
                (!unPackOp || int64_t(perm.size()) == unpackSize);
    if (fits) return std::nullopt;
    DSF failure = emitSilenceableFailure(getLoc()) << "invalid " << name << ": ";
    if (unPackOp)
      failure << unPackOp.getOperation();
    else
      failure << packOp.getOperation();
    return failure;
  };
  // The zeros are mere placeholders when there is no unpack; `badPerm` compares the second size
  // only if `unPackOp` is set.
  int64_t unpackRank =
      unPackOp ? cast<RankedTensorType>(unPackOp.getDest().getType()).getRank() : 0;
  int64_t unpackInner = unPackOp ? int64_t(unPackOp.getInnerDimsPos().size()) : 0;
  // An outer permutation orders the unpacked dimensions, hence the rank of the pack's source and
  // of the unpack's destination. An inner one orders the tiled dimensions, hence the length of
  // `inner_dims_pos`.
  if (auto failure =
          badPerm(getOuterPerm(), "outer_perm",
                  cast<RankedTensorType>(packOp.getSource().getType()).getRank(), unpackRank))
    return std::move(*failure);
  if (auto failure = badPerm(getInnerPerm(), "inner_perm", int64_t(packOp.getInnerDimsPos().size()),
                             unpackInner))
    return std::move(*failure);

  FailureOr<linalg::PackTransposeResult> transposed =
      linalg::packTranspose(rewriter, packOp, linalgOp, unPackOp, getOuterPerm(), getInnerPerm());
  if (failed(transposed)) {
    // The routine refuses only what the checks above let through; its reason is in the report.
    (void)emitError("failed to transpose the pack and its packed op");
    return DSF::definiteFailure();
  }
  // The results come from the returned ops, since the ones held in `packOp`, `linalgOp` and
  // `unPackOp` have been superseded. `unPackOp` is used below just to tell whether the target was
  // an unpack.
  results.set(getPackOp(), {transposed->transposedPackOp.getOperation()});
  results.set(getPackedOp(), {transposed->transposedLinalgOp.getOperation()});
  if (unPackOp)
    results.set(getUnPackOp(), {transposed->transposedUnPackOp.getOperation()});
  else
    results.set(getUnPackOp(), {});
  return DSF::success();
}

// --- lower_pack, lower_unpack ----------------------------------------------------------------

DiagnosedSilenceableFailure LowerPackOp::applyToOne(TransformRewriter& rewriter,
                                                    linalg::PackOp target,
                                                    ApplyToEachResultList& results,
                                                    TransformState&) {
  rewriter.setInsertionPoint(target);
  // A field emptied after creation means the default.
  BoolAttr flag = getLowerPadLikeWithInsertSliceAttr();
  // The shortcut flag is on unless the attribute is present and false.
  FailureOr<linalg::LowerPackResult> lowered =
      linalg::lowerPack(rewriter, target, !flag || flag.getValue());
  if (failed(lowered))
    return emitSilenceableFailure(target->getLoc()) << "cannot lower to pad + expand + transpose";
  // A shortcut leaves some entries null; the driver drops them.
  results.push_back(lowered->padOp.getOperation());
  // The order of the pushes is the order of the op's results, so a null entry must still be pushed
  // to keep the following ones in position.
  results.push_back(lowered->expandShapeOp.getOperation());
  results.push_back(lowered->transposeOp.getOperation());
  return DSF::success();
}

DiagnosedSilenceableFailure LowerUnPackOp::applyToOne(TransformRewriter& rewriter,
                                                      linalg::UnPackOp target,
                                                      ApplyToEachResultList& results,
                                                      TransformState&) {
  rewriter.setInsertionPoint(target);
  // As in the lowering of packs, an absent attribute counts as true.
  BoolAttr flag = getLowerUnpadLikeWithExtractSliceAttr();
  FailureOr<linalg::LowerUnPackOpResult> lowered =
      linalg::lowerUnPack(rewriter, target, !flag || flag.getValue());
  if (failed(lowered)) {
    DSF failure = emitSilenceableFailure(getLoc())
                  << "cannot lower to transpose + collapse + extract";
    failure.attachNote(target->getLoc()) << "target payload op";
    return failure;
  }
  // Five entries are pushed on each success, in result order, whether or not the lowering created
  // every one of these ops.
  results.push_back(lowered->emptyOp.getOperation());
  results.push_back(lowered->transposeOp.getOperation());
  results.push_back(lowered->collapseShapeOp.getOperation());
  results.push_back(lowered->extractSliceOp.getOperation());
  results.push_back(lowered->copyOp.getOperation());
  return DSF::success();
}

}  // namespace tesk::transform
