// Computing tile sizes: multi-size and continuous, as parameters from static shapes or as handles
// to index ops that compute them in the payload.
#include <algorithm>
#include <limits>

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"
#include "tesk/transforms/tiling/ContinuousSizes.h"
#include "tesk/transforms/tiling/MultiSize.h"

namespace tesk::transform {
namespace {

/// The shared text form: `%target {attributes} : (target type) -> result type`, one result type
/// for all results. The dictionary's inherent attributes are checked as soon as it is read.
template <class Op>
ParseResult parseSizesOp(OpAsmParser& parser, OperationState& state, unsigned numResults) {
  OpAsmParser::UnresolvedOperand target;
  if (parser.parseOperand(target)) return failure();
  // Remembered before the dictionary is read, so that a bad attribute is reported there and not at
  // the text that follows.
  SourceLoc attrsLoc = parser.getCurrentLocation();
  if (parser.parseOptionalAttrDict(state.attributes)) return failure();
  auto emitError = [&]() {
    return parser.emitError(attrsLoc) << "'" << Op::getOperationName() << "' op ";
  };
  if (failed(Op::verifyInherentAttrs(state.name, state.attributes, emitError))) return failure();
  if (parser.parseColon()) return failure();
  SourceLoc typeLoc = parser.getCurrentLocation();
  FunctionType type;
  if (parser.parseType(type)) return failure();
  if (type.getInputs().size() != 1 || type.getResults().size() != 1)
    return parser.emitError(typeLoc,
                            "expects a trailing functional type with one argument and one result");
  // The text names a single result type, which is repeated for each result: 3 times for multi-size
  // and twice for continuous.
  for (unsigned i = 0; i < numResults; ++i) state.addTypes(type.getResults()[0]);
  // The operand is resolved last because its type is only known once the trailing function type
  // has been read.
  return parser.resolveOperand(target, type.getInputs()[0], state.operands);
}

// Writes the form that parseSizesOp reads. Only the first result's type is printed, which loses
// nothing because verifySameResultTypes holds the others equal to it.
void printSizesOp(OpAsmPrinter& printer, Operation* op, ArrayRef<StringRef> elided) {
  printer << " ";
  printer.printOperand(op->getOperand(0));
  printer.printOptionalAttrDict(op, elided);
  printer << " : ";
  printer.printFunctionalType(TypeRange{op->getOperand(0).getType()},
                              TypeRange{op->getResult(0).getType()});
}

// Besides the text form, the apply methods and getEffects rely on this rule: they look at one
// result's type to choose between parameters and handles for all of them.
LogicalResult verifySameResultTypes(Operation* op) {
  for (OpResult result : op->getResults())
    if (result.getType() != op->getResult(0).getType())
      return op->emitOpError("expects all results type to be the same");
  return success();
}

/// The integer type parameters of `type` hold: its element type, or i64 for any parameter. Null
/// when it holds no integers.
Type paramIntegerType(Type type) {
  if (auto param = dyn_cast<ParamType>(type)) {
    Type element = param.getType();
    // A parameter type over something other than integers gives null, which the caller has to test
    // before it builds an attribute.
    return element.isIntOrIndex() ? element : Type();
  }
  return IntegerType::get(type.getContext(), 64);
}

/// Whether an integer of `type` holds `value`, which is never negative.
bool holds(Type type, int64_t value) {
  unsigned width = IntegerAttr::getWidth(type);
  if (width >= 64) return true;
  bool isUnsigned = isa<IntegerType>(type) && cast<IntegerType>(type).isUnsigned();
  // One bit is kept for the sign unless the type is explicitly unsigned. With 8 bits, 127 fits a
  // signed or signless type and 128 does not, while an unsigned type takes up to 255.
  return value < (int64_t(1) << (isUnsigned ? width : width - 1));
}

// Shared by both ops for their parameter form, which needs the extents as numbers while the
// transform runs. The note points at the payload op, as the error itself is placed on the
// transform.
DiagnosedSilenceableFailure dynamicShapeFailure(Operation* transform, Operation* target) {
  DiagnosedSilenceableFailure failure = emitSilenceableFailure(transform->getLoc())
                                        << "cannot compute parametric tile sizes for dynamically "
                                           "shaped payload op";
  failure.attachNote(target->getLoc()) << "payload op";
  return failure;
}

}  // namespace

// --- Multi-size tile sizes --------------------------------------------------------------------

ParseResult MultiTileSizesOp::parse(OpAsmParser& parser, OperationState& state) {
  return parseSizesOp<MultiTileSizesOp>(parser, state, 3);
}

void MultiTileSizesOp::print(OpAsmPrinter& printer) {
  SmallVector<StringRef, 1> elided;
  // A divisor equal to the default is left out of the printed dictionary.
  if (getDivisorAttr() == getDivisorDefault(getContext())) elided.push_back("divisor");
  printSizesOp(printer, getOperation(), elided);
}

LogicalResult MultiTileSizesOp::verify() { return verifySameResultTypes(getOperation()); }

void MultiTileSizesOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTarget(), effects);
  producesHandle(getOperation()->getResults(), effects);
  // Parameters are computed from the shape alone and leave the payload as it is, whereas handles
  // need new index ops inserted into it. The low size's type stands for all three results.
  if (isa<TransformParamTypeInterface>(getLowSize().getType()))
    onlyReadsPayload(effects);
  else
    modifiesPayload(effects);
}

// Works in one of two ways, chosen by the result type: parameters are computed here as numbers,
// and handles point to ops that compute the same three quantities when the payload runs. Both push
// low size, high size and split point, in that order.
DiagnosedSilenceableFailure MultiTileSizesOp::applyToOne(TransformRewriter&,
                                                         linalg::LinalgOp target,
                                                         ApplyToEachResultList& results,
                                                         TransformState&) {
  // A dimension past 32 bits names no loop; cut, it would name another one.
  auto dimension = static_cast<unsigned>(
      std::min<uint64_t>(getDimension(), std::numeric_limits<unsigned>::max()));
  auto targetSize = static_cast<int64_t>(getTargetSize());
  auto divisor = static_cast<int64_t>(getDivisor());

  if (isa<TransformParamTypeInterface>(getLowSize().getType())) {
    if (target.hasDynamicShape()) return dynamicShapeFailure(getOperation(), target);
    FailureOr<linalg::StaticMultiSizeSpecification> spec =
        linalg::computeStaticMultiTileSizes(target, dimension, targetSize, divisor);
    if (failed(spec))
      return emitSilenceableFailure(getLoc()) << "failed to compute multi-size tiling sizes";
    // The split point is the stretch covered by the low tiles: size 4 with a trip count of 3 gives
    // 12. The product is formed in unsigned numbers because signed overflow is undefined.
    int64_t splitPoint = static_cast<int64_t>(static_cast<uint64_t>(spec->lowTileSize) *
                                              static_cast<uint64_t>(spec->lowTripCount));
    // Parameters that could not hold a size would bind other numbers than the ones computed.
    Type type = paramIntegerType(getLowSize().getType());
    // All three values are tested before the first is pushed, so a refusal leaves the result list
    // untouched. A null type fails at the first value.
    for (int64_t value : {spec->lowTileSize, spec->highTileSize, splitPoint}) {
      if (type && holds(type, value)) continue;
      DiagnosedSilenceableFailure failure = emitSilenceableFailure(getLoc())
                                            << "the result type " << getLowSize().getType()
                                            << " cannot hold the size " << value;
      failure.attachNote(target->getLoc()) << "payload op";
      return failure;
    }
    results.push_back(IntegerAttr::get(type, spec->lowTileSize));
    results.push_back(IntegerAttr::get(type, spec->highTileSize));
    results.push_back(IntegerAttr::get(type, splitPoint));
    return DiagnosedSilenceableFailure::success();
  }

  OpBuilder builder(target.getContext());
  // The computing ops go in front of the target, so their values are available to it and to
  // whatever later replaces it.
  builder.setInsertionPoint(target);
  FailureOr<linalg::MultiSizeSpecification> spec = linalg::computeMultiTileSizes(
      builder, target, dimension, builder.getIndexAttr(targetSize), builder.getIndexAttr(divisor),
      /*emitAssertions=*/true);
  if (failed(spec))
    return emitSilenceableFailure(getLoc()) << "could not generate tile size computation";
  // The same product as in the parameter form, size times trip count, but expressed as an affine
  // op over two symbols because the numbers may only be known when the payload runs.
  AffineExpr s0 = getAffineSymbolExpr(0, getContext()), s1 = getAffineSymbolExpr(1, getContext());
  Operation* splitPoint = affine::makeComposedAffineApply(builder, target->getLoc(), s0 * s1,
                                                          {spec->lowTileSize, spec->lowTripCount});
  // Handles refer to ops, not values, so each size is represented by the op that defines it.
  results.push_back(spec->lowTileSize.getDefiningOp());
  results.push_back(spec->highTileSize.getDefiningOp());
  results.push_back(splitPoint);
  return DiagnosedSilenceableFailure::success();
}

// --- Continuous tile sizes --------------------------------------------------------------------

ParseResult ContinuousTileSizesOp::parse(OpAsmParser& parser, OperationState& state) {
  return parseSizesOp<ContinuousTileSizesOp>(parser, state, 2);
}

void ContinuousTileSizesOp::print(OpAsmPrinter& printer) {
  printSizesOp(printer, getOperation(), {});
}

LogicalResult ContinuousTileSizesOp::verify() { return verifySameResultTypes(getOperation()); }

void ContinuousTileSizesOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The tile sizes' type decides for both results, since the verifier makes the two types equal.
  if (isa<TransformParamTypeInterface>(getTileSizes().getType()))
    onlyReadsPayload(effects);
  else
    modifiesPayload(effects);
  onlyReadsHandle(getTarget(), effects);
  producesHandle(getOperation()->getResults(), effects);
}

DiagnosedSilenceableFailure ContinuousTileSizesOp::apply(TransformRewriter&,
                                                         TransformResults& results,
                                                         TransformState& state) {
  SmallVector<Operation*> targets = state.getPayloadOps(getTarget());
  // Each result is a list of sizes belonging to one op; with several targets the entries could not
  // be told apart.
  if (targets.size() != 1)
    return emitSilenceableFailure(getLoc())
           << "requires exactly one target (got " << unsigned(targets.size()) << ")";
  auto target = dyn_cast<linalg::LinalgOp>(targets.front());
  if (!target) return emitDefiniteFailure(getLoc(), "expected Linalg Op");
  // The routines take 32-bit numbers: a larger dimension or target would be cut to another one,
  // and the sizes computed for it, as if it had been asked for.
  constexpr uint64_t kWidest = std::numeric_limits<unsigned>::max();
  // The two flags serve different routes. The parameter form passes both numbers as 32-bit values
  // and needs fits, while the handle form passes the target size as an index attribute and only
  // needs the dimension to fit.
  bool dimensionFits = static_cast<uint64_t>(getDimension()) <= kWidest;
  bool fits = dimensionFits && static_cast<uint64_t>(getTargetSize()) <= kWidest;
  // These casts may cut a large number, but the results are only used after the matching flag has
  // been tested.
  auto dimension = static_cast<unsigned>(getDimension());
  auto targetSize = static_cast<unsigned>(getTargetSize());

  if (isa<TransformParamTypeInterface>(getChunkSizes().getType())) {
    if (target.hasDynamicShape()) return dynamicShapeFailure(getOperation(), target);
    if (!fits)
      return emitSilenceableFailure(getLoc()) << "failed to compute multi-size tiling sizes";
    FailureOr<linalg::StaticContinuousTileSizeSpecification> spec =
        linalg::computeStaticContinuousTileSizes(target, dimension, targetSize);
    if (failed(spec))
      return emitSilenceableFailure(getLoc()) << "failed to compute multi-size tiling sizes";
    OpBuilder builder(getContext());
    SmallVector<Attribute> sizes, chunks;
    // Entry i of both lists describes the same step, and the chunk is the stretch its tiles cover.
    // Sizes 8 and 4 with trip counts 3 and 1 give the chunks 24 and 4.
    for (size_t i = 0; i < spec->tileSizes.size(); ++i) {
      sizes.push_back(builder.getI64IntegerAttr(spec->tileSizes[i]));
      chunks.push_back(builder.getI64IntegerAttr(static_cast<int64_t>(
          static_cast<uint64_t>(spec->tileSizes[i]) * static_cast<uint64_t>(spec->tripCounts[i]))));
    }
    // Both lists are set together after the loop, so they have equal length and matching order.
    results.setParams(getTileSizes(), sizes);
    results.setParams(getChunkSizes(), chunks);
    return DiagnosedSilenceableFailure::success();
  }

  // A structured op without a tiling model has no iteration domain to size.
  auto tileable = dyn_cast<TilingInterface>(target.getOperation());
  // The dimension is tested before the computation is built, so this refusal adds no ops to the
  // payload.
  if (!tileable || !dimensionFits)
    return emitSilenceableFailure(getLoc()) << "could not generate tile size computation";
  OpBuilder builder(target.getContext());
  builder.setInsertionPoint(target);
  // The target size is passed in full width here, not through the narrowed variable that the
  // parameter form uses.
  FailureOr<linalg::ContinuousTileSizeSpecification> spec = linalg::computeContinuousTileSizes(
      builder, tileable, dimension, builder.getIndexAttr(static_cast<int64_t>(getTargetSize())),
      /*emitAssertions=*/true);
  if (failed(spec))
    return emitSilenceableFailure(getLoc()) << "could not generate tile size computation";
  AffineExpr s0 = getAffineSymbolExpr(0, getContext()), s1 = getAffineSymbolExpr(1, getContext());
  SmallVector<Operation*> sizeOps, chunkOps;
  // Mirrors the parameter loop, with ops in place of numbers: the op that defines each size, and a
  // new op that multiplies that size by its trip count.
  for (size_t i = 0; i < spec->tileSizes.size(); ++i) {
    sizeOps.push_back(spec->tileSizes[i].getDefiningOp());
    chunkOps.push_back(affine::makeComposedAffineApply(builder, target->getLoc(), s0 * s1,
                                                       {spec->tileSizes[i], spec->tripCounts[i]}));
  }
  // As with the parameters, position i in one handle belongs to position i in the other.
  results.set(getTileSizes(), sizeOps);
  results.set(getChunkSizes(), chunkOps);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
