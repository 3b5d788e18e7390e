// The types arith ops take: scalars, and vectors or ranked tensors of them element by element.
#pragma once

#include "tesk/ir/Types.h"

namespace tesk::arith {

/// Whether `type` is a scalar of which `isElement` holds, or a vector or ranked tensor of one.
bool isScalarOrContainerOf(Type type, bool (*isElement)(Type));

/// A signless integer or index, or a vector or ranked tensor of them.
bool isSignlessIntegerLike(Type type);
/// A signless integer (not index), or a container of them.
bool isSignlessIntegerOnlyLike(Type type);
/// A float, or a container of them.
bool isFloatLike(Type type);
/// An `i1`, or a container of them.
bool isBoolLike(Type type);
/// An integer, index or float, or a container of them.
bool isArithLike(Type type);

}  // namespace tesk::arith
