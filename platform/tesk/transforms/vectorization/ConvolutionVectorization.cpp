// Vectorizing a structured op over one window: a 1-D convolution, a depthwise convolution or a
// pooling, with any strides and dilations. For each point kw of the window the op is an op
// without the window loop, whose input is a strided slice, and whose maps are projected
// permutations; each is vectorized as such, into the result of the one before:
//
//   o[w] += i[2w + kw] * f[kw], kw < 3
//     ->   for k in 0..2:  o = (o[w] += slice(i, k, stride 2)[w] * slice(f, k)[0]), vectorized
#include "quab/CheckedMath.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/patterns/BuiltOps.h"
#include "tesk/transforms/vectorization/VectorizationSupport.h"

namespace tesk::linalg::detail {
namespace {

/// The window of a convolution: one operand dimension indexed by `stride * w + dilation * kw`.
struct Window {
  unsigned operand = 0;
  unsigned dim = 0;
  unsigned outputLoop = 0;
  unsigned windowLoop = 0;
  int64_t stride = 1;
  int64_t dilation = 1;
};

/// The coefficient of each loop in `expr` when it is a sum of loops times numbers.
std::optional<SmallVector<int64_t>> linearCoefficients(AffineExpr expr, unsigned numLoops) {
  SmallVector<int64_t> zeros(numLoops, 0), coefficients;
  std::optional<int64_t> base = expr.evaluate(zeros);
  if (!base || *base != 0) return std::nullopt;
  for (unsigned l = 0; l < numLoops; ++l) {
    SmallVector<int64_t> unit(numLoops, 0);
    unit[l] = 1;
    std::optional<int64_t> value = expr.evaluate(unit);
    if (!value) return std::nullopt;
    coefficients.push_back(*value);
  }
  // A sum is linear: check it at a point where every loop counts.
  SmallVector<int64_t> point;
  quab::CheckedInt expected = 0;
  for (unsigned l = 0; l < numLoops; ++l) {
    point.push_back(int64_t(l) + 2);
    expected = quab::checkedAdd(expected, quab::checkedMul(coefficients[l], int64_t(l) + 2));
  }
  std::optional<int64_t> value = expr.evaluate(point);
  if (!value || !expected || *value != *expected) return std::nullopt;
  return coefficients;
}

FailureOr<Window> findWindow(RewriterBase& rewriter, LinalgOp op) {
  std::optional<Window> window;
  unsigned numLoops = op.getNumLoops();
  for (OpOperand& operand : op->getOpOperands()) {
    if (op.isScalar(&operand)) continue;
    AffineMap map = op.getMatchingIndexingMap(&operand);
    for (unsigned j = 0; j < map.getResults().size(); ++j) {
      AffineExpr result = map.getResult(j);
      if (result.getDimPosition()) continue;
      std::optional<SmallVector<int64_t>> coefficients = linearCoefficients(result, numLoops);
      SmallVector<unsigned> loops;
      if (coefficients)
        for (unsigned l = 0; l < numLoops; ++l)
          if ((*coefficients)[l] != 0) loops.push_back(l);
      if (window || op.isDpsInit(&operand) || loops.size() != 2 || !coefficients ||
          quab::any_of(*coefficients, [](int64_t c) { return c < 0; }) || op.getNumDpsInits() == 0)
        return rewriter.notifyMatchFailure(op, "expected a convolution over one window dimension");
      // The output names the loop along the image; the window loop it never names.
      AffineMap init = op.getMatchingIndexingMap(op.getDpsInitOperand(0));
      bool firstInInit = init.isFunctionOfDim(loops[0]),
           secondInInit = init.isFunctionOfDim(loops[1]);
      if (firstInInit == secondInInit)
        return rewriter.notifyMatchFailure(op, "expected a convolution over one window dimension");
      Window found;
      found.operand = operand.getOperandNumber();
      found.dim = j;
      found.outputLoop = firstInInit ? loops[0] : loops[1];
      found.windowLoop = firstInInit ? loops[1] : loops[0];
      found.stride = (*coefficients)[found.outputLoop];
      found.dilation = (*coefficients)[found.windowLoop];
      window = found;
    }
  }
  if (!window)
    return rewriter.notifyMatchFailure(op, "expected a convolution over one window dimension");
  SmallVector<IteratorType> iterators = op.getIteratorTypesArray();
  if (iterators[window->windowLoop] != IteratorType::reduction)
    return rewriter.notifyMatchFailure(op, "expected the window loop to be a reduction");
  for (unsigned i = 0; i < op.getNumDpsInits(); ++i)
    if (op.getMatchingIndexingMap(op.getDpsInitOperand(i)).isFunctionOfDim(window->windowLoop))
      return rewriter.notifyMatchFailure(op, "expected the window loop to be a reduction");
  return *window;
}

/// `map` over the loops without `dropped`, with result `replaced` (if any) set to `with`.
AffineMap dropLoop(AffineMap map, unsigned dropped, int64_t replaced, AffineExpr with) {
  TESKContext* context = map.getContext();
  SmallVector<AffineExpr> results;
  for (unsigned j = 0; j < map.getResults().size(); ++j) {
    if (int64_t(j) == replaced) {
      results.push_back(with);
      continue;
    }
    std::optional<unsigned> loop = map.getResult(j).getDimPosition();
    if (!loop) {
      results.push_back(map.getResult(j));
      continue;
    }
    // The window loop indexes one element of its slice.
    if (*loop == dropped)
      results.push_back(getAffineConstantExpr(0, context));
    else
      results.push_back(getAffineDimExpr(*loop > dropped ? *loop - 1 : *loop, context));
  }
  return AffineMap::get(map.getNumDims() - 1, 0, results, context);
}

Value makeSlice(OpBuilder& builder, Location loc, Value source, ArrayRef<OpFoldResult> offsets,
                ArrayRef<OpFoldResult> sizes, ArrayRef<OpFoldResult> strides) {
  if (isa<MemRefType>(source.getType())) {
    builder.getContext()->getOrLoadDialect<memref::MemRefDialect>();
    return builder.create<memref::SubViewOp>(loc, source, offsets, sizes, strides)->getResult(0);
  }
  return builder.create<tensor::ExtractSliceOp>(loc, source, offsets, sizes, strides)->getResult(0);
}

}  // namespace

bool hasOneWindow(LinalgOp op) {
  unsigned windowed = 0;
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  for (OpOperand& operand : op->getOpOperands()) {
    if (op.isScalar(&operand) || operand.getOperandNumber() >= maps.size()) continue;
    for (AffineExpr result : maps[operand.getOperandNumber()].getResults())
      windowed += !result.getDimPosition();
  }
  return windowed == 1;
}

FailureOr<VectorizationResult> vectorizeConvolution(RewriterBase& rewriter, LinalgOp op,
                                                    const VectorizeOptions& options) {
  if (!options.vectorSizes.empty())
    return rewriter.notifyMatchFailure(op, "expected no vector sizes for a convolution");
  if (op.hasDynamicShape())
    return rewriter.notifyMatchFailure(op, "expected a convolution of static shapes");
  if (!op.hasPureTensorSemantics() && !op.hasPureBufferSemantics())
    return rewriter.notifyMatchFailure(op, "expected an op on tensors or on buffers, not both");
  FailureOr<Window> window = findWindow(rewriter, op);
  if (failed(window)) return failure();

  Location loc = op.getLoc();
  TESKContext* context = rewriter.getContext();
  SmallVector<int64_t> ranges = op.getStaticLoopRanges();
  int64_t width = ranges[window->outputLoop], extent = ranges[window->windowLoop];
  unsigned outputLoop = window->outputLoop - (window->outputLoop > window->windowLoop ? 1 : 0);
  SmallVector<IteratorType> iterators = op.getIteratorTypesArray();
  iterators.erase(iterators.begin() + window->windowLoop);
  Block* body = op.getBlock();

  // A depthwise convolution reads a filter per channel and reduces over the window only: with
  // the option, each part computes on the width and the channels folded into one dimension.
  bool flatten = options.flatten1DDepthwiseConv && op.getNumReductionLoops() == 1 &&
                 quab::any_of(op.getDpsInputOperands(), [&](OpOperand* operand) {
                   return operand->getOperandNumber() != window->operand &&
                          op.payloadUsesValueFromOperand(operand);
                 });

  // Refusals after this point come from vectorizing the parts; they take back what was built.
  BuiltOpsScope built(rewriter);
  SmallVector<Value> inits(op.getDpsInits().begin(), op.getDpsInits().end());
  for (int64_t k = 0; k < extent; ++k) {
    SmallVector<Value> inputs;
    SmallVector<AffineMap> maps;
    for (OpOperand* operand : op.getDpsInputOperands()) {
      if (op.isScalar(operand)) {
        inputs.push_back(operand->get());
        maps.push_back(AffineMap::get(op.getNumLoops() - 1, 0, {}, context));
        continue;
      }
      AffineMap map = op.getMatchingIndexingMap(operand);
      SmallVector<OpFoldResult> offsets, sizes, strides;
      ArrayRef<int64_t> shape = op.getShape(operand);
      for (unsigned j = 0; j < shape.size(); ++j) {
        offsets.push_back(rewriter.getIndexAttr(0));
        sizes.push_back(rewriter.getIndexAttr(shape[j]));
        strides.push_back(rewriter.getIndexAttr(1));
        if (operand->getOperandNumber() == window->operand && j == window->dim) {
          offsets.back() = rewriter.getIndexAttr(k * window->dilation);
          sizes.back() = rewriter.getIndexAttr(width);
          strides.back() = rewriter.getIndexAttr(window->stride);
        } else if (map.getResult(j).getDimPosition() == window->windowLoop) {
          offsets.back() = rewriter.getIndexAttr(k);
          sizes.back() = rewriter.getIndexAttr(1);
        }
      }
      inputs.push_back(makeSlice(rewriter, loc, operand->get(), offsets, sizes, strides));
      bool isWindowed = operand->getOperandNumber() == window->operand;
      maps.push_back(dropLoop(map, window->windowLoop, isWindowed ? int64_t(window->dim) : -1,
                              getAffineDimExpr(outputLoop, context)));
    }
    for (unsigned i = 0; i < op.getNumDpsInits(); ++i)
      maps.push_back(dropLoop(op.getMatchingIndexingMap(op.getDpsInitOperand(i)),
                              window->windowLoop, -1, AffineExpr()));
    SmallVector<Type> resultTypes(op->getResultTypes().begin(), op->getResultTypes().end());
    auto part = GenericOp::create(rewriter, loc, resultTypes, inputs, inits, maps, iterators,
                                  [&](OpBuilder& b, Location, ValueRange args) {
                                    IRMapping mapping;
                                    for (unsigned i = 0; i < body->getNumArguments(); ++i)
                                      mapping.map(body->getArgument(i), args[i]);
                                    for (Operation& inner : *body) b.clone(inner, mapping);
                                  });
    FailureOr<VectorizationResult> vectorized =
        vectorizeStructuredOp(rewriter, cast<LinalgOp>(part.getOperation()), options, flatten);
    if (failed(vectorized)) {
      built.eraseBuilt();
      return failure();
    }
    rewriter.replaceOp(part, vectorized->replacements);
    if (op.hasPureTensorSemantics()) inits = vectorized->replacements;
  }
  VectorizationResult result;
  if (op.hasPureTensorSemantics()) result.replacements = inits;
  return result;
}

}  // namespace tesk::linalg::detail
