/*
 * Tells results that name a source dimension from those that don't; one list from
 * `resultsBySourceDim`, given to both `pickDims` and `mapOfDims`, keeps a narrowed transfer's type
 * and map in the same order.
 */
#include "tesk/transforms/vectorization/TransferMaps.h"

#include <algorithm>

namespace tesk::vector {

bool isBroadcastResult(AffineMap map, unsigned result) {
  return !map.getResult(result).getDimPosition().has_value();
}

SmallVector<unsigned> resultsBySourceDim(AffineMap map) {
  SmallVector<unsigned> order;
  // Broadcast results stay out, having no dimension position to sort by: (d0, d1) -> (d1, 0, d0)
  // collects [0, 2], then sorts to [2, 0]; an all-broadcast map gives an empty list.
  for (unsigned i = 0; i < map.getNumResults(); ++i)
    if (!isBroadcastResult(map, i)) order.push_back(i);
  // A map has a few results: sorting them in place costs less than a sort's buffer.
  for (size_t i = 1; i < order.size(); ++i)
    for (size_t j = i; j > 0 && map.getDimPosition(order[j]) < map.getDimPosition(order[j - 1]);
         --j)
      std::swap(order[j], order[j - 1]);
  return order;
}

bool isPlainMap(AffineMap map) {
  for (unsigned i = 0; i < map.getNumResults(); ++i) {
    if (isBroadcastResult(map, i)) return false;
    // Both positions exist here, since result i - 1 passed the broadcast check one iteration
    // earlier.
    if (i && map.getDimPosition(i - 1) > map.getDimPosition(i)) return false;
  }
  return true;
}

VectorType pickDims(VectorType type, ArrayRef<unsigned> dims) {
  SmallVector<int64_t> shape;
  SmallVector<bool> scalable;
  for (unsigned d : dims) {
    shape.push_back(type.getShape()[d]);
    scalable.push_back(type.getScalableDims()[d]);
  }
  return VectorType::get(shape, type.getElementType(), scalable);
}

AffineMap mapOfDims(AffineMap map, ArrayRef<unsigned> results) {
  SmallVector<AffineExpr> exprs;
  for (unsigned r : results) exprs.push_back(map.getResult(r));
  return map.withResults(exprs);
}

}  // namespace tesk::vector
