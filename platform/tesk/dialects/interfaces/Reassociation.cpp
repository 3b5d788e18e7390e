/*
 * Converts reassociations between nested array attributes and index lists, and checks them against
 * the two shapes of a reshape. The check walks the groups once with a running counter that proves
 * order and coverage, while it gathers each group's product and whether any of its sizes is
 * dynamic.
 */
#include "tesk/dialects/interfaces/Reassociation.h"

#include "tesk/ir/Types.h"

namespace tesk {

// A null attribute gives no groups; otherwise each element must itself be an array of integers.
SmallVector<ReassociationIndices> getReassociationIndices(ArrayAttr attr) {
  SmallVector<ReassociationIndices> groups;
  if (!attr) return groups;
  for (Attribute group : attr) groups.push_back(cast<ArrayAttr>(group).getIntegers());
  return groups;
}

ArrayAttr getReassociationAttr(TESKContext* context, ArrayRef<ReassociationIndices> groups) {
  SmallVector<Attribute> outer;
  Type i64 = IntegerType::get(context, 64);
  for (const ReassociationIndices& group : groups) {
    SmallVector<Attribute> inner;
    for (int64_t dim : group) inner.push_back(IntegerAttr::get(i64, dim));
    outer.push_back(ArrayAttr::get(context, inner));
  }
  return ArrayAttr::get(context, outer);
}

LogicalResult verifyReshape(Operation* op, ArrayRef<ReassociationIndices> groups,
                            ArrayRef<int64_t> collapsed, ArrayRef<int64_t> expanded) {
  if (groups.size() != collapsed.size())
    return op->emitOpError("expected ")
           << int64_t(collapsed.size())
           << " reassociation groups, one per collapsed dimension, got " << int64_t(groups.size());
  // No groups exist here, so the loop below would have nothing to compare the expanded sizes with.
  if (collapsed.empty()) {
    for (int64_t size : expanded)
      if (size != 1) return op->emitOpError("expected a rank-0 shape to expand into ones only");
    return success();
  }
  // The expanded dimension expected next, carried across groups. For 2x3x4 collapsed to 6x4 by
  // `[[0, 1], [2]]`, it ends at 3 and the products are 6 and 4.
  int64_t next = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].empty())
      return op->emitOpError("reassociation group ") << int64_t(i) << " is empty";
    bool dynamic = false;
    __int128 product = 1;
    for (int64_t dim : groups[i]) {
      // This refuses gaps, repeats and swaps: `[[0, 2], [1]]` fails at 2, where 1 was expected.
      if (dim != next++)
        return op->emitOpError(
                   "expected reassociation groups of consecutive dimensions from 0, "
                   "found ")
               << dim << " in group " << int64_t(i);
      // Must come before `expanded[dim]` is read, since groups may name more dimensions than the
      // shape has.
      if (dim < 0 || dim >= int64_t(expanded.size()))
        return op->emitOpError("reassociation dimension ")
               << dim << " is out of range for rank " << int64_t(expanded.size());
      if (ShapedType::isDynamic(expanded[dim])) {
        dynamic = true;
      } else {
        product *= expanded[dim];
        // Clamping after each factor keeps the next multiplication within 128 bits, however many
        // dimensions the group has.
        if (product > INT64_MAX) product = INT64_MAX;
      }
    }
    if (dynamic != ShapedType::isDynamic(collapsed[i]))
      return op->emitOpError("collapsed dimension ")
             << int64_t(i) << " is " << (dynamic ? "static" : "dynamic")
             << " but its group of expanded dimensions is " << (dynamic ? "dynamic" : "static");
    if (!dynamic && product != collapsed[i])
      return op->emitOpError("collapsed dimension ")
             << int64_t(i) << " has size " << collapsed[i]
             << ", not the product of its group's sizes, " << int64_t(product);
  }
  // Catches trailing dimensions that no group names: `[[0, 1]]` on a rank-3 shape stops at 2.
  if (next != int64_t(expanded.size()))
    return op->emitOpError("reassociation leaves out expanded dimensions from ") << next;
  return success();
}

}  // namespace tesk
