// Padding structured ops to static shapes: transform.structured.pad, and the resolution of the
// padding values that the padding ops share.
#include "tesk/dialects/ub/PoisonAttr.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/SizeLists.h"
#include "tesk/text/Parser.h"

namespace tesk::transform {
namespace {

using DSF = DiagnosedSilenceableFailure;

/// `text` parsed as an attribute of `type`: as written when it names its type, else with it.
Attribute parseTypedAttribute(StringRef text, Type type, TESKContext* context) {
  // Text that does not parse is reported by the caller, in its own words.
  ScopedDiagnosticHandler quiet(context, [](Diagnostic&) {});
  // The text is first tried as written. If that gives another type, " : " and the wanted type are
  // appended and the result is parsed again: for f32, a bare "0.0" that doesn't come out as f32 is
  // retried as "0.0 : f32".
  auto typed = dyn_cast<TypedAttr>(parseAttribute(text, context));
  if (typed && typed.getType() == type) return typed;
  std::string withType(text);
  quab::raw_string_ostream os(withType);
  os << " : " << type;
  typed = dyn_cast<TypedAttr>(parseAttribute(withType, context));
  // The type is compared again after the second attempt, so a caller that gets a non-null
  // attribute can rely on its type being exactly `type`.
  return typed && typed.getType() == type ? typed : Attribute();
}

SmallVector<int64_t> integersOf(ArrayAttr array) {
  SmallVector<int64_t> values;
  // Elements must be integer attributes, as the cast doesn't tolerate another kind.
  for (Attribute element : array) values.push_back(cast<IntegerAttr>(element).getInt());
  return values;
}

}  // namespace

DiagnosedSilenceableFailure resolvePaddingValues(Operation* transformOp, ArrayAttr paddingValues,
                                                 Operation* payload,
                                                 SmallVector<Attribute>& resolved) {
  // Entry i belongs to operand i, and the shorter list sets the count. With three operands and two
  // entries, `resolved` gains two values; entries beyond the last operand are not even checked.
  // Values are appended, so callers pass an empty vector.
  unsigned count = std::min<unsigned>(paddingValues.size(), payload->getNumOperands());
  for (unsigned i = 0; i < count; ++i) {
    Attribute entry = paddingValues[i];
    // Poison is accepted before any type check, because it goes with every element type.
    if (isa<ub::PoisonAttrInterface>(entry)) {
      resolved.push_back(entry);
      continue;
    }
    auto typed = dyn_cast<TypedAttr>(entry);
    // Strings are let through even if they aren't typed attributes, since they are parsed below.
    // Failures in this function are definite: the fault lies in the transform op's attributes.
    if (!typed && !isa<StringAttr>(entry)) {
      (void)transformOp->emitOpError("expects padding values to be typed attributes or poison");
      return DSF::definiteFailure();
    }
    // The comparison uses the element type, so a `tensor<4x?xf32>` operand asks for an f32 value.
    // A scalar operand is its own element type.
    Type element = getElementTypeOrSelf(payload->getOperand(i).getType());
    // Strings have to be handled before the type comparison below, which looks at an attribute's
    // own type and not at what its text parses to.
    if (auto text = dyn_cast<StringAttr>(entry)) {
      Attribute parsed = parseTypedAttribute(text.getValue(), element, transformOp->getContext());
      if (!parsed) {
        InFlightDiagnostic diag = transformOp->emitOpError("expects a padding that parses to ")
                                  << element << ", got " << entry;
        diag.attachNote(payload->getLoc()) << "when applied to this op";
        return DSF::definiteFailure();
      }
      resolved.push_back(parsed);
      continue;
    }
    // No conversion is attempted: an i32 zero isn't accepted for an i64 operand.
    if (typed.getType() != element) {
      InFlightDiagnostic diag = transformOp->emitOpError("expects a padding value of type ")
                                << element << ", got " << entry;
      diag.attachNote(payload->getLoc()) << "when applied to this op";
      return DSF::definiteFailure();
    }
    resolved.push_back(entry);
  }
  return DSF::success();
}

// Takes a mark in the listener's list of refusals. Callers take it right before a rewrite and hand
// it to `attachRefusals` if the rewrite fails. Without a tracking listener the mark is 0, and
// nothing is attached later either.
size_t countRefusals(TransformRewriter& rewriter) {
  TrackingListener* listener = rewriter.getTrackingListener();
  return listener ? listener->getRefusals().size() : 0;
}

void attachRefusals(DiagnosedSilenceableFailure& failure, TransformRewriter& rewriter,
                    size_t since) {
  TrackingListener* listener = rewriter.getTrackingListener();
  if (!listener) return;
  std::vector<Diagnostic>& refusals = listener->getRefusals();
  // Only refusals recorded after the mark are added, as the list may still hold those from earlier
  // work. With a mark of 2 and five refusals, entries 2, 3 and 4 become notes.
  for (size_t i = since; i < refusals.size(); ++i)
    failure.attachNote(refusals[i].getLocation()) << refusals[i].str();
}

// --- pad -------------------------------------------------------------------------------------

void PadOp::build(OpBuilder& builder, OperationState& state, Value target,
                  ArrayRef<int64_t> paddingDimensions, ArrayRef<int64_t> padToMultipleOf,
                  ArrayRef<int64_t> nofoldFlags, ArrayRef<Attribute> transposePaddings,
                  StringRef copyBackOp, bool usePrescribedTensorShapes) {
  // This overload takes constant multiples, so there are no dynamic operands. An empty list
  // becomes a null attribute, which `apply` treats as a multiple of 1 for each padding dimension.
  Type any = AnyOpType::get(builder.getContext());
  build(
      builder, state, any, any, any, target, ValueRange(), ArrayAttr(),
      builder.getI64ArrayAttr(paddingDimensions),
      padToMultipleOf.empty() ? DenseI64ArrayAttr() : builder.getDenseI64ArrayAttr(padToMultipleOf),
      builder.getI64ArrayAttr(nofoldFlags), builder.getArrayAttr(transposePaddings),
      StringAttr::get(builder.getContext(), copyBackOp),
      usePrescribedTensorShapes ? UnitAttr::get(builder.getContext()) : UnitAttr());
}

void PadOp::build(OpBuilder& builder, OperationState& state, Value target,
                  ArrayRef<int64_t> paddingDimensions, ArrayRef<OpFoldResult> mixedPadToMultipleOf,
                  ArrayRef<int64_t> nofoldFlags, ArrayRef<Attribute> transposePaddings,
                  StringRef copyBackOp, bool usePrescribedTensorShapes) {
  SmallVector<Value> dynamic;
  SmallVector<int64_t> staticMultiples;
  // Multiples given as values become operands and leave markers in the static list;
  // `getMixedPadToMultipleOf` merges the two again.
  dispatchIndexOpFoldResults(mixedPadToMultipleOf, dynamic, staticMultiples);
  Type any = AnyOpType::get(builder.getContext());
  build(builder, state, any, any, any, target, dynamic, ArrayAttr(),
        builder.getI64ArrayAttr(paddingDimensions), builder.getDenseI64ArrayAttr(staticMultiples),
        builder.getI64ArrayAttr(nofoldFlags), builder.getArrayAttr(transposePaddings),
        StringAttr::get(builder.getContext(), copyBackOp),
        usePrescribedTensorShapes ? UnitAttr::get(builder.getContext()) : UnitAttr());
}

SmallVector<OpFoldResult> PadOp::getMixedPadToMultipleOf() {
  // Needs one operand for each marker, which `verify` checks before it calls this method.
  return getMixedValues(getStaticPadToMultipleOf(), getPadToMultipleOf(), getContext());
}

void PadOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // Padding replaces the target, so its handle is spent, while handles that supply multiples are
  // only read.
  consumesHandle(getTargetMutable(), effects);
  onlyReadsHandle(getPadToMultipleOfMutable(), effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

LogicalResult PadOp::verify() {
  for (Attribute flag : getNofoldFlags())
    if (uint64_t(cast<IntegerAttr>(flag).getInt()) > 1)
      return emitOpError("expects nofold_flags to contain booleans (0/1), found ")
             << getNofoldFlags();
  // Zero is accepted, since dimensions are counted from 0.
  for (Attribute dim : getPaddingDimensions())
    if (cast<IntegerAttr>(dim).getInt() < 0)
      return emitOpError("expects padding_dimensions to contain positive integers, found ")
             << getPaddingDimensions();
  // Every marker needs its operand, so that merging the list never reads past the operands.
  if (failed(verifyMixedSizeList(getOperation(), "static_pad_to_multiple_of",
                                 getStaticPadToMultipleOf(), getPadToMultipleOf())))
    return failure();
  // The multiples are optional, but if given they pair up with the padding dimensions: dimensions
  // [0, 2] need either no multiples or exactly two.
  if (!getMixedPadToMultipleOf().empty() &&
      getMixedPadToMultipleOf().size() != getPaddingDimensions().size())
    return emitOpError("expects as many multiples as padding_dimensions");
  for (Attribute entry : getTransposePaddings()) {
    SmallVector<int64_t> permutation = integersOf(cast<ArrayAttr>(entry));
    if (!isPermutationVector(permutation))
      return emitOpError("expects transpose_paddings to be a permutation, found ") << entry;
  }
  StringRef copyBack = getCopyBackOp();
  // `apply` maps everything but "linalg.copy" and "none" to materialization, so an unknown name
  // has to be stopped here. A new choice must be added in both places.
  if (copyBack != "bufferization.materialize_in_destination" && copyBack != "linalg.copy" &&
      copyBack != "none")
    return emitOpError("invalid copy_back_op");
  return success();
}

DiagnosedSilenceableFailure PadOp::apply(TransformRewriter& rewriter, TransformResults& results,
                                         TransformState& state) {
  auto transformOp = cast<TransformOpInterface>(getOperation());
  SmallVector<Operation*> padded, pads, copies;
  // Liveness is asked for at each iteration rather than once up front, because handling one target
  // changes the payload while later ones are still pending.
  PayloadTargets targets(state, getTarget());
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!targets.isLive(i)) continue;
    Operation* target = targets.ops()[i];
    auto linalgOp = dyn_cast<linalg::LinalgOp>(target);
    if (!linalgOp) {
      DSF failure = emitSilenceableFailure(getLoc()) << "expected LinalgOp target";
      failure.attachNote(target->getLoc()) << "target op";
      return failure;
    }
    // The options are built anew for every target. The padding values depend on the element types
    // of its operands, and the prescribed sizes refer to its operand values.
    linalg::LinalgPaddingOptions options;
    for (Attribute flag : getNofoldFlags())
      options.nofoldFlags.push_back(cast<IntegerAttr>(flag).getInt() != 0);
    if (DSF resolved =
            resolvePaddingValues(getOperation(), getPaddingValues(), target, options.paddingValues);
        !resolved.succeeded())
      return resolved;
    options.paddingDimensions = integersOf(getPaddingDimensions());
    SmallVector<long> multiples;
    // Multiples that come from handles or parameters are reduced to plain integers here, because
    // the padding options hold numbers and not payload values.
    if (DSF reified = reifyMixedParamAndHandleResults(state, transformOp, getMixedPadToMultipleOf(),
                                                      multiples);
        !reified.succeeded())
      return reified;
    // A multiple of 1 asks for no rounding up. The default gets one entry per padding dimension to
    // keep both lists the same length.
    if (multiples.empty()) multiples.assign(options.paddingDimensions.size(), 1);
    options.padToMultipleOf = SmallVector<int64_t>(multiples.begin(), multiples.end());
    StringRef copyBack = getCopyBackOp();
    options.copyBackOp =
        copyBack == "linalg.copy" ? linalg::LinalgPaddingOptions::CopyBackOp::LinalgCopy
        : copyBack == "none"
            ? linalg::LinalgPaddingOptions::CopyBackOp::None
            : linalg::LinalgPaddingOptions::CopyBackOp::BufferizationMaterializeInDestination;

    // Records whether the payload may have been altered before the padding is tried, since that
    // decides which kind of failure can be returned.
    bool changed = false;
    if (getUsePrescribedTensorShapes() && linalgOp.hasPureTensorSemantics()) {
      OpBuilder::InsertionGuard guard(rewriter);
      // The size computations go in front of the target, where its operands are available and from
      // where the padded op can use the sizes. The guard puts the previous insertion point back at
      // the end of this block.
      rewriter.setInsertionPoint(target);
      for (OpOperand& operand : target->getOpOperands()) {
        ArrayRef<int64_t> shape = linalgOp.getShape(&operand);
        for (unsigned dim = 0; dim < shape.size(); ++dim) {
          // Only dynamic dimensions need a prescribed size. For a `tensor<4x?xf32>` in operand 1
          // just the key {1, 1} is filled in.
          if (!ShapedType::isDynamic(shape[dim])) continue;
          options.sizeToPadTo[{operand.getOperandNumber(), dim}] =
              tensor::getMixedSize(rewriter, operand.get().getLoc(), operand.get(), dim);
          // Asking for the size can create an op in the payload, so the flag is set even if the
          // padding itself is refused later.
          changed = true;
        }
      }
    }

    linalg::LinalgOp paddedOp;
    SmallVector<Value> replacements;
    SmallVector<tensor::PadOp> newPads;
    size_t refusalsBefore = countRefusals(rewriter);
    if (failed(linalg::rewriteAsPaddedOp(rewriter, linalgOp, options, paddedOp, replacements,
                                         newPads))) {
      // A silenceable failure promises an unchanged payload, which no longer holds once size
      // computations may have been added. In that case the failure is definite; otherwise it can
      // be suppressed, and the reasons collected by the listener are attached.
      if (changed) {
        InFlightDiagnostic diag = tesk::emitError(getLoc()) << "failed to pad op";
        diag.attachNote(target->getLoc()) << "target op";
        return DSF::definiteFailure();
      }
      DSF failure = emitSilenceableFailure(getLoc()) << "failed to pad op";
      failure.attachNote(target->getLoc()) << "target op";
      attachRefusals(failure, rewriter, refusalsBefore);
      return failure;
    }
    // The padding routine only hands back the replacement values; swapping out the original op is
    // left to this method. `target` must not be used after this.
    rewriter.replaceOp(target, replacements);
    padded.push_back(paddedOp.getOperation());
    for (tensor::PadOp pad : newPads) pads.push_back(pad.getOperation());
    // With copy-back enabled the replacements are taken to be the copies' results. One op can
    // define several of them, so each is listed only once. With "none" the handle stays empty.
    if (options.copyBackOp != linalg::LinalgPaddingOptions::CopyBackOp::None)
      for (Value value : replacements)
        if (Operation* copy = value.getDefiningOp();
            copy && std::ranges::find(copies, copy) == copies.end())
          copies.push_back(copy);
  }
  results.set(getPadded(), padded);
  results.set(getPad(), pads);
  results.set(getCopy(), copies);
  return DSF::success();
}

}  // namespace tesk::transform

namespace tesk::transform {

// --- pad_tiling_interface --------------------------------------------------------------------

void PadTilingInterfaceOp::build(OpBuilder& builder, OperationState& state, Value target,
                                 ArrayRef<int64_t> paddingSizes, bool padToMultipleOf) {
  // The constant sizes need no operands, and the flag is stored as a unit attribute: present for
  // true, null for false.
  Type any = AnyOpType::get(builder.getContext());
  build(builder, state, any, any, target, ValueRange(), ArrayAttr(),
        paddingSizes.empty() ? DenseI64ArrayAttr() : builder.getDenseI64ArrayAttr(paddingSizes),
        padToMultipleOf ? UnitAttr::get(builder.getContext()) : UnitAttr());
}

void PadTilingInterfaceOp::build(OpBuilder& builder, OperationState& state, Value target,
                                 ArrayRef<OpFoldResult> mixedPaddingSizes, bool padToMultipleOf) {
  SmallVector<Value> dynamic;
  SmallVector<int64_t> staticSizes;
  // Separates constants from values; `getMixedPaddingSizes` puts them together again in the
  // original order.
  dispatchIndexOpFoldResults(mixedPaddingSizes, dynamic, staticSizes);
  Type any = AnyOpType::get(builder.getContext());
  build(builder, state, any, any, target, dynamic, ArrayAttr(),
        builder.getDenseI64ArrayAttr(staticSizes),
        padToMultipleOf ? UnitAttr::get(builder.getContext()) : UnitAttr());
}

SmallVector<OpFoldResult> PadTilingInterfaceOp::getMixedPaddingSizes() {
  // The number of operands has to match the number of markers, as checked in `verify`.
  return getMixedValues(getStaticPaddingSizes(), getPaddingSizes(), getContext());
}

void PadTilingInterfaceOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The target is replaced by its padded form, which makes its handle unusable, whereas the size
  // handles survive.
  consumesHandle(getTargetMutable(), effects);
  onlyReadsHandle(getPaddingSizesMutable(), effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

LogicalResult PadTilingInterfaceOp::verify() {
  // Every marker needs its operand, so that merging the list never reads past the operands.
  return verifyMixedSizeList(getOperation(), "static_padding_sizes", getStaticPaddingSizes(),
                             getPaddingSizes());
}

DiagnosedSilenceableFailure PadTilingInterfaceOp::apply(TransformRewriter& rewriter,
                                                        TransformResults& results,
                                                        TransformState& state) {
  PayloadTargets targets(state, getTarget());
  SmallVector<Operation*> padded, pads;
  SmallVector<OpFoldResult, 6> sizes;
  // The sizes don't depend on the target, so they are resolved once for the whole loop. With no
  // targets the step is left out, and handles that map to nothing can't cause a failure.
  if (targets.size() != 0)
    if (DSF resolved = unpackSingleIndexResultPayloadOperations(
            state, cast<TransformOpInterface>(getOperation()), sizes, getMixedPaddingSizes());
        !resolved.succeeded())
      return resolved;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!targets.isLive(i)) continue;
    Operation* target = targets.ops()[i];
    // Two checks are made in turn: the op has to be tileable, and it has to be a structured op.
    // Each has its own message, so the order decides which one an unrelated op gets.
    auto tileable = dyn_cast<TilingInterface>(target);
    if (!tileable) {
      DSF failure = emitSilenceableFailure(getLoc()) << "expected TilingInterface target";
      failure.attachNote(target->getLoc()) << "target op";
      return failure;
    }
    // Every op of this build that has indexing maps is a structured op.
    if (!isa<linalg::LinalgOp>(target)) {
      DSF failure = emitSilenceableFailure(getLoc())
                    << "only IndexingMapOpInterface ops supported atm";
      failure.attachNote(target->getLoc()) << "target op";
      return failure;
    }
    linalg::PadTilingInterfaceOptions options;
    // Unlike the sizes, the padding values are resolved per target, since they must fit the
    // element types of its operands.
    if (DSF resolved =
            resolvePaddingValues(getOperation(), getPaddingValues(), target, options.paddingValues);
        !resolved.succeeded())
      return resolved;
    options.paddingSizes.assign(sizes.begin(), sizes.end());
    options.padToMultipleOf = getPadToMultipleOf();

    // The guard lives for one iteration, so each target leaves the insertion point as it found it,
    // on the failing paths as well.
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPointAfter(target);
    // The mark is taken per target, so that a failure reports the refusals of this attempt and not
    // those of targets padded before it.
    size_t refusalsBefore = countRefusals(rewriter);
    FailureOr<linalg::PadTilingInterfaceResult> result =
        linalg::rewriteAsPaddedOp(rewriter, tileable, options);
    if (failed(result)) {
      DSF failure = emitSilenceableFailure(getLoc()) << "failed to pad op";
      failure.attachNote(target->getLoc()) << "target op";
      attachRefusals(failure, rewriter, refusalsBefore);
      return failure;
    }
    padded.push_back(result->paddedOp.getOperation());
    for (tensor::PadOp pad : result->padOps) pads.push_back(pad.getOperation());
    // The results are recorded from `result`, not from `target`, which this call removes.
    // Replacing comes last in the iteration, after the last use of the original op.
    rewriter.replaceOp(target, result->replacements);
  }
  // The handles are set only after all targets went through; an early return leaves them unset and
  // reports the failure instead.
  results.set(getPadded(), padded);
  results.set(getPad(), pads);
  return DSF::success();
}

}  // namespace tesk::transform
