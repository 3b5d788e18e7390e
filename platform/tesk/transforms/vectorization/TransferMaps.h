// What the transfer patterns ask of a transfer's permutation map: which vector dimensions
// broadcast, which walk the source and in what order, and the plain transfer of the walked ones.
#pragma once

#include "tesk/ir/AffineMap.h"
#include "tesk/ir/Types.h"

namespace tesk::vector {

/// Whether vector dimension `result` repeats its lanes instead of walking the source.
bool isBroadcastResult(AffineMap map, unsigned result);

/// The vector dimensions that walk a source dimension, ordered by that dimension.
SmallVector<unsigned> resultsBySourceDim(AffineMap map);

/// Whether the vector dimensions walk source dimensions in increasing order: a plain transfer.
bool isPlainMap(AffineMap map);

/// `type` with only the dimensions `dims`, in that order.
VectorType pickDims(VectorType type, ArrayRef<unsigned> dims);

/// `map` with only the results `results`, in that order.
AffineMap mapOfDims(AffineMap map, ArrayRef<unsigned> results);

}  // namespace tesk::vector
