// Interfaces of ops that view part of a value: offsets, sizes and strides mixed from constants
// and run-time values, and the source a view looks into.
#pragma once

#include "tesk/dialects/utils/DynamicIndexList.h"
#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/OpDescription.h"

namespace tesk {

/// Which of `sizes` a value of shape `reduced` leaves out, matching the kept sizes in order;
/// none when `reduced` is not `sizes` with some unit sizes left out.
std::optional<SmallVector<bool>> computeDroppedDims(ArrayRef<int64_t> sizes,
                                                    ArrayRef<int64_t> reduced);
/// The dimension a dim op asks for: its constant `index` when it lies within the ranked
/// `source`; none otherwise.
inline std::optional<int64_t> getDimIndex(Attribute index, Type source) {
  auto constant = dyn_cast<IntegerAttr>(index);
  auto shaped = dyn_cast<ShapedType>(source);
  if (!constant || !shaped || !shaped.hasRank() || constant.getInt() < 0 ||
      constant.getInt() >= shaped.getRank())
    return std::nullopt;
  return constant.getInt();
}

/// Of a rank-reducing slice's `sizes`, the one of the `dim`-th dimension it keeps; null when it
/// keeps fewer.
inline OpFoldResult getKeptSize(ArrayRef<bool> dropped, ArrayRef<OpFoldResult> sizes, int64_t dim) {
  int64_t kept = -1;
  for (size_t i = 0; i < dropped.size(); ++i)
    if (!dropped[i] && ++kept == dim) return sizes[i];
  return {};
}

/// The same, for a slice that is known to verify: no dimension dropped when none can be matched.
inline SmallVector<bool> getDroppedDimsOf(ArrayRef<int64_t> sizes, ArrayRef<int64_t> reduced) {
  std::optional<SmallVector<bool>> dropped = computeDroppedDims(sizes, reduced);
  return dropped ? *dropped : SmallVector<bool>(sizes.size(), false);
}

struct OffsetSizeStrideOpInterfaceMethods {
  OperandRange (*getOffsets)(Operation*) = nullptr;
  OperandRange (*getSizes)(Operation*) = nullptr;
  OperandRange (*getStrides)(Operation*) = nullptr;
  ArrayRef<int64_t> (*getStaticOffsets)(Operation*) = nullptr;
  ArrayRef<int64_t> (*getStaticSizes)(Operation*) = nullptr;
  ArrayRef<int64_t> (*getStaticStrides)(Operation*) = nullptr;
};

/// An op that addresses a box of its source or destination: for each dimension an offset, a size
/// and a stride, each static or a run-time index operand.
class OffsetSizeStrideOpInterface
    : public OpInterface<OffsetSizeStrideOpInterface, OffsetSizeStrideOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  template <class Op>
  static const void* getModel() {
    static const OffsetSizeStrideOpInterfaceMethods methods{
        [](Operation* op) { return cast<Op>(op).getOffsets(); },
        [](Operation* op) { return cast<Op>(op).getSizes(); },
        [](Operation* op) { return cast<Op>(op).getStrides(); },
        [](Operation* op) { return cast<Op>(op).getStaticOffsets(); },
        [](Operation* op) { return cast<Op>(op).getStaticSizes(); },
        [](Operation* op) { return cast<Op>(op).getStaticStrides(); }};
    return &methods;
  }

  OperandRange getOffsets() const { return getMethods()->getOffsets(getOperation()); }
  OperandRange getSizes() const { return getMethods()->getSizes(getOperation()); }
  OperandRange getStrides() const { return getMethods()->getStrides(getOperation()); }
  ArrayRef<int64_t> getStaticOffsets() const {
    return getMethods()->getStaticOffsets(getOperation());
  }
  ArrayRef<int64_t> getStaticSizes() const { return getMethods()->getStaticSizes(getOperation()); }
  ArrayRef<int64_t> getStaticStrides() const {
    return getMethods()->getStaticStrides(getOperation());
  }

  SmallVector<OpFoldResult> getMixedOffsets() const;
  SmallVector<OpFoldResult> getMixedSizes() const;
  SmallVector<OpFoldResult> getMixedStrides() const;

  /// Whether every offset is 0, every stride 1, and the sizes are `shape`'s.
  bool coversWhole(ArrayRef<int64_t> shape) const;
  /// Whether `other` addresses the same box, entry by entry.
  bool isSameAs(OffsetSizeStrideOpInterface other) const;
};

/// Checks the lists of an offset-size-stride op: as many entries as `rank` in each, one operand
/// per dynamic entry, and strides that are positive where static. Sizes are non-negative.
LogicalResult verifyOffsetSizeStrideOp(OffsetSizeStrideOpInterface op, int64_t rank);

/// Checks that the static box of `op` lies within `shape` wherever both are static.
LogicalResult verifyInBounds(OffsetSizeStrideOpInterface op, ArrayRef<int64_t> shape);

struct ViewLikeOpInterfaceMethods {
  Value (*getViewSource)(Operation*) = nullptr;
};

/// An op whose result aliases part or all of one operand.
class ViewLikeOpInterface : public OpInterface<ViewLikeOpInterface, ViewLikeOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;
  template <class Op>
  static const void* getModel() {
    static const ViewLikeOpInterfaceMethods methods{
        [](Operation* op) -> Value { return cast<Op>(op).getViewSource(); }};
    return &methods;
  }
  Value getViewSource() const { return getMethods()->getViewSource(getOperation()); }
};

/// Gives the element type of the second argument's first type to each value of the first
/// argument, an operand group or a result. Writes nothing; it stands after the types it reads.
extern const CustomDirective kElementTypeOfDirective;

}  // namespace tesk
