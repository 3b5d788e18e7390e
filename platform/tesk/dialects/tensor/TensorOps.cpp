// The tensor ops other than slices, pads and reshapes: making, casting and reading tensors.
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/interfaces/CastOps.h"
#include "tesk/dialects/interfaces/IndexLists.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::tensor {

namespace {

/// The row-major position of constant `indices` in `shape`; none when one is out of bounds.
std::optional<int64_t> linearIndex(ArrayRef<Attribute> indices, ArrayRef<int64_t> shape) {
  // Horner's scheme: each step scales the position so far by the dimension's size, then adds the
  // index. For shape 2x3x4 and indices 1, 2, 3 it goes 1, then 1*3+2=5, then 5*4+3=23, the last of
  // 24 elements. A rank-0 shape skips the loop and gives 0, its single element. `indices` must
  // hold at least one entry per dimension.
  int64_t linear = 0;
  for (size_t i = 0; i < shape.size(); ++i) {
    auto index = dyn_cast<IntegerAttr>(indices[i]);
    if (!index || index.getInt() < 0 || index.getInt() >= shape[i]) return std::nullopt;
    linear = linear * shape[i] + index.getInt();
  }
  return linear;
}

/// Rewrites a `tensor.empty` whose dynamic sizes are constants into one of static sizes, cast
/// back to the old type.
struct FoldEmptyConstantSizes : OpRewritePattern<EmptyOp> {
  using OpRewritePattern::OpRewritePattern;
  // With `%c4` a constant 4, `tensor.empty(%c4, %n) : tensor<?x?xf32>` becomes `tensor.empty(%n) :
  // tensor<4x?xf32>` and a cast back to `tensor<?x?xf32>`. Users still see the old type, so none
  // of them needs to change.
  LogicalResult matchAndRewrite(EmptyOp op, PatternRewriter& rewriter) const override {
    SmallVector<OpFoldResult> sizes = op.getMixedSizes();
    bool changed = false;
    for (OpFoldResult& size : sizes) {
      // Sizes that are already attributes are static in the type. Skipping them leaves `changed`
      // false for an op with nothing left to fold, so the pattern does not match its own output
      // again.
      if (!size.isValue()) continue;
      std::optional<int64_t> constant = ::tesk::getConstantIntValue(size);
      // A negative constant cannot become a static dimension, so that size stays a dynamic
      // operand.
      if (!constant || *constant < 0) continue;
      size = rewriter.getIndexAttr(*constant);
      changed = true;
    }
    if (!changed) return rewriter.notifyMatchFailure(op, "no constant dynamic size");
    Type element = cast<ShapedType>(op.getResult().getType()).getElementType();
    rewriter.setInsertionPoint(op);
    auto empty = EmptyOp::create(rewriter, op.getLoc(), sizes, element);
    rewriter.replaceOpWithNewOp<CastOp>(op, op.getResult().getType(), empty.getResult());
    return success();
  }
};

}  // namespace

// A static dimension creates no op. A dynamic one creates a new `tensor.dim`, and a constant for
// its index, on each call, so callers that need the size twice should keep the result.
OpFoldResult getMixedSize(OpBuilder& builder, Location loc, Value value, int64_t dim) {
  auto type = cast<RankedTensorType>(value.getType());
  if (!type.isDynamicDim(dim)) return builder.getIndexAttr(type.getDimSize(dim));
  return DimOp::create(builder, loc, value, dim).getResult();
}

// `value` must be of ranked type, or the cast fails. For `tensor<4x?xf32>` the list is the
// attribute 4 followed by a `tensor.dim` of dimension 1.
SmallVector<OpFoldResult> getMixedSizes(OpBuilder& builder, Location loc, Value value) {
  SmallVector<OpFoldResult> sizes;
  for (int64_t dim = 0, rank = cast<RankedTensorType>(value.getType()).getRank(); dim < rank; ++dim)
    sizes.push_back(getMixedSize(builder, loc, value, dim));
  return sizes;
}

//===--- tensor.empty -------------------------------------------------------------------===//

void EmptyOp::build(OpBuilder& /*builder*/, OperationState& state, ArrayRef<OpFoldResult> sizes,
                    Type elementType) {
  // The sizes are split in two: static ones go into the result type, the others become operands in
  // dimension order. Sizes 4 and `%n` give the shape 4x? and the one operand `%n`.
  SmallVector<Value> dynamics;
  SmallVector<int64_t> statics;
  ::tesk::detail::splitIndexList(sizes, dynamics, statics);
  state.addOperands(dynamics);
  state.addTypes(RankedTensorType::get(statics, elementType));
}

// Operands are matched to dynamic dimensions by position alone, so the counts must agree for
// `getMixedSizes` to pair them up.
LogicalResult EmptyOp::verify() {
  auto type = cast<RankedTensorType>(getResult().getType());
  if (type.getNumDynamicDims() != int64_t(getDynamicSizes().size()))
    return emitOpError("expected ") << type.getNumDynamicDims() << " dynamic sizes for "
                                    << Type(type) << ", got " << int64_t(getDynamicSizes().size());
  return success();
}

OpFoldResult EmptyOp::getMixedSize(unsigned dim) { return getMixedSizes()[dim]; }

// Merges the shape with the operands, undoing the split made in `build`: each dynamic dimension
// takes the next operand, each static one becomes an attribute.
SmallVector<OpFoldResult> EmptyOp::getMixedSizes() {
  return ::tesk::getMixedValues(cast<ShapedType>(getResult().getType()).getShape(),
                                getDynamicSizes(), getContext());
}

void EmptyOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<FoldEmptyConstantSizes>(context);
}

//===--- tensor.dim ---------------------------------------------------------------------===//

void DimOp::build(OpBuilder& builder, OperationState& state, Value source, int64_t index) {
  // The index is an operand, not an attribute, so building one `tensor.dim` emits two ops. The
  // constant has to come first because the new op uses it.
  Value dim = arith::ConstantOp::createIndex(builder, state.location, index);
  build(builder, state, builder.getIndexType(), source, dim);
}

// Tries the type first, then the op that produced the source. Without a usable constant index
// nothing can be folded, since the dimension asked for is unknown.
OpFoldResult DimOp::fold(ArrayRef<Attribute> operands) {
  auto type = dyn_cast<RankedTensorType>(getSource().getType());
  std::optional<int64_t> index = getDimIndex(operands[1], type);
  if (!index) return {};
  int64_t dim = *index;
  if (!type.isDynamicDim(dim)) return IntegerAttr::get(getResult().getType(), type.getDimSize(dim));
  Operation* producer = getSource().getDefiningOp();
  if (auto empty = dyn_cast<EmptyOp>(producer)) return empty.getMixedSize(dim);
  // The extents list only the dynamic dimensions, so it cannot be indexed by `dim` directly. For
  // `tensor<?x8x?xf32>` with extents `%a` and `%b`, the merged list is `%a`, 8, `%b`, and
  // dimension 2 gives `%b`.
  if (auto generate = dyn_cast<GenerateOp>(producer))
    return ::tesk::getMixedValues(type.getShape(), generate.getDynamicExtents(), getContext())[dim];
  if (auto slice = dyn_cast<ExtractSliceOp>(producer)) {
    // The result's dimension `dim` is the slice's size of the dim-th kept dimension.
    SmallVector<bool> dropped = slice.getDroppedDims();
    // These sizes cover the source's rank, while `dim` counts only the dimensions kept. With sizes
    // `%a`, 1, `%b` and the middle one dropped, dimension 1 of the result is `%b`.
    SmallVector<OpFoldResult> sizes = slice.getMixedSizes();
    return getKeptSize(dropped, sizes, dim);
  }
  // A cast keeps the sizes: ask its source, which may know more.
  if (auto cast = dyn_cast<CastOp>(producer);
      cast && isa<RankedTensorType>(cast.getSource().getType())) {
    // The op is changed in place, and returning its own result reports that instead of naming a
    // replacement. Only ranked sources are followed, so the dimension index keeps its meaning.
    getOperation()->setOperand(0, cast.getSource());
    return getResult();
  }
  return {};
}

//===--- tensor.cast --------------------------------------------------------------------===//

bool CastOp::areCastCompatible(Type from, Type to) {
  // Element types must be equal, as a cast changes only what is known of the shape. If either side
  // is unranked there is no shape to compare, and the cast is allowed.
  auto source = dyn_cast<TensorType>(from);
  auto dest = dyn_cast<TensorType>(to);
  if (!source || !dest || source.getElementType() != dest.getElementType()) return false;
  if (!source.hasRank() || !dest.hasRank()) return true;
  return areCompatibleShapes(source.getShape(), dest.getShape());
}

LogicalResult CastOp::verify() { return verifyCastTypes(*this, areCastCompatible); }

OpFoldResult CastOp::fold(ArrayRef<Attribute> /*operands*/) {
  // Uses the same rule as the verifier, so the two cannot disagree on which casts are legal.
  return foldCastOfCast(*this, areCastCompatible);
}

//===--- tensor.extract and tensor.insert -----------------------------------------------===//

LogicalResult ExtractOp::verify() {
  // One index per dimension is what lets `fold` hand the indices to `linearIndex`. A rank-0 tensor
  // takes none.
  auto type = cast<RankedTensorType>(getTensor().getType());
  if (int64_t(getIndices().size()) != type.getRank())
    return emitOpError("expected ")
           << type.getRank() << " indices, got " << int64_t(getIndices().size());
  if (getResult().getType() != type.getElementType())
    return emitOpError("expected a result of the element type ") << type.getElementType();
  return success();
}

LogicalResult ExtractOp::inferReturnTypes(TESKContext* /*context*/,
                                          std::optional<Location> /*location*/, ValueRange operands,
                                          DictionaryAttr /*attributes*/,
                                          const Properties& /*properties*/, RegionRange /*regions*/,
                                          SmallVectorImpl<Type>& inferred) {
  // An empty operand list leaves the type null, which ends in failure rather than in a read of a
  // missing operand.
  auto type = operands.empty() ? ShapedType() : dyn_cast<ShapedType>(operands[0].getType());
  if (!type) return failure();
  inferred.push_back(type.getElementType());
  return success();
}

OpFoldResult ExtractOp::fold(ArrayRef<Attribute> operands) {
  auto type = cast<RankedTensorType>(getTensor().getType());
  // A position needs every size to be known. The fold also gives up when the element count itself
  // reads as the dynamic marker.
  if (!type.hasStaticShape() || ShapedType::isDynamic(type.getNumElements())) return {};
  std::optional<int64_t> linear = linearIndex(operands.drop_front(), type.getShape());
  if (!linear) return {};
  // This works even when the elements are not constants: the result is then the very value that
  // was put at that position. Operand 0 is the tensor, hence the indices start after it.
  if (auto elements = getTensor().getDefiningOp<FromElementsOp>())
    return elements.getElements()[*linear];
  if (auto dense = dyn_cast<DenseElementsAttr>(operands[0]))
    return Attribute(dense.getElement(*linear));
  return {};
}

LogicalResult InsertOp::verify() {
  auto type = cast<RankedTensorType>(getDest().getType());
  if (int64_t(getIndices().size()) != type.getRank())
    return emitOpError("expected ")
           << type.getRank() << " indices, got " << int64_t(getIndices().size());
  if (getScalar().getType() != type.getElementType())
    return emitOpError("expected a scalar of the element type ") << type.getElementType();
  return verifyDestinationStyleOp(getOperation());
}

LogicalResult InsertOp::inferReturnTypes(TESKContext* /*context*/,
                                         std::optional<Location> /*location*/, ValueRange operands,
                                         DictionaryAttr /*attributes*/,
                                         const Properties& /*properties*/, RegionRange /*regions*/,
                                         SmallVectorImpl<Type>& inferred) {
  // The result takes the type of operand 1, so it need not be spelled out when the op is built.
  return inferTypeOfOperand(operands, 1, inferred);
}

//===--- tensor.from_elements and tensor.generate ---------------------------------------===//

LogicalResult FromElementsOp::verify() {
  auto type = cast<RankedTensorType>(getResult().getType());
  if (!type.hasStaticShape()) return emitOpError("expected a static shape, got ") << Type(type);
  // `tensor<2x3xf32>` needs exactly 6 elements, listed in row-major order, the order in which
  // `ExtractOp::fold` reads them.
  if (type.getNumElements() != int64_t(getElements().size()))
    return emitOpError("expected ")
           << type.getNumElements() << " elements, got " << int64_t(getElements().size());
  for (Value element : getElements())
    if (element.getType() != type.getElementType())
      return emitOpError("expected elements of type ")
             << type.getElementType() << ", got " << element.getType();
  return success();
}

OpFoldResult FromElementsOp::fold(ArrayRef<Attribute> operands) {
  // Folds only when each element is a constant; one unknown element keeps the op. An op with no
  // elements is not folded either.
  if (operands.empty() || !quab::all_of(operands, [](Attribute a) { return bool(a); })) return {};
  return DenseElementsAttr::get(cast<ShapedType>(getResult().getType()), operands);
}

namespace {

/// Checks a body that computes one element from its indices: `rank` index arguments and a
/// `tensor.yield` of `element`.
LogicalResult verifyElementBody(Operation* op, Region& region, int64_t rank, Type element) {
  // The checks run from the outside in, as each relies on the one before: a block must exist
  // before its arguments are read.
  if (region.empty()) return op->emitOpError("expected a body");
  Block& block = region.front();
  if (int64_t(block.getNumArguments()) != rank ||
      !quab::all_of(block.getArguments(),
                    [](BlockArgument arg) { return isa<IndexType>(arg.getType()); }))
    return op->emitOpError("expected the body to take ") << rank << " index arguments";
  // `back()` may not be called on an empty block, so such a block is passed on as null and gets
  // the missing-yield error.
  auto yield = dyn_cast<YieldOp>(block.empty() ? nullptr : &block.back());
  if (!yield) return op->emitOpError("expected the body to end with 'tensor.yield'");
  if (yield.getValue().getType() != element)
    return op->emitOpError("expected the body to yield a value of type ")
           << element << ", got " << yield.getValue().getType();
  return success();
}

}  // namespace

// Checks the operands only; the body is left to `verifyRegions`. `DimOp::fold` relies on this
// count when it pairs extents with dimensions.
LogicalResult GenerateOp::verify() {
  auto type = cast<RankedTensorType>(getResult().getType());
  if (type.getNumDynamicDims() != int64_t(getDynamicExtents().size()))
    return emitOpError("expected ")
           << type.getNumDynamicDims() << " dynamic extents for " << Type(type) << ", got "
           << int64_t(getDynamicExtents().size());
  return success();
}

LogicalResult GenerateOp::verifyRegions() {
  // The body runs per element, so it takes one index for each dimension of the result, and none at
  // rank 0.
  auto type = cast<RankedTensorType>(getResult().getType());
  return verifyElementBody(getOperation(), getBody(), type.getRank(), type.getElementType());
}

LogicalResult PadOp::verifyRegions() {
  // The body's indices are positions in the padded result, so the result type sets both their
  // number and the yielded type.
  RankedTensorType type = getResultType();
  return verifyElementBody(getOperation(), getRegion(), type.getRank(), type.getElementType());
}

}  // namespace tesk::tensor
