/*
 * Rewrites that carry packs towards the inputs of elementwise generic ops and unpacks towards
 * their results, until a pack meets an unpack of equal layout and both fold away. Each move reads
 * the op's tiling into a `Layout`, checks with `isPlainElementwise` that the payload ignores
 * position, and uses `divides` to tell whether padding would be computed on. It then packs the
 * remaining operands with `packInto` and rebuilds the op at the packed rank with `cloneAt`. The
 * two cancel functions compare layouts and forward the original value. All of them are registered
 * at the end, next to the patterns for shape ops.
 */
#include "tesk/transforms/packing/DataLayoutPropagation.h"

#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/transforms/packing/PropagationThroughShapes.h"

namespace tesk::linalg {
namespace {

/// The layout a pack or unpack gives: which dimensions are tiled, by what, in what order.
struct Layout {
  // `staticInnerTiles` has an entry for each position in `innerDimsPos`; an entry marked dynamic
  // has its size among the values in `innerTiles`.
  DenseI64ArrayAttr outerDimsPerm, innerDimsPos, staticInnerTiles;
  SmallVector<Value> innerTiles;

  template <class Op>
  static Layout of(Op op) {
    return {op.getOuterDimsPermAttr(), op.getInnerDimsPosAttr(), op.getStaticInnerTilesAttr(),
            SmallVector<Value>(op.getInnerTiles().begin(), op.getInnerTiles().end())};
  }
  // Dynamic tiles match only when they are the same SSA values, so two values that happen to be
  // equal at run time count as different layouts.
  bool operator==(const Layout& other) const {
    // An absent permutation compares equal to an empty one. A spelled-out identity does not, which
    // only costs a missed cancellation.
    auto perm = [](DenseI64ArrayAttr attr) {
      return attr ? SmallVector<int64_t>(attr.getValue().begin(), attr.getValue().end())
                  : SmallVector<int64_t>();
    };
    return perm(outerDimsPerm) == perm(other.outerDimsPerm) && innerDimsPos == other.innerDimsPos &&
           staticInnerTiles == other.staticInnerTiles && innerTiles == other.innerTiles;
  }
  /// Whether every tile is known to divide its dimension of `unpackedType`.
  bool divides(RankedTensorType unpackedType) const {
    // False means "not proven": a dynamic size or tile gives false too. With tile 8, a dimension
    // of 128 divides, while 130 leaves 2 over and needs padding.
    ArrayRef<int64_t> tiles = staticInnerTiles.getValue();
    ArrayRef<int64_t> dims = innerDimsPos.getValue();
    for (size_t i = 0; i < dims.size(); ++i) {
      int64_t size = unpackedType.getDimSize(dims[i]);
      if (ShapedType::isDynamic(size) || ShapedType::isDynamic(tiles[i]) || size % tiles[i] != 0)
        return false;
    }
    return true;
  }
};

/// Whether `op` is a generic op on tensors that computes each element from the same element
/// of each operand.
bool isPlainElementwise(GenericOp op) {
  // Index ops are excluded because the packed loops count tiles and offsets within tiles, so an
  // index would yield other numbers. Identity maps also mean that all operands have one shape,
  // which lets a single layout and a single list of packed sizes serve them all.
  LinalgOp linalgOp(op.getOperation());
  if (!linalgOp.hasPureTensorSemantics() || linalgOp.hasIndexSemantics() ||
      op->getNumResults() != 1)
    return false;
  for (IteratorType kind : linalgOp.getIteratorTypesArray())
    if (kind != IteratorType::parallel) return false;
  for (AffineMap map : linalgOp.getIndexingMapsArray())
    if (!map.isIdentity()) return false;
  return true;
}

/// `value` packed in `layout` into a new tensor of `packedSizes`; with `padded`, past its end
/// with `padding` when that is of its element type, else with zero.
FailureOr<Value> packInto(PatternRewriter& rewriter, Location loc, Value value,
                          const Layout& layout, ArrayRef<OpFoldResult> packedSizes, bool padded,
                          Value padding) {
  Type element = cast<RankedTensorType>(value.getType()).getElementType();
  Value pad;
  if (padded) {
    // The op may change element types: a pack of f32 results can bubble up to an i8 input, where
    // the f32 padding does not fit and an i8 zero is used instead. Other element types, such as
    // complex, have no zero here and fail.
    if (padding && padding.getType() == element) {
      pad = padding;
    } else if (isa<IntegerType, IndexType, FloatType>(element)) {
      Attribute zero = isa<FloatType>(element) ? Attribute(FloatAttr::get(element, 0.0))
                                               : Attribute(IntegerAttr::get(element, 0));
      pad = arith::makeConstant(rewriter, zero, element, loc)->getResult(0);
    } else {
      return failure();
    }
  }
  auto empty = rewriter.create<tensor::EmptyOp>(loc, packedSizes, element);
  return rewriter
      .create<PackOp>(loc, empty.getResult().getType(), value, empty.getResult(), pad,
                      layout.innerTiles, layout.outerDimsPerm, layout.innerDimsPos,
                      layout.staticInnerTiles)
      .getResult();
}

/// A generic op like `op`, of identity maps and parallel loops at the rank of `init`.
Value cloneAt(PatternRewriter& rewriter, GenericOp op, ValueRange inputs, Value init) {
  // Each tiled dimension adds a loop: a 2-D op packed with two tiles gets rank 4, with four
  // parallel loops and 4-D identity maps for the inputs and the init.
  int64_t rank = cast<RankedTensorType>(init.getType()).getRank();
  SmallVector<AffineMap> maps(inputs.size() + 1,
                              AffineMap::getIdentity(rank, rewriter.getContext()));
  SmallVector<IteratorType> kinds(rank, IteratorType::parallel);
  auto generic = rewriter.create<GenericOp>(op->getLoc(), TypeRange{init.getType()}, inputs,
                                            ValueRange{init}, maps, kinds);
  IRMapping mapping;
  // The payload is reused unchanged, so `inputs` must keep the order and number of the op's own
  // inputs for the block arguments to line up.
  rewriter.cloneRegionBefore(op->getRegion(0), generic.getRegion(), nullptr, mapping);
  return generic->getResult(0);
}

// Replaces a pack of an elementwise result by the same computation on packed inputs. With
// `poisonPadding`, padding goes through the payload as well: for x + 1, a pack padding with 0 ends
// up with 1 in those places.
class BubbleUpPack : public OperandControlledPattern<PackOp> {
 public:
  BubbleUpPack(TESKContext* context, ControlPropagationFn control, bool poisonPadding)
      : OperandControlledPattern(context, std::move(control)), poisonPadding_(poisonPadding) {}

  LogicalResult matchAndRewrite(PackOp pack, PatternRewriter& rewriter) const override {
    auto generic = pack.getSource().getDefiningOp<GenericOp>();
    // The single use matters because the generic is erased below; another user would still need
    // the unpacked result.
    if (!generic || !isPlainElementwise(generic) || !pack.getSource().hasOneUse())
      return rewriter.notifyMatchFailure(pack, "the source is not an elementwise op of one use");
    if (!allows(&pack->getOpOperand(0)))
      return rewriter.notifyMatchFailure(pack, "the control keeps the pack in place");
    Layout layout = Layout::of(pack);
    bool padded = !layout.divides(cast<RankedTensorType>(pack.getSource().getType()));
    if (padded && !poisonPadding_)
      return rewriter.notifyMatchFailure(pack, "the op would compute on padding");

    Location loc = pack->getLoc();
    // The new ops go at the pack rather than at the generic, since the pack's destination may be
    // defined between the two.
    rewriter.setInsertionPoint(pack);
    SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(rewriter, loc, pack.getDest());
    SmallVector<Value> inputs;
    for (Value input : generic.getInputs()) {
      FailureOr<Value> packed =
          packInto(rewriter, loc, input, layout, sizes, padded, pack.getPaddingValue());
      if (failed(packed)) return rewriter.notifyMatchFailure(pack, "no padding for an input");
      inputs.push_back(*packed);
    }
    LinalgOp linalgOp(generic.getOperation());
    // The pack's destination already has the packed shape and can serve as the init when the
    // payload ignores its contents. A payload that reads the init, as an accumulation does, needs
    // the old values packed into it first.
    Value init = pack.getDest();
    if (linalgOp.payloadUsesValueFromOperand(linalgOp.getDpsInitOperand(0)))
      init = rewriter
                 .create<PackOp>(loc, init.getType(), generic.getOutputs()[0], init,
                                 padded ? pack.getPaddingValue() : Value(), layout.innerTiles,
                                 layout.outerDimsPerm, layout.innerDimsPos, layout.staticInnerTiles)
                 .getResult();
    // The pack goes first: it holds the generic's only use, which must be gone before the generic
    // is erased.
    rewriter.replaceOp(pack, ValueRange{cloneAt(rewriter, generic, inputs, init)});
    rewriter.eraseOp(generic);
    return success();
  }

 private:
  bool poisonPadding_;
};

// Computes directly on the source of an unpack and unpacks the result instead. The other inputs
// are packed to the layout of that source.
class PushDownUnPack : public OperandControlledPattern<GenericOp> {
 public:
  PushDownUnPack(TESKContext* context, ControlPropagationFn control, bool poisonPadding)
      : OperandControlledPattern(context, std::move(control)), poisonPadding_(poisonPadding) {}

  LogicalResult matchAndRewrite(GenericOp op, PatternRewriter& rewriter) const override {
    if (!isPlainElementwise(op))
      return rewriter.notifyMatchFailure(op, "not an elementwise op on tensors");
    UnPackOp unpack;
    // The first input that is an unpack and that the control accepts sets the layout. Further
    // unpacks of other values are packed again like ordinary inputs, and `cancelPackOfUnPack` can
    // then remove those pairs if the layouts agree.
    for (OpOperand* operand : LinalgOp(op.getOperation()).getDpsInputOperands())
      if (auto found = operand->get().getDefiningOp<UnPackOp>(); found && allows(operand)) {
        unpack = found;
        break;
      }
    if (!unpack) return rewriter.notifyMatchFailure(op, "no input is an unpack to move");
    Layout layout = Layout::of(unpack);
    bool padded = !layout.divides(cast<RankedTensorType>(unpack.getResult().getType()));
    if (padded && !poisonPadding_)
      return rewriter.notifyMatchFailure(op, "the op would compute on padding");

    Location loc = op->getLoc();
    Value packedSource = unpack.getSource();
    SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(rewriter, loc, packedSource);
    SmallVector<Value> inputs;
    for (Value input : op.getInputs()) {
      // Comparing values rather than positions covers an op that uses the same unpack twice, as in
      // x * x.
      if (input == unpack.getResult()) {
        inputs.push_back(packedSource);
        continue;
      }
      FailureOr<Value> packed = packInto(rewriter, loc, input, layout, sizes, padded, Value());
      if (failed(packed)) return rewriter.notifyMatchFailure(op, "no padding for an input");
      inputs.push_back(*packed);
    }
    LinalgOp linalgOp(op.getOperation());
    Value out = op.getOutputs()[0];
    Value init;
    if (linalgOp.payloadUsesValueFromOperand(linalgOp.getDpsInitOperand(0))) {
      FailureOr<Value> packed = packInto(rewriter, loc, out, layout, sizes, padded, Value());
      if (failed(packed)) return rewriter.notifyMatchFailure(op, "no padding for the init");
      init = *packed;
    } else {
      // No packed destination exists at this point, so an init that the payload does not read
      // becomes an empty tensor of the packed sizes.
      init = rewriter
                 .create<tensor::EmptyOp>(loc, sizes,
                                          cast<RankedTensorType>(out.getType()).getElementType())
                 .getResult();
    }
    Value computed = cloneAt(rewriter, op, inputs, init);
    // Unpacking into the original init restores the op's result type and leaves out the padding
    // that was computed on.
    rewriter.replaceOpWithNewOp<UnPackOp>(op, out.getType(), computed, out, layout.innerTiles,
                                          layout.outerDimsPerm, layout.innerDimsPos,
                                          layout.staticInnerTiles);
    return success();
  }

 private:
  bool poisonPadding_;
};

/// pack(unpack(p)) of one layout is p, when the pack adds no padding of its own.
LogicalResult cancelPackOfUnPack(PackOp pack, PatternRewriter& rewriter) {
  auto unpack = pack.getSource().getDefiningOp<UnPackOp>();
  if (!unpack || Layout::of(unpack) != Layout::of(pack) ||
      unpack.getSource().getType() != pack.getResult().getType())
    return rewriter.notifyMatchFailure(pack, "not the unpack of the same layout");
  // With a size of 130 and tile 8, the packed form has 17 tiles, or 136 elements. The last 6 would
  // be the pack's padding value, but `p` may hold something else there, so the pair stays.
  if (pack.getPaddingValue() &&
      !Layout::of(pack).divides(cast<RankedTensorType>(pack.getSource().getType())))
    return rewriter.notifyMatchFailure(pack, "the pack pads with a value of its own");
  rewriter.replaceOp(pack, unpack.getSource());
  return success();
}

/// unpack(pack(x)) of one layout is x, when x has the unpack's static shape.
LogicalResult cancelUnPackOfPack(UnPackOp unpack, PatternRewriter& rewriter) {
  auto pack = unpack.getSource().getDefiningOp<PackOp>();
  // Equal types prove equal sizes only when the shape is static; two dynamic dimensions can share
  // a type and differ at run time. Padding is no obstacle here, since the unpack drops it.
  auto type = cast<RankedTensorType>(unpack.getResult().getType());
  if (!pack || Layout::of(unpack) != Layout::of(pack) || pack.getSource().getType() != type ||
      !type.hasStaticShape())
    return rewriter.notifyMatchFailure(unpack, "not the pack of the same layout and shape");
  rewriter.replaceOp(unpack, pack.getSource());
  return success();
}

}  // namespace

void populateDataLayoutPropagationPatterns(RewritePatternSet& patterns,
                                           const ControlPropagationFn& control,
                                           bool poisonPadding) {
  patterns.add<BubbleUpPack, PushDownUnPack>(patterns.getContext(), control, poisonPadding);
  // The cancellations are not given the control, so it cannot hold back a pair that has already
  // met.
  patterns.add(cancelPackOfUnPack);
  patterns.add(cancelUnPackOfPack);
  populatePropagationThroughShapesPatterns(patterns, control);
}

}  // namespace tesk::linalg
