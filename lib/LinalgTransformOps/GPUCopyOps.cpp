// Distribution of copies over GPU threads.
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Properties.h"
#include "tesk/linalg/GPUHeuristics.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/TilingOps.h"
#include "tesk/linalg/TransformTraits.h"

namespace tesk::transform {

// --- transform.structured.gpu.map_copy_to_threads -------------------------------------------

// `%t total_num_threads = N desired_bit_alignment = M {attrs} : (T) -> (R0, R1)`. The numbers
// are plain i64 integers, so that the colon after the second one starts the types.
ParseResult MapCopyToThreadsOp::parse(OpAsmParser& parser, OperationState& state) {
  // The numbers and types go into locals first. They reach the state only after everything has
  // parsed, apart from the dictionary, which is read straight into the state's attributes.
  OpAsmParser::UnresolvedOperand target;
  int64_t numThreads, alignment;
  if (parser.parseOperand(target) || parser.parseKeyword("total_num_threads") ||
      parser.parseEqual() || parser.parseInteger(numThreads) ||
      parser.parseKeyword("desired_bit_alignment") || parser.parseEqual() ||
      parser.parseInteger(alignment))
    return failure();
  SourceLoc dictLoc = parser.getCurrentLocation();
  if (parser.parseOptionalAttrDict(state.attributes)) return failure();
  auto emitError = [&] {
    return parser.emitError(dictLoc) << "'" << getOperationName() << "' op ";
  };
  // Checks the attributes written in the dictionary, with errors placed at its start. The two
  // numbers are not in the state yet, as they have their own syntax and are added below.
  if (failed(properties::verifyInherentAttrs(*state.name.getDescription(), state.attributes,
                                             emitError)))
    return failure();
  SmallVector<Type> inputs, results;
  SourceLoc typesLoc = parser.getCurrentLocation();
  // The operand can only be resolved now that its type is known, and the input list must match the
  // single target.
  if (parser.parseColon() || parser.parseFunctionalType(inputs, results) ||
      parser.resolveOperands({target}, inputs, typesLoc, state.operands))
    return failure();
  state.attributes.set("total_num_threads", parser.getBuilder().getI64IntegerAttr(numThreads));
  state.attributes.set("desired_bit_alignment", parser.getBuilder().getI64IntegerAttr(alignment));
  state.addTypes(results);
  return success();
}

// Writes the syntax that parse reads. The two numbers are left out of the dictionary because they
// have already been printed as keywords.
void MapCopyToThreadsOp::print(OpAsmPrinter& printer) {
  printer << " ";
  printer.printOperand(getTarget());
  printer << " total_num_threads = " << static_cast<int64_t>(getTotalNumThreads())
          << " desired_bit_alignment = " << static_cast<int64_t>(getDesiredBitAlignment());
  printer.printOptionalAttrDict(getOperation(), {"total_num_threads", "desired_bit_alignment"});
  printer << " : (" << getTarget().getType() << ") -> (" << getForallOp().getType() << ", "
          << getTiledOp().getType() << ")";
}

// Distributes one copy or pad over threads by tiling it to a forall. All checks come before the
// tiling, so a refused target is left unchanged, and each refusal is silenceable with a note at
// the target.
DiagnosedSilenceableFailure MapCopyToThreadsOp::applyToOne(TransformRewriter& rewriter,
                                                           Operation* target,
                                                           ApplyToEachResultList& results,
                                                           TransformState& state) {
  auto refuse = [&](StringRef message) {
    DiagnosedSilenceableFailure failure = emitSilenceableFailure(getLoc()) << message;
    failure.attachNote(target->getLoc()) << "target op";
    return failure;
  };
  if (!isa<linalg::CopyOp, tensor::PadOp>(target))
    return refuse("only linalg.copy and tensor.pad target ops are supported");
  // A copy on buffers has no result to read the shape from.
  if (target->getNumResults() == 0) return refuse("only copies with a tensor result are supported");
  // The shape is read from the first result, so the test for having one must come first. Static
  // sizes are needed because the mapping is computed here as plain numbers.
  auto type = dyn_cast<ShapedType>(target->getResult(0).getType());
  if (!type || !type.hasRank() || !type.hasStaticShape() || type.getRank() > 3)
    return refuse("only statically sized ops of rank <= 3 are supported");
  // The heuristic needs something to spread and a width to measure transfers in.
  ArrayRef<int64_t> sizes = type.getShape();
  if (sizes.empty()) return refuse("a copy of rank 0 has nothing to distribute");
  for (int64_t size : sizes)
    if (size == 0) return refuse("a copy with a zero-sized dimension has nothing to distribute");
  // Index and other element types that are neither integer nor float have no width to ask for, so
  // the type test must stand before the width query.
  Type elementType = type.getElementType();
  if (!elementType.isIntOrFloat() || elementType.getIntOrFloatBitWidth() == 0)
    return refuse("only integer and float elements with a bit width are supported");

  auto width = static_cast<int64_t>(elementType.getIntOrFloatBitWidth());
  auto alignment = static_cast<int64_t>(getDesiredBitAlignment());
  // The alignment has to be a whole number of elements. With 32-bit elements, 128 is kept because
  // it divides evenly, while 48 leaves 16 over and 8 is smaller than one element, so both become
  // 32.
  if (alignment % width != 0) alignment = width;
  auto threads = static_cast<int32_t>(static_cast<uint32_t>(getTotalNumThreads()));
  gpu::CopyMappingInfo mapping(getContext(), threads, alignment, sizes,
                               /*keepFullVectorSize=*/false, width);
  // The heuristic reports through its status that it found no mapping. Its thread counts must not
  // be used in that case, so this test stays ahead of the tiling.
  if (mapping.mappingStatus == gpu::CopyMappingStatus::Invalid)
    return refuse(
        "too few threads to map copy op to threads on the most minor dimension, given alignment "
        "and vector size constraints, try smaller tile size of mapping to more threads");

  OpBuilder builder(getContext());
  // All counts are static, hence the empty list of dynamic values. They are only wrapped into the
  // mixed form that the tiling function takes.
  SmallVector<OpFoldResult> numThreads = getMixedValues(mapping.numThreads, {}, builder);
  ArrayAttr mappingAttr = builder.getArrayAttr(mapping.threadMapping);
  scf::SCFTilingResult tiling;
  // Thread counts drive this tiling, so the tile sizes are left empty. The mapping attribute ties
  // the dimensions of the forall to GPU threads.
  DiagnosedSilenceableFailure outcome =
      tileToForallOpImpl(rewriter, state, cast<TransformOpInterface>(getOperation()), target,
                         numThreads, /*tileSizes=*/{}, mappingAttr, tiling);
  if (!outcome.succeeded()) return outcome;
  // The order matters: results are matched by position, with the forall first and the tiled op
  // second, as in the printed types.
  results.push_back(tiling.loops.front().getOperation());
  for (Operation* tiled : tiling.tiledOps) results.push_back(tiled);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
