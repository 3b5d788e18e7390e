// Sizes, offsets and strides that are known now or only at run time: reading their constants,
// and moving between mixed lists and static lists with dynamic operands.
//
// A static list marks a dynamic entry with `ShapedType::kDynamic`; the entries so marked are the
// dynamic values, in order.
#pragma once

#include "tesk/ir/Builders.h"
#include "tesk/ir/Permutation.h"

namespace tesk {

/// The number `ofr` holds: an integer attribute, or a value defined by an integer constant.
std::optional<int64_t> getConstantIntValue(OpFoldResult ofr);
/// The same for each entry; nothing when one of them is not constant.
std::optional<SmallVector<int64_t>> getConstantIntValues(ArrayRef<OpFoldResult> ofrs);
/// Whether `ofr` is the constant `value`.
bool isConstantIntValue(OpFoldResult ofr, int64_t value);
/// Whether both are the same value, or constants of one number.
bool isEqualConstantIntOrValue(OpFoldResult lhs, OpFoldResult rhs);

/// The attribute of the constant that defines `value`, or `value` itself.
OpFoldResult getAsOpFoldResult(Value value);
SmallVector<OpFoldResult> getAsOpFoldResult(ValueRange values);
/// The elements of an array of attributes, as they are.
SmallVector<OpFoldResult> getAsOpFoldResult(ArrayAttr attrs);
/// `value` as an index attribute.
OpFoldResult getAsIndexOpFoldResult(TESKContext* context, int64_t value);
SmallVector<OpFoldResult> getAsIndexOpFoldResult(TESKContext* context, ArrayRef<int64_t> values);

/// Merges a static list and its dynamic values: a static entry becomes an index attribute, a
/// marked one the next value. A marked entry past the last value becomes null rather than read
/// past the list.
SmallVector<OpFoldResult> getMixedValues(ArrayRef<int64_t> staticValues, ValueRange dynamicValues,
                                         TESKContext* context);
SmallVector<OpFoldResult> getMixedValues(ArrayRef<int64_t> staticValues, ValueRange dynamicValues,
                                         OpBuilder& builder);

/// Splits a mixed list: each constant goes to `staticValues`, each other value to
/// `dynamicValues` with the marker in its static place.
void dispatchIndexOpFoldResults(ArrayRef<OpFoldResult> ofrs, SmallVectorImpl<Value>& dynamicValues,
                                SmallVectorImpl<int64_t>& staticValues);
void dispatchIndexOpFoldResult(OpFoldResult ofr, SmallVectorImpl<Value>& dynamicValues,
                               SmallVectorImpl<int64_t>& staticValues);

/// The value of `ofr`: itself, or a new `arith.constant` of index type for an attribute.
Value getValueOrCreateConstantIndexOp(OpBuilder& builder, Location loc, OpFoldResult ofr);
SmallVector<Value> getValueOrCreateConstantIndexOp(OpBuilder& builder, Location loc,
                                                   ArrayRef<OpFoldResult> ofrs);

}  // namespace tesk
