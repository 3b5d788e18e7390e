// Lists of indices mixed from constants and run-time values, as the slice, pad, reshape and
// allocation ops of this folder keep them: a static list in which `ShapedType::kDynamic` marks
// the entries that come from operands, in order.
#pragma once

#include "tesk/ir/OpFoldResult.h"
#include "tesk/ir/ValueRange.h"

namespace tesk::detail {

/// Merges a static list, in which `ShapedType::kDynamic` marks a run-time entry, with the
/// run-time values, taken in order: constants become index attributes.
SmallVector<OpFoldResult> mixIndexList(ArrayRef<int64_t> statics, ValueRange dynamics,
                                       TESKContext* context);

/// Splits a mixed list into its static list and its run-time values. A value stays a run-time
/// entry even when a constant defines it, so that the types a caller gives still match; the
/// canonicalizations make such entries static.
void splitIndexList(ArrayRef<OpFoldResult> mixed, SmallVectorImpl<Value>& dynamics,
                    SmallVectorImpl<int64_t>& statics);

/// The integer an OpFoldResult holds, as an attribute or as a constant's value.
std::optional<int64_t> getConstantIndex(OpFoldResult value);

}  // namespace tesk::detail
