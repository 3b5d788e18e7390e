#include "tesk/dialects/linalg/StructuredFolds.h"

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/StructuredOps.h"
#include "tesk/dialects/tensor/TensorOps.h"

namespace tesk::linalg {
namespace {

/// The source of `value`'s `tensor.cast` when the cast only turns static sizes dynamic; null
/// otherwise.
Value getLessStaticCastSource(Value value) {
  auto cast = value.getDefiningOp<tensor::CastOp>();
  if (!cast) return Value();
  auto from = dyn_cast<RankedTensorType>(cast.getSource().getType());
  auto to = dyn_cast<RankedTensorType>(cast.getDest().getType());
  if (!from || !to || from.getRank() != to.getRank() ||
      from.getElementType() != to.getElementType() || from == to)
    return Value();
  for (int64_t d = 0; d < from.getRank(); ++d)
    if (!to.isDynamicDim(d) && from.getDimSize(d) != to.getDimSize(d)) return Value();
  return cast.getSource();
}

/// Takes in the casts that only drop static sizes:
///
///   y = tensor.cast x : tensor<4x8xf32> to tensor<?x8xf32>;  r = op ins(y) outs(..)
///     ->  r = op ins(x) outs(..)
///
/// An init taken in gives its result the more static type, cast back for its users. Refuses
/// when the sizes the casts give back disagree with the op's loops.
struct FoldCastIntoStructuredOp : public RewritePattern {
  FoldCastIntoStructuredOp(StringRef opName, TESKContext* context)
      : RewritePattern(opName, 1, context) {}

  LogicalResult matchAndRewrite(Operation* operation, PatternRewriter& rewriter) const override {
    auto op = dyn_cast<LinalgOp>(operation);
    if (!op || !op.hasPureTensorSemantics())
      return rewriter.notifyMatchFailure(operation, "not a structured op on tensors");
    SmallVector<Value> sources;
    SmallVector<ArrayRef<int64_t>> shapes;
    bool found = false;
    for (OpOperand& operand : operation->getOpOperands()) {
      Value source = getLessStaticCastSource(operand.get());
      found |= bool(source);
      sources.push_back(source ? source : operand.get());
      auto shaped = dyn_cast<ShapedType>(sources.back().getType());
      shapes.push_back(shaped ? shaped.getShape() : ArrayRef<int64_t>());
    }
    if (!found) return rewriter.notifyMatchFailure(operation, "no cast that drops static sizes");
    if (failed(checkStructuredShapes(op, op.getIndexingMapsArray(), shapes, /*report=*/false)))
      return rewriter.notifyMatchFailure(operation, "the casts' sizes disagree with the loops");

    SmallVector<std::pair<OpResult, Type>> retyped;
    rewriter.modifyOpInPlace(operation, [&] {
      for (OpOperand& operand : operation->getOpOperands()) {
        Value source = sources[operand.getOperandNumber()];
        if (source == operand.get()) continue;
        operand.set(source);
        if (OpResult result = op.getTiedOpResult(&operand)) {
          retyped.push_back({result, result.getType()});
          result.setType(source.getType());
        }
      }
    });
    rewriter.setInsertionPointAfter(operation);
    for (auto [result, type] : retyped) {
      auto back = tensor::CastOp::create(rewriter, operation->getLoc(), type, result);
      rewriter.replaceAllUsesExcept(result, back.getDest(), back.getOperation());
    }
    return success();
  }
};

/// Whether `input` may stand for the result of an op that only copies it: same type, on
/// tensors.
bool canStandFor(Value input, OpResult result) {
  return isa<RankedTensorType>(input.getType()) && input.getType() == result.getType();
}

}  // namespace

void populateStructuredOpCanonicalizations(RewritePatternSet& patterns, TESKContext* context,
                                           StringRef opName) {
  patterns.add<FoldCastIntoStructuredOp>(opName, context);
}

#define TESK_STRUCTURED_CANONICALIZATIONS(Class)                                               \
  void Class::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) { \
    populateStructuredOpCanonicalizations(patterns, context, getOperationName());              \
  }
TESK_STRUCTURED_CANONICALIZATIONS(GenericOp)
TESK_STRUCTURED_CANONICALIZATIONS(TransposeOp)
TESK_STRUCTURED_CANONICALIZATIONS(BroadcastOp)
TESK_STRUCTURED_CANONICALIZATIONS(ReduceOp)
TESK_STRUCTURED_CANONICALIZATIONS(ElementwiseOp)
TESK_STRUCTURED_CANONICALIZATIONS(ContractOp)
#undef TESK_STRUCTURED_CANONICALIZATIONS

/// An identity permutation on tensors is its input.
LogicalResult TransposeOp::fold(ArrayRef<Attribute>, SmallVectorImpl<OpFoldResult>& results) {
  ArrayRef<int64_t> permutation = getPermutation();
  for (size_t i = 0; i < permutation.size(); ++i)
    if (permutation[i] != int64_t(i)) return failure();
  if (getInputs().size() != 1 || getResultTensors().size() != 1 ||
      !canStandFor(getInputs()[0], getResultTensors()[0]))
    return failure();
  results.push_back(getInputs()[0]);
  return success();
}

/// A broadcast that adds no dimension on tensors is its input.
LogicalResult BroadcastOp::fold(ArrayRef<Attribute>, SmallVectorImpl<OpFoldResult>& results) {
  if (!getDimensions().empty() || getInputs().size() != 1 || getResultTensors().size() != 1 ||
      !canStandFor(getInputs()[0], getResultTensors()[0]))
    return failure();
  results.push_back(getInputs()[0]);
  return success();
}

/// A generic op on tensors whose body only yields inputs, each read as its init is written
/// (the same map, a permutation), gives those inputs.
LogicalResult GenericOp::fold(ArrayRef<Attribute>, SmallVectorImpl<OpFoldResult>& results) {
  LinalgOp op(getOperation());
  Block* body = op.getBlock();
  if (!body || !op.hasPureTensorSemantics() || body->empty() || &body->front() != &body->back())
    return failure();
  Operation* yield = &body->back();
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  unsigned numInputs = op.getNumDpsInputs();
  SmallVector<OpFoldResult> inputs;
  for (OpOperand& init : op.getDpsInitsMutable()) {
    unsigned number = init.getOperandNumber() - numInputs;
    auto argument = dyn_cast<BlockArgument>(yield->getOperand(number));
    if (!argument || argument.getOwner() != body || argument.getArgNumber() >= numInputs)
      return failure();
    AffineMap initMap = maps[init.getOperandNumber()];
    OpResult result = op.getTiedOpResult(&init);
    Value input = getOperation()->getOperand(argument.getArgNumber());
    if (!initMap.isPermutation() || maps[argument.getArgNumber()] != initMap || !result ||
        !canStandFor(input, result))
      return failure();
    inputs.push_back(input);
  }
  // Success without results would mean a change in place.
  if (inputs.empty()) return failure();
  results.append(inputs.begin(), inputs.end());
  return success();
}

}  // namespace tesk::linalg
