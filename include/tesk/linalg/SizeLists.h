// Mixed size lists of transform ops: a static i64 list whose marker entries stand, in order,
// for the operands of a variadic group, each a handle to payload ops that compute an index or
// a parameter. These routines resolve such a list when the op is applied, and check its shape
// when the op is verified.
#pragma once

#include <limits>

#include "tesk/interpreter/TransformInterfaces.h"
#include "tesk/ir/OpFoldResult.h"

namespace tesk::transform {

/// The static entry that stands for the next operand of the group.
inline constexpr int64_t kDynamicSize = std::numeric_limits<int64_t>::min();

/// A verification error on `op` unless `staticSizes` holds as many markers as `dynamicSizes`
/// has values; `name` is the static list's property.
LogicalResult verifyMixedSizeList(Operation* op, StringRef name, ArrayRef<int64_t> staticSizes,
                                  ValueRange dynamicSizes);

/// Appends the sizes that the single `packed` handle or parameter supplies: the attributes of a
/// parameter, or the one index result of each payload op of a handle.
DiagnosedSilenceableFailure unpackSingleIndexResultPayloadOperations(
    TransformState& state, TransformOpInterface transform, SmallVector<OpFoldResult, 6>& result,
    Value packed);

/// Appends one size per entry of `mixed`: an integer attribute as it is, the one attribute of a
/// parameter, or the one index result of the one payload op of a handle.
DiagnosedSilenceableFailure unpackSingleIndexResultPayloadOperations(
    TransformState& state, TransformOpInterface transform, SmallVector<OpFoldResult, 6>& result,
    ArrayRef<OpFoldResult> mixed);

/// Appends one integer per entry of `mixed`: a constant, the one integer of a parameter, or the
/// constant that the one payload op of a handle yields. Every refusal is silenceable.
DiagnosedSilenceableFailure reifyMixedParamAndHandleResults(TransformState& state,
                                                            TransformOpInterface& transform,
                                                            ArrayRef<OpFoldResult> mixed,
                                                            SmallVectorImpl<long>& reified);

}  // namespace tesk::transform
