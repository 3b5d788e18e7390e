// What the packing ops' declarations need: the handle types that name one kind of payload op.
#pragma once

#include "tesk/interpreter/TransformTypes.h"

namespace tesk::transform {

/// Whether `type` is `!transform.op<"name">`.
inline bool isOperationHandleOf(Type type, StringRef name) {
  auto handle = dyn_cast<OperationType>(type);
  return handle && handle.getOperationName() == name;
}

}  // namespace tesk::transform
