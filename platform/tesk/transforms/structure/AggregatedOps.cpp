/*
 * Breaks softmax into four elementwise or reducing loops: maximum, shifted exponential, sum and
 * division. One helper builds each loop as a generic op and returns the value the next loop reads,
 * which is a new tensor or the buffer just written, so the same sequence serves both forms. The
 * decomposition is attached to the registered softmax name as an interface, and callers reach it
 * from there.
 */
#include "tesk/transforms/structure/AggregatedOps.h"

#include <limits>

#include "tesk/dialects/arith/ArithOps.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/NamedOps.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/tensor/TensorOps.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/OperationState.h"

namespace tesk::linalg {
namespace {

// Creates the scalar op that `fn` stands for at the type of the first operand, which is also the
// result type.
Value createScalar(OpBuilder& builder, Location loc, ScalarFn fn, ArrayRef<Value> operands) {
  Type type = operands.front().getType();
  StringRef name = getScalarOpName(fn, type);
  // The op is built from its name, so its dialect has to be loaded first. The part before the dot
  // names it: `arith` for `arith.addf`.
  builder.getContext()->getOrLoadDialect(name.substr(0, name.find('.')));
  OperationState state(loc, name);
  state.addOperands(operands);
  state.addTypes(type);
  return builder.create(state)->getResult(0);
}

/// A generic op over the loops of `x` (rank `rank`, dimension `dim` reduced when `reduce`):
/// each of `inputs` is read whole when its rank is `rank` and without `dim` otherwise, and so is
/// `init`; the body applies `body` to the elements. Gives the op's result on tensors and the
/// init itself on buffers.
Value buildLoop(OpBuilder& builder, Location loc, unsigned rank, unsigned dim, bool reduce,
                ValueRange inputs, Value init,
                function_ref<Value(OpBuilder&, Location, ValueRange)> body) {
  TESKContext* context = builder.getContext();
  AffineMap identity = AffineMap::getIdentity(rank, context);
  SmallVector<AffineExpr> kept;
  for (unsigned d = 0; d < rank; ++d)
    if (d != dim) kept.push_back(getAffineDimExpr(d, context));
  // With rank 3 and dim 1, `identity` is (d0, d1, d2) -> (d0, d1, d2) and `reduced` is (d0, d1,
  // d2) -> (d0, d2). With rank 1 the reduced map has no results and its operand has rank 0.
  AffineMap reduced = AffineMap::get(rank, 0, kept, context);
  auto mapOf = [&](Value value) {
    // The rank alone picks the map, so a value of lower rank must have exactly the dimensions left
    // after `dim` is taken out.
    return unsigned(cast<ShapedType>(value.getType()).getRank()) == rank ? identity : reduced;
  };
  SmallVector<AffineMap> maps;
  for (Value input : inputs) maps.push_back(mapOf(input));
  maps.push_back(mapOf(init));
  SmallVector<IteratorType> kinds(rank, IteratorType::parallel);
  if (reduce) kinds[dim] = IteratorType::reduction;
  SmallVector<Type> resultTypes;
  // On buffers the op has no results; the list stays empty and `init`, written by the loop, is
  // returned instead.
  if (isa<RankedTensorType>(init.getType())) resultTypes.push_back(init.getType());
  auto generic =
      builder.create<GenericOp>(loc, resultTypes, inputs, ValueRange(init), maps, kinds,
                                [&](OpBuilder& nested, Location nestedLoc, ValueRange args) {
                                  // `args` holds one element per input, in order, followed by the
                                  // element of `init`.
                                  Value value = body(nested, nestedLoc, args);
                                  nested.create<YieldOp>(nestedLoc, ValueRange(value));
                                });
  return resultTypes.empty() ? init : generic->getResult(0);
}

}  // namespace

FailureOr<SmallVector<Value>> decomposeSoftmax(Operation* op, OpBuilder& builder) {
  auto softmax = cast<SoftmaxOp>(op);
  Value input = softmax.getInput(), output = softmax.getOutput();
  auto type = dyn_cast<ShapedType>(input.getType());
  bool onTensors = isa<RankedTensorType>(input.getType());
  bool onBuffers = isa<MemRefType>(input.getType());
  // Refusal comes before any op is built, so a failure leaves the IR unchanged.
  if (!type || !(onTensors || onBuffers) || isa<RankedTensorType>(output.getType()) != onTensors ||
      isa<MemRefType>(output.getType()) != onBuffers)
    return failure();
  unsigned rank = type.getRank();
  unsigned dim = softmax.getDimension();
  Location loc = op->getLoc();
  Type element = type.getElementType();
  if (onBuffers) builder.getContext()->getOrLoadDialect<memref::MemRefDialect>();

  // The maximum and the sum have the input's shape without `dim`: a tensor, or on buffers a
  // temporary that is freed once the result is written.
  SmallVector<OpFoldResult> sizes;
  // For an input of 4x?x8 and dim 1 this collects 4 and 8.
  for (unsigned d = 0; d < rank; ++d)
    if (d != dim) sizes.push_back(makeDimSize(builder, loc, input, d));
  SmallVector<Value> temporaries;
  // Gives an init holding `value` everywhere, ready to be reduced into. On tensors that is the
  // result of the fill, on buffers the allocation itself, which is also remembered for freeing.
  auto filled = [&](double value) {
    Value init;
    if (onTensors) {
      init = builder.create<tensor::EmptyOp>(loc, sizes, element).getResult();
    } else {
      SmallVector<int64_t> shape;
      SmallVector<Value> dynamic;
      dispatchIndexOpFoldResults(sizes, dynamic, shape);
      init = memref::AllocOp::create(builder, loc, MemRefType::get(shape, element), dynamic,
                                     IntegerAttr())
                 ->getResult(0);
      temporaries.push_back(init);
    }
    Value constant = arith::ConstantOp::createFloat(builder, loc, element, value);
    auto fill = builder.create<FillOp>(loc, ValueRange(constant), ValueRange(init));
    return onTensors ? fill->getResult(0) : init;
  };

  // Negative infinity is the neutral start for a maximum, as 0.0 is for the sum below.
  Value max = buildLoop(builder, loc, rank, dim, true, input,
                        filled(-std::numeric_limits<double>::infinity()),
                        [](OpBuilder& b, Location l, ValueRange args) {
                          return createScalar(b, l, ScalarFn::Max, {args[0], args[1]});
                        });
  // After the shift the largest exponent is 0, so no exponential exceeds 1. For x = (1000, 1001):
  // m = 1001, e = (0.368, 1), s = 1.368 and r = (0.269, 0.731), while exp(1000) would overflow
  // even in double precision.
  Value exp = buildLoop(builder, loc, rank, dim, false, {input, max}, output,
                        [](OpBuilder& b, Location l, ValueRange args) {
                          Value shifted = createScalar(b, l, ScalarFn::Sub, {args[0], args[1]});
                          return createScalar(b, l, ScalarFn::Exp, {shifted});
                        });
  Value sum = buildLoop(builder, loc, rank, dim, true, exp, filled(0.0),
                        [](OpBuilder& b, Location l, ValueRange args) {
                          return createScalar(b, l, ScalarFn::Add, {args[0], args[1]});
                        });
  // On buffers `exp` is `output` itself, so each element is read and then overwritten by its
  // quotient. That works because the sum is complete by now and both sides use the same map.
  Value result = buildLoop(builder, loc, rank, dim, false, {exp, sum}, output,
                           [](OpBuilder& b, Location l, ValueRange args) {
                             return createScalar(b, l, ScalarFn::Div, {args[0], args[1]});
                           });
  // The last loop reads the sum, so the buffers can be freed only after it. On tensors the list is
  // empty.
  for (Value temporary : temporaries) memref::DeallocOp::create(builder, loc, temporary);
  if (onBuffers) return SmallVector<Value>{};
  return SmallVector<Value>{result};
}

void attachAggregatedOpModels(TESKContext* context) {
  // The interface is attached by address, so the table is static and outlives this call.
  static const AggregatedOpInterfaceMethods softmax{&decomposeSoftmax};
  if (auto name = RegisteredOperationName::lookup(SoftmaxOp::getOperationName(), context))
    name->attachInterface(TypeID::get<AggregatedOpInterface>(), &softmax);
}

}  // namespace tesk::linalg
