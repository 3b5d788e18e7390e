/*
 * Reads, compares and checks the offset, size and stride lists of ops that view part of a value.
 * Each list is a static array in which `ShapedType::kDynamic` marks a place filled by the next
 * operand of a matching run-time list, so markers and operands must agree in number and order.
 * verifyOffsetSizeStrideOp checks the list lengths and operand counts; coversWhole and
 * verifyInBounds then index the static arrays by dimension and rely on those lengths.
 * computeDroppedDims matches a rank-reduced shape back to the full sizes, and the directive at the
 * end fills in element types while an op is parsed.
 */
#include "tesk/dialects/interfaces/ViewLikeInterfaces.h"

#include "tesk/dialects/interfaces/IndexLists.h"
#include "tesk/text/Format.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk {

// Appends without clearing either list. The entries [4, %n, 8] give statics [4, kDynamic, 8] and
// dynamics [%n], so the k-th marker belongs to the k-th value.
void detail::splitIndexList(ArrayRef<OpFoldResult> mixed, SmallVectorImpl<Value>& dynamics,
                            SmallVectorImpl<int64_t>& statics) {
  for (OpFoldResult entry : mixed) {
    if (auto attr = dyn_cast<IntegerAttr>(entry.getAttribute())) {
      statics.push_back(attr.getInt());
      continue;
    }
    statics.push_back(ShapedType::kDynamic);
    dynamics.push_back(entry.getValue());
  }
}

// Pairs each size greedily with the next unmatched entry of `reduced`. Sizes [1, 4, 1] against [4,
// 1] drop the first dimension; against [1, 4] they drop the last.
std::optional<SmallVector<bool>> computeDroppedDims(ArrayRef<int64_t> sizes,
                                                    ArrayRef<int64_t> reduced) {
  SmallVector<bool> dropped(sizes.size(), false);
  size_t next = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (next < reduced.size() && reduced[next] == sizes[i]) {
      ++next;
      continue;
    }
    if (sizes[i] != 1) return std::nullopt;
    dropped[i] = true;
  }
  // Entries left over match no size, as with sizes [4] and reduced [4, 1].
  if (next != reduced.size()) return std::nullopt;
  return dropped;
}

namespace {

/// Checks one list: its length, its operand count, and the range of its static entries.
LogicalResult verifyList(Operation* op, StringRef name, ArrayRef<int64_t> statics,
                         OperandRange dynamics, int64_t rank, int64_t minimum) {
  if (int64_t(statics.size()) != rank)
    return op->emitOpError("expected ")
           << rank << " " << name << " values, got " << int64_t(statics.size());
  int64_t numDynamic = std::count(statics.begin(), statics.end(), ShapedType::kDynamic);
  if (numDynamic != int64_t(dynamics.size()))
    return op->emitOpError("expected ")
           << numDynamic << " dynamic " << name << " values, got " << int64_t(dynamics.size());
  // The marker is excluded before the comparison, so run-time values are not range-checked here.
  for (int64_t value : statics)
    if (!ShapedType::isDynamic(value) && value < minimum)
      return op->emitOpError("expected ")
             << name << " to be " << (minimum > 0 ? "positive" : "non-negative") << ", got "
             << value;
  return success();
}

}  // namespace

SmallVector<OpFoldResult> OffsetSizeStrideOpInterface::getMixedOffsets() const {
  return getMixedValues(getStaticOffsets(), getOffsets(), getContext());
}
SmallVector<OpFoldResult> OffsetSizeStrideOpInterface::getMixedSizes() const {
  return getMixedValues(getStaticSizes(), getSizes(), getContext());
}
SmallVector<OpFoldResult> OffsetSizeStrideOpInterface::getMixedStrides() const {
  return getMixedValues(getStaticStrides(), getStrides(), getContext());
}

// Only the number of sizes is compared with `shape`, so the other two lists must be equally long.
// A dynamic extent gives false even where the size is dynamic too, since two equal markers do not
// prove equal run-time numbers.
bool OffsetSizeStrideOpInterface::coversWhole(ArrayRef<int64_t> shape) const {
  ArrayRef<int64_t> offsets = getStaticOffsets(), sizes = getStaticSizes(),
                    strides = getStaticStrides();
  if (sizes.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i)
    if (offsets[i] != 0 || strides[i] != 1 || ShapedType::isDynamic(shape[i]) ||
        sizes[i] != shape[i])
      return false;
  return true;
}

// The mixed lists are compared because in the static ones two different operands would both read
// as kDynamic.
bool OffsetSizeStrideOpInterface::isSameAs(OffsetSizeStrideOpInterface other) const {
  return getMixedOffsets() == other.getMixedOffsets() && getMixedSizes() == other.getMixedSizes() &&
         getMixedStrides() == other.getMixedStrides();
}

LogicalResult verifyOffsetSizeStrideOp(OffsetSizeStrideOpInterface op, int64_t rank) {
  Operation* operation = op.getOperation();
  if (failed(verifyList(operation, "offset", op.getStaticOffsets(), op.getOffsets(), rank, 0)) ||
      failed(verifyList(operation, "size", op.getStaticSizes(), op.getSizes(), rank, 0)) ||
      failed(verifyList(operation, "stride", op.getStaticStrides(), op.getStrides(), rank, 1)))
    return failure();
  return success();
}

LogicalResult verifyInBounds(OffsetSizeStrideOpInterface op, ArrayRef<int64_t> shape) {
  ArrayRef<int64_t> offsets = op.getStaticOffsets(), sizes = op.getStaticSizes(),
                    strides = op.getStaticStrides();
  for (size_t i = 0; i < shape.size(); ++i) {
    // An empty slice touches no element, so its offset does not matter.
    if (ShapedType::isDynamic(shape[i]) || ShapedType::isDynamic(sizes[i]) || sizes[i] == 0)
      continue;
    int64_t offset = offsets[i];
    // At least one element is read from here on, the one at `offset`, so a bad offset is an error
    // even when the stride is dynamic.
    if (!ShapedType::isDynamic(offset) && offset >= shape[i])
      return op->emitOpError("offset ") << offset << " of dimension " << int64_t(i)
                                        << " is out of bounds for size " << shape[i];
    if (ShapedType::isDynamic(offset) || ShapedType::isDynamic(strides[i])) continue;
    // The last element read is offset + (size - 1) * stride; computed in 128 bits so that
    // large static numbers cannot wrap.
    __int128 last = __int128(offset) + __int128(sizes[i] - 1) * strides[i];
    // Offset 2, size 3 and stride 4 end at 2 + 2 * 4 = 10, which fits an extent of 11 but not of
    // 10.
    if (last >= shape[i])
      return op->emitOpError("slice of dimension ")
             << int64_t(i) << " runs out of bounds: offset " << offset << ", size " << sizes[i]
             << ", stride " << strides[i] << " for size " << shape[i];
  }
  return success();
}

namespace {

ParseResult parseElementTypeOf(OpAsmParser& parser, FormatState& state,
                               ArrayRef<FormatElement> args) {
  const FormatElement& source = args[1];
  SmallVectorImpl<Type>& sourceTypes =
      source.isResult ? state.getResultTypes(source.index) : state.getOperandTypes(source.index);
  if (sourceTypes.empty() || !isa<ShapedType>(sourceTypes.front()))
    return parser.emitError(parser.getCurrentLocation(), "expected a shaped type");
  Type element = cast<ShapedType>(sourceTypes.front()).getElementType();
  const FormatElement& target = args[0];
  if (target.isResult) {
    SmallVectorImpl<Type>& types = state.getResultTypes(target.index);
    types.assign(1, element);
  } else {
    // The operands must have been parsed by now, since their number decides how many copies are
    // made; an empty group gets none.
    size_t count = state.getOperands(target.index).size();
    state.getOperandTypes(target.index).assign(count, element);
  }
  return success();
}

}  // namespace

// The empty print callback leaves the type out of the text, and parsing derives it again from the
// source.
const CustomDirective kElementTypeOfDirective{
    .name = "ElementTypeOf",
    .parse = parseElementTypeOf,
    .print = [](OpAsmPrinter&, Operation*, ArrayRef<FormatElement>) {}};

}  // namespace tesk
