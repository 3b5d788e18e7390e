// How dialects whose folds give numbers turn them into ops: as `arith.constant`s.
#pragma once

#include "tesk/ir/Builders.h"

namespace tesk::arith {

/// An `arith.constant` of `value` when it is a number or dense elements of `type`; null
/// otherwise. Loads the arith dialect when it is not yet.
Operation* makeConstant(OpBuilder& builder, Attribute value, Type type, Location loc);

}  // namespace tesk::arith
