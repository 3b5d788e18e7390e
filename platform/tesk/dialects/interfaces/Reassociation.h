// Reassociations of reshapes: which dimensions of the expanded shape make each collapsed one.
#pragma once

#include <algorithm>

#include "tesk/dialects/interfaces/IndexLists.h"
#include "tesk/ir/Builders.h"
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

/// Builds an expanding reshape of `src` into `resultType`, whose output sizes mix constants and
/// values: what the tensor and memref expansions share.
template <class ExpandOp, class ResultType>
void buildExpandShape(OpBuilder& builder, OperationState& state, ResultType resultType, Value src,
                      ArrayRef<SmallVector<int64_t>> reassociation,
                      ArrayRef<OpFoldResult> outputShape) {
  SmallVector<Value> dynamics;
  SmallVector<int64_t> statics;
  detail::splitIndexList(outputShape, dynamics, statics);
  ExpandOp::build(builder, state, resultType, src, dynamics,
                  getReassociationAttr(builder.getContext(), reassociation),
                  DenseI64ArrayAttr::get(builder.getContext(), statics));
}

/// The output sizes of an expanding reshape, constants and values in one list.
template <class ExpandOp>
SmallVector<OpFoldResult> getMixedOutputShapeOf(ExpandOp op) {
  return getMixedValues(op.getStaticOutputShape(), op.getOutputShape(), op.getContext());
}

/// Checks an expanding reshape's output sizes against its result type: one size per result
/// dimension, one operand per dynamic size, and each static size the result's own. `groups`
/// are checked against the two shapes first.
template <class ExpandOp>
LogicalResult verifyExpandShapeSizes(ExpandOp op, ShapedType source, ShapedType result,
                                     ArrayRef<ReassociationIndices> groups) {
  if (failed(verifyReshape(op.getOperation(), groups, source.getShape(), result.getShape())))
    return failure();
  ArrayRef<int64_t> shape = op.getStaticOutputShape();
  if (shape.size() != size_t(result.getRank()))
    return op.emitOpError("expected ")
           << result.getRank() << " output sizes, got " << int64_t(shape.size());
  if (std::count(shape.begin(), shape.end(), ShapedType::kDynamic) !=
      int64_t(op.getOutputShape().size()))
    return op.emitOpError("expected one operand per dynamic output size");
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] != result.getDimSize(i))
      return op.emitOpError("output size ")
             << int64_t(i) << " does not match the result type " << Type(result);
  return success();
}

/// An expansion of a collapse folds to the collapse's source when it restores it exactly.
template <class CollapseOp, class ExpandOp>
OpFoldResult foldExpandOfCollapse(ExpandOp op) {
  if (auto collapse = op.getSrc().template getDefiningOp<CollapseOp>())
    if (collapse.getSrc().getType() == op.getResult().getType() &&
        collapse.getReassociation() == op.getReassociation())
      return collapse.getSrc();
  return {};
}

}  // namespace tesk
