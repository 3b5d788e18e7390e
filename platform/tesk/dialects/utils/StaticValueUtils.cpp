/*
 * Converts between three forms of the same numbers: mixed lists of attributes and values, static
 * lists with markers beside their dynamic values, and plain values. The reading side rests on
 * `getConstantIntValue`, which the comparisons and the split into static and dynamic entries use,
 * so a value defined by a constant counts as that constant throughout them. `getMixedValues`
 * merges the two lists that `dispatchIndexOpFoldResults` fills.
 */
#include "tesk/dialects/utils/StaticValueUtils.h"

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Folding.h"

namespace tesk {

std::optional<int64_t> getConstantIntValue(OpFoldResult ofr) {
  Attribute attr = ofr.getAttribute();
  if (Value value = ofr.getValue()) matchConstant(value, &attr);
  if (auto integer = dyn_cast<IntegerAttr>(attr)) return integer.getInt();
  return std::nullopt;
}

// Stops at the first entry that is not constant. An empty list gives an empty list, not nothing.
std::optional<SmallVector<int64_t>> getConstantIntValues(ArrayRef<OpFoldResult> ofrs) {
  SmallVector<int64_t> values;
  for (OpFoldResult ofr : ofrs) {
    std::optional<int64_t> value = getConstantIntValue(ofr);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

bool isConstantIntValue(OpFoldResult ofr, int64_t value) {
  std::optional<int64_t> constant = getConstantIntValue(ofr);
  return constant && *constant == value;
}

bool isEqualConstantIntOrValue(OpFoldResult lhs, OpFoldResult rhs) {
  std::optional<int64_t> left = getConstantIntValue(lhs), right = getConstantIntValue(rhs);
  // One constant side is enough to decide: 4 against a run-time value is false, even if that value
  // turns out to be 4.
  if (left || right) return left && right && *left == *right;
  return lhs.getValue() && lhs.getValue() == rhs.getValue();
}

OpFoldResult getAsOpFoldResult(Value value) {
  Attribute attr;
  if (matchConstant(value, &attr)) return attr;
  return value;
}

SmallVector<OpFoldResult> getAsOpFoldResult(ValueRange values) {
  return quab::map_to_vector(values, [](Value value) { return getAsOpFoldResult(value); });
}

SmallVector<OpFoldResult> getAsOpFoldResult(ArrayAttr attrs) {
  return quab::map_to_vector(attrs, [](Attribute attr) { return OpFoldResult(attr); });
}

OpFoldResult getAsIndexOpFoldResult(TESKContext* context, int64_t value) {
  return IntegerAttr::get(IndexType::get(context), value);
}

SmallVector<OpFoldResult> getAsIndexOpFoldResult(TESKContext* context, ArrayRef<int64_t> values) {
  return quab::map_to_vector(values,
                             [&](int64_t value) { return getAsIndexOpFoldResult(context, value); });
}

// `next` moves only on a marker: [4, marker, 8] with [%a] gives [4, %a, 8]. Values left over after
// the last marker are ignored.
SmallVector<OpFoldResult> getMixedValues(ArrayRef<int64_t> staticValues, ValueRange dynamicValues,
                                         TESKContext* context) {
  SmallVector<OpFoldResult> mixed;
  size_t next = 0;
  for (int64_t entry : staticValues) {
    if (!ShapedType::isDynamic(entry))
      mixed.push_back(getAsIndexOpFoldResult(context, entry));
    else if (next < dynamicValues.size())
      mixed.push_back(dynamicValues[next++]);
    else
      mixed.push_back(OpFoldResult());
  }
  return mixed;
}

SmallVector<OpFoldResult> getMixedValues(ArrayRef<int64_t> staticValues, ValueRange dynamicValues,
                                         OpBuilder& builder) {
  return getMixedValues(staticValues, dynamicValues, builder.getContext());
}

void dispatchIndexOpFoldResult(OpFoldResult ofr, SmallVectorImpl<Value>& dynamicValues,
                               SmallVectorImpl<int64_t>& staticValues) {
  // A constant value is as good as its attribute.
  std::optional<int64_t> constant = getConstantIntValue(ofr);
  // A constant value equal to the marker can not go into the static list, where it would read as
  // dynamic, so it stays an operand.
  if (constant && !ShapedType::isDynamic(*constant)) {
    staticValues.push_back(*constant);
    return;
  }
  dynamicValues.push_back(ofr.getValue());
  staticValues.push_back(ShapedType::kDynamic);
}

void dispatchIndexOpFoldResults(ArrayRef<OpFoldResult> ofrs, SmallVectorImpl<Value>& dynamicValues,
                                SmallVectorImpl<int64_t>& staticValues) {
  for (OpFoldResult ofr : ofrs) dispatchIndexOpFoldResult(ofr, dynamicValues, staticValues);
}

Value getValueOrCreateConstantIndexOp(OpBuilder& builder, Location loc, OpFoldResult ofr) {
  // Without a value, `ofr` must hold an integer attribute, since it is cast and not tested; the
  // null entries `getMixedValues` can produce must not get here.
  if (Value value = ofr.getValue()) return value;
  builder.getContext()->getOrLoadDialect<arith::ArithDialect>();
  return arith::ConstantOp::createIndex(builder, loc,
                                        cast<IntegerAttr>(ofr.getAttribute()).getInt());
}

// Creates one constant op per attribute entry, also for entries with the same number.
SmallVector<Value> getValueOrCreateConstantIndexOp(OpBuilder& builder, Location loc,
                                                   ArrayRef<OpFoldResult> ofrs) {
  return quab::map_to_vector(
      ofrs, [&](OpFoldResult ofr) { return getValueOrCreateConstantIndexOp(builder, loc, ofr); });
}

}  // namespace tesk
