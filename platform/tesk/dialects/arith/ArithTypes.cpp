/*
 * Sorts types into the families that arith ops accept. Each family test hands a predicate on one
 * element to a shared helper, which unwraps a vector or ranked tensor first.
 */
#include "tesk/dialects/arith/ArithTypes.h"

namespace tesk::arith {

bool isScalarOrContainerOf(Type type, bool (*isElement)(Type)) {
  // Other shaped types, such as memrefs, are not unwrapped: the predicate sees the container
  // itself.
  if (isa<VectorType, RankedTensorType>(type))
    return isElement(cast<ShapedType>(type).getElementType());
  return isElement(type);
}

bool isSignlessIntegerLike(Type type) {
  // The lambda captures nothing, which lets it convert to the plain function pointer.
  return isScalarOrContainerOf(type, [](Type t) { return t.isIndex() || t.isSignlessInteger(); });
}

bool isSignlessIntegerOnlyLike(Type type) {
  return isScalarOrContainerOf(type, [](Type t) { return t.isSignlessInteger(); });
}

bool isFloatLike(Type type) {
  return isScalarOrContainerOf(type, [](Type t) { return t.isFloat(); });
}

bool isBoolLike(Type type) {
  return isScalarOrContainerOf(type, [](Type t) { return t.isSignlessInteger(1); });
}

bool isArithLike(Type type) {
  return isScalarOrContainerOf(type, [](Type t) { return t.isIntOrIndexOrFloat(); });
}

}  // namespace tesk::arith
