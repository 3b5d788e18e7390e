// Reassociations of reshapes: which dimensions of the expanded shape make each collapsed one.
#pragma once

#include "tesk/ir/Operation.h"

namespace tesk {

using ReassociationIndices = SmallVector<int64_t>;

/// `[[0, 1], [2]]` as lists, and back.
SmallVector<ReassociationIndices> getReassociationIndices(ArrayAttr attr);
ArrayAttr getReassociationAttr(TESKContext* context, ArrayRef<ReassociationIndices> groups);

/// Checks that `groups` split the dimensions 0..expanded-1 in order into `collapsed` non-empty
/// groups of consecutive dimensions, and that the sizes agree: a collapsed size is dynamic
/// exactly when one of its group is, and is their product when all are static. A rank-0
/// collapsed shape takes no groups and an expanded shape of ones.
LogicalResult verifyReshape(Operation* op, ArrayRef<ReassociationIndices> groups,
                            ArrayRef<int64_t> collapsed, ArrayRef<int64_t> expanded);

}  // namespace tesk
