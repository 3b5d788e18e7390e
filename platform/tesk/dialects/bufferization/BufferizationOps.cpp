/*
 * Checks the ops that link tensors with buffers and reports their memory effects. The verifiers of
 * the copy and cast ops share one comparison of element type, rank and extents, which ignores
 * whether a side is a tensor or a memref. The effects keep passes from merging or reordering ops
 * whose buffers matter. For a copy into a destination, the kind of destination decides everything
 * else: a tensor yields a new tensor result, while a buffer is written in place and yields none.
 */
#include "tesk/dialects/bufferization/BufferizationDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::bufferization {
namespace {

/// Whether two shaped types have the same element type and agree on every static extent.
bool sameShapeAndElements(ShapedType a, ShapedType b) {
  // The ranks must agree before the loop, which uses the rank of one type to index both.
  if (a.getElementType() != b.getElementType() || a.getRank() != b.getRank()) return false;
  // Extents are compared as stored, so a dynamic extent matches only another dynamic one: ?x4
  // equals ?x4 but not 8x4.
  for (int64_t i = 0; i < a.getRank(); ++i)
    if (a.getDimSize(i) != b.getDimSize(i)) return false;
  return true;
}

}  // namespace

//===--- bufferization.alloc_tensor -----------------------------------------------------===//

void AllocTensorOp::build(OpBuilder& builder, OperationState& state, RankedTensorType type,
                          ValueRange dynamicSizes) {
  // The null value and null attribute leave the optional copy and the last attribute unset.
  build(builder, state, type, dynamicSizes, Value(), Attribute());
}

LogicalResult AllocTensorOp::verify() {
  auto type = cast<RankedTensorType>(getResult().getType());
  // A copied tensor brings its own extents, so size operands would be redundant, and its type must
  // equal the result type exactly.
  if (getCopy()) {
    if (!getDynamicSizes().empty())
      return emitOpError("dynamic sizes not needed when copying a tensor");
    if (getCopy().getType() != Type(type))
      return emitOpError("expected the copied tensor to be of the result type");
    return success();
  }
  // One size operand is needed for each dynamic extent: tensor<?x4xf32> takes one, tensor<?x?xf32>
  // two and tensor<8x4xf32> none.
  if (type.getNumDynamicDims() != int64_t(getDynamicSizes().size()))
    return emitOpError("expected ") << type.getNumDynamicDims() << " dynamic sizes for "
                                    << Type(type) << ", got " << int64_t(getDynamicSizes().size());
  return success();
}

void AllocTensorOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // Two allocations are never the same buffer, so they must not be merged.
  effects.emplace_back(MemoryEffect::Allocate, getResult());
}

// Gives one entry per dimension, in order: for tensor<?x4xf32> with the size operand %n, that is
// %n and then the constant 4.
SmallVector<OpFoldResult> AllocTensorOp::getMixedSizes() {
  return ::tesk::getMixedValues(cast<RankedTensorType>(getResult().getType()).getShape(),
                                getDynamicSizes(), getContext());
}

//===--- bufferization.materialize_in_destination ---------------------------------------===//

void MaterializeInDestinationOp::build(OpBuilder& builder, OperationState& state, Value source,
                                       Value dest) {
  // The result list also serves as the test for a buffer: it stays empty unless the destination is
  // a tensor, and only then is writable set.
  SmallVector<Type> results;
  if (isa<TensorType>(dest.getType())) results.push_back(dest.getType());
  // A buffer destination is written in place, which it must say.
  build(builder, state, TypeRange(results), source, dest, /*restrict=*/false,
        /*writable=*/results.empty());
}

LogicalResult MaterializeInDestinationOp::verify() {
  auto source = cast<ShapedType>(getSource().getType());
  auto dest = cast<ShapedType>(getDest().getType());
  if (!sameShapeAndElements(source, dest))
    return emitOpError(
               "expected the source and the destination to have the same shape and "
               "element type, got ")
           << Type(source) << " and " << Type(dest);
  // The four checks below enforce what build sets up: a tensor destination has one result of its
  // type and no writable flag, a buffer destination has the flag and no result.
  bool tensorDest = isa<TensorType>(dest);
  if (tensorDest && (getResult().size() != 1 || getResult()[0].getType() != Type(dest)))
    return emitOpError("expected one result of the destination's type");
  if (!tensorDest && !getResult().empty())
    return emitOpError("expected no result for a buffer destination");
  if (!tensorDest && !getWritable())
    return emitOpError("expected 'writable' for a buffer destination");
  if (tensorDest && getWritable())
    return emitOpError("'writable' is only for a buffer destination");
  return success();
}

void MaterializeInDestinationOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // A tensor is an immutable value, so only a memref destination counts as written.
  if (isa<BaseMemRefType>(getDest().getType()))
    effects.emplace_back(MemoryEffect::Write, getDest());
}

//===--- bufferization.to_tensor ----------------------------------------------------------===//

LogicalResult ToTensorOp::verify() {
  if (!sameShapeAndElements(cast<ShapedType>(getBuffer().getType()),
                            cast<ShapedType>(getResult().getType())))
    return emitOpError(
        "expected the buffer and the tensor to have the same shape and element "
        "type");
  return success();
}

void ToTensorOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The read ties this op to the buffer's contents, so it must not be moved across a write to that
  // buffer.
  effects.emplace_back(MemoryEffect::Read, getBuffer());
}

//===--- bufferization.to_buffer ----------------------------------------------------------===//

LogicalResult ToBufferOp::verify() {
  if (!sameShapeAndElements(cast<ShapedType>(getTensor().getType()),
                            cast<ShapedType>(getBuffer().getType())))
    return emitOpError(
        "expected the tensor and the buffer to have the same shape and element "
        "type");
  return success();
}

void ToBufferOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The buffer is reported as a new allocation, as for alloc_tensor, so two casts of one tensor
  // are not merged into a shared buffer.
  effects.emplace_back(MemoryEffect::Allocate, getBuffer());
}

}  // namespace tesk::bufferization
