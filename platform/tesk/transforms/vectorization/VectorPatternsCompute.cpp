// The compute families: reductions of products into contractions, elementwise ops sunk below
// broadcasts and transposes, extensions folded into contractions, and the step's lowering.
#include <algorithm>

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/ir/Folding.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/transforms/vectorization/TransferMaps.h"
#include "tesk/transforms/vectorization/VectorPatterns.h"

namespace tesk::vector {
namespace {

AffineMap mapAt(ArrayAttr maps, unsigned index) {
  return cast<AffineMapAttr>(maps[index]).getValue();
}

// --- Reductions into contractions --------------------------------------------------------

/// Whether every loop of a contraction with maps `maps` is indexed by some operand, and every
/// reduction loop by the lhs or the rhs.
bool everyLoopIndexed(ArrayRef<AffineMap> maps, ArrayAttr iterators) {
  for (unsigned loop = 0; loop < iterators.size(); ++loop) {
    bool reduction = cast<StringAttr>(iterators[loop]).getValue() == "reduction";
    bool indexed = maps[0].isFunctionOfDim(loop) || maps[1].isFunctionOfDim(loop);
    if (!indexed && (reduction || !maps[2].isFunctionOfDim(loop))) return false;
  }
  return true;
}

/// The lhs and rhs of a contraction to be, with its indexing maps and loops, and whether it
/// stands under a mask.
struct ContractOperands {
  SmallVector<AffineMap> maps;
  Value operands[2];
  ArrayAttr iterators;
  bool underMask = false;
  /// Whether a read that only the operand's value uses may become plain: not while another op
  /// is to keep using the value.
  bool plainReads = true;
};

/// Folds a broadcast that only adds leading dimensions, or a transpose, of operand `i` into its
/// indexing map, if it can.
bool foldOne(ContractOperands& c, unsigned i) {
  AffineMap map = c.maps[i];
  if (auto broadcast = c.operands[i].getDefiningOp<BroadcastOp>()) {
    auto from = dyn_cast<VectorType>(broadcast.getSource().getType());
    auto to = cast<VectorType>(broadcast.getVector().getType());
    if (!from) return false;
    int64_t lead = to.getRank() - from.getRank();
    if (from.getShape() != to.getShape().drop_front(lead) ||
        !std::equal(from.getScalableDims().begin(), from.getScalableDims().end(),
                    to.getScalableDims().begin() + lead, to.getScalableDims().end()))
      return false;
    SmallVector<AffineMap> folded(c.maps);
    folded[i] = map.withResults(map.getResults().drop_front(lead));
    if (!everyLoopIndexed(folded, c.iterators)) return false;
    c.maps = folded;
    c.operands[i] = broadcast.getSource();
    return true;
  }
  if (auto transpose = c.operands[i].getDefiningOp<TransposeOp>()) {
    SmallVector<AffineExpr> results(map.getNumResults());
    for (unsigned r = 0; r < map.getNumResults(); ++r)
      results[transpose.getPermutation()[r]] = map.getResult(r);
    c.maps[i] = map.withResults(results);
    c.operands[i] = transpose.getVector();
    return true;
  }
  return false;
}

/// The unmasked read of operand `i` alone, when it broadcasts or transposes and the
/// contraction, not under a mask, can take that into the operand's indexing map instead, which
/// `c.maps` then holds. Null otherwise.
TransferReadOp readToPlain(ContractOperands& c, unsigned i) {
  Value operand = c.operands[i];
  auto read = operand.getDefiningOp<TransferReadOp>();
  if (!read || read.getMask() || !operand.hasOneUse() || isPlainMap(read.getPermutationMap()) ||
      c.underMask || !c.plainReads)
    return {};
  SmallVector<unsigned> walked = resultsBySourceDim(read.getPermutationMap());
  if (walked.empty()) return {};
  SmallVector<AffineMap> folded(c.maps);
  folded[i] = mapOfDims(c.maps[i], walked);
  if (!everyLoopIndexed(folded, c.iterators)) return {};
  c.maps = folded;
  return read;
}

/// Folds into `c.maps` every broadcast and transpose of the lhs and the rhs that they can take,
/// and notes in `plainReads` each broadcasting or transposing read that the contraction can read
/// plainly instead; builds nothing. Returns whether anything changed.
bool takeFolds(ContractOperands& c, TransferReadOp (&plainReads)[2]) {
  bool changed = false;
  for (unsigned i = 0; i < 2; ++i) {
    for (bool folded = true; folded;) {
      folded = foldOne(c, i);
      changed = changed || folded;
    }
    plainReads[i] = readToPlain(c, i);
    changed = changed || plainReads[i];
  }
  return changed;
}

/// Makes the operands that `takeFolds` noted plain reads, each beside the read it replaces, or
/// in its place when `inPlace` and the read holds nothing but its own properties: the caller
/// then erases what used the read before.
void readPlainly(PatternRewriter& rewriter, ContractOperands& c,
                 const TransferReadOp (&plainReads)[2], bool inPlace = false) {
  OpBuilder::InsertionGuard guard(rewriter);
  for (unsigned i = 0; i < 2; ++i) {
    TransferReadOp read = plainReads[i];
    if (!read) continue;
    SmallVector<unsigned> walked = resultsBySourceDim(read.getPermutationMap());
    SmallVector<bool> inBounds;
    for (unsigned r : walked) inBounds.push_back(read.getInBounds()[r]);
    DictionaryAttr discardable = read->getDiscardableAttrDictionary();
    if (inPlace && (!discardable || discardable.empty())) {
      rewriter.modifyOpInPlace(read, [&] {
        read->getResult(0).setType(pickDims(read.getVectorType(), walked));
        read.setPermutationMap(mapOfDims(read.getPermutationMap(), walked));
        read.setInBounds(ArrayRef<bool>(inBounds));
      });
      c.operands[i] = read->getResult(0);
      continue;
    }
    rewriter.setInsertionPoint(read);
    c.operands[i] = rewriter
                        .create<TransferReadOp>(
                            read->getLoc(), Type(pickDims(read.getVectorType(), walked)),
                            read.getBase(), read.getIndices(), read.getPadding(), Value(),
                            mapOfDims(read.getPermutationMap(), walked), ArrayRef<bool>(inBounds))
                        ->getResult(0);
  }
}

ArrayAttr mapsAttr(PatternRewriter& rewriter, ArrayRef<AffineMap> maps) {
  SmallVector<Attribute> attrs;
  for (AffineMap map : maps) attrs.push_back(AffineMapAttr::get(map));
  return rewriter.getArrayAttr(attrs);
}

bool isUnderMask(Operation* op) {
  Operation* parent = op->getParentOp();
  return parent && isa<MaskOp>(parent);
}

/// The contraction that `op` becomes when it sums a product, before any fold: loop i is
/// dimension i of the reduced vector, and a transpose between the product and the reduction
/// renames the loops. Null with the reason when `op` is no such sum.
std::optional<ContractOperands> contractOf(MultiDimReductionOp op, PatternRewriter& rewriter,
                                           const char*& refusal) {
  if (op.getKind() != "add") {
    refusal = "not a sum";
    return std::nullopt;
  }
  Value source = op.getSource();
  auto type = cast<VectorType>(source.getType());
  unsigned rank = type.getRank();
  TESKContext* context = rewriter.getContext();
  // The product's dimension j is loop operandMap(j).
  AffineMap operandMap = AffineMap::getIdentity(rank, context);
  // The product dies with the reduction when nothing else uses it.
  bool productDies = source.hasOneUse();
  if (auto transpose = source.getDefiningOp<TransposeOp>()) {
    SmallVector<AffineExpr> results(rank);
    for (unsigned i = 0; i < rank; ++i)
      results[transpose.getPermutation()[i]] = getAffineDimExpr(i, context);
    operandMap = AffineMap::get(rank, 0, results, context);
    source = transpose.getVector();
    productDies = productDies && source.hasOneUse();
  }
  Operation* product = source.getDefiningOp();
  bool isFloat = type.getElementType().isFloat();
  if (!product || !(isFloat ? isa<arith::MulFOp>(product) : isa<arith::MulIOp>(product))) {
    refusal = "the reduced value is no product";
    return std::nullopt;
  }

  SmallVector<bool> reduced(rank, false);
  for (int64_t d : op.getReductionDims()) reduced[d] = true;
  SmallVector<Attribute> iterators;
  SmallVector<int64_t> parallel;
  Attribute kinds[] = {rewriter.getStringAttr("parallel"), rewriter.getStringAttr("reduction")};
  for (unsigned i = 0; i < rank; ++i) {
    iterators.push_back(kinds[reduced[i]]);
    if (!reduced[i]) parallel.push_back(i);
  }
  ContractOperands c;
  c.maps = {operandMap, operandMap, AffineMap::getProjection(rank, parallel, context)};
  c.operands[0] = product->getOperand(0);
  c.operands[1] = product->getOperand(1);
  c.iterators = rewriter.getArrayAttr(iterators);
  c.underMask = isUnderMask(op);
  // A read that only a dying product uses is the contraction's alone, as `FoldIntoContract`
  // would find it once the product is gone.
  c.plainReads = productDies;
  return c;
}

/// Replaces `op` by the contraction `c`, whose operands `takeFolds` has folded; `inPlace` as
/// `readPlainly` takes it.
void replaceByContraction(MultiDimReductionOp op, ContractOperands& c,
                          const TransferReadOp (&plainReads)[2], PatternRewriter& rewriter,
                          bool inPlace = false) {
  readPlainly(rewriter, c, plainReads, inPlace);
  rewriter.replaceOpWithNewOp<ContractionOp>(op, c.operands[0], c.operands[1], op.getAcc(),
                                             mapsAttr(rewriter, c.maps), c.iterators,
                                             StringRef("add"));
}

/// multi_reduction<add>(mul(a, b), acc) over the source's dimensions as loops. The contraction
/// takes in at once the broadcasts and transposes of its operands that `FoldIntoContract` would
/// fold next.
struct ReductionToContract : OpRewritePattern<MultiDimReductionOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(MultiDimReductionOp op, PatternRewriter& rewriter) const override {
    // Under a mask the contraction keeps it: its loops are the reduced vector's dimensions.
    const char* refusal = nullptr;
    std::optional<ContractOperands> c = contractOf(op, rewriter, refusal);
    if (!c) return rewriter.notifyMatchFailure(op, refusal);
    TransferReadOp plainReads[2];
    takeFolds(*c, plainReads);
    replaceByContraction(op, *c, plainReads, rewriter);
    return success();
  }
};

/// What lowering the map of a transposing or broadcasting read leaves on top of the plain read:
/// a transpose by `permutation` of `from`, or else a broadcast of `from`.
struct LoweredRead {
  bool transposes;
  SmallVector<int64_t> permutation;
  VectorType from;
};

LoweredRead lowered(TransferReadOp read) {
  AffineMap map = read.getPermutationMap();
  SmallVector<unsigned> walked = resultsBySourceDim(map);
  SmallVector<unsigned> order;
  for (unsigned i = 0; i < map.getNumResults(); ++i)
    if (isBroadcastResult(map, i)) order.push_back(i);
  order.append(walked.begin(), walked.end());
  LoweredRead result;
  result.permutation.assign(order.size(), 0);
  for (unsigned pos = 0; pos < order.size(); ++pos) result.permutation[order[pos]] = pos;
  result.transposes = false;
  for (unsigned i = 0; i < order.size(); ++i)
    result.transposes = result.transposes || result.permutation[i] != int64_t(i);
  result.from = pickDims(read.getVectorType(), result.transposes ? order : walked);
  return result;
}

/// A read of a tensor, transposing or broadcasting, whose one use is a product that a sum
/// alone uses: the sum becomes its contraction now, reading the product's operands plainly,
/// instead of after the reads are lowered into plain reads, broadcasts and transposes that the
/// contraction then folds away. Taken only where that is what the sum becomes anyway: the
/// operands are unmasked reads of tensors used by the product alone, the contraction can take
/// each one's map, and the lowered operands would not let the product sink below them.
struct ReadIntoContract : OpRewritePattern<TransferReadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(TransferReadOp read, PatternRewriter& rewriter) const override {
    if (!isPlainOperand(read) || isPlainMap(read.getPermutationMap())) return failure();
    Operation* product = *read->getResult(0).getUsers().begin();
    if (!isa<arith::MulFOp, arith::MulIOp>(product) || !product->getResult(0).hasOneUse())
      return failure();
    auto sum = dyn_cast<MultiDimReductionOp>(*product->getResult(0).getUsers().begin());
    if (!sum || sum.getSource() != product->getResult(0)) return failure();
    TransferReadOp operands[2];
    for (unsigned i = 0; i < 2; ++i) {
      operands[i] = product->getOperand(i).getDefiningOp<TransferReadOp>();
      if (!operands[i] || !isPlainOperand(operands[i])) return failure();
    }
    if (operands[0] == operands[1]) return failure();
    bool permuted[2] = {!isPlainMap(operands[0].getPermutationMap()),
                        !isPlainMap(operands[1].getPermutationMap())};
    if (permuted[0] && permuted[1] && sinks(lowered(operands[0]), lowered(operands[1])))
      return failure();
    const char* refusal = nullptr;
    std::optional<ContractOperands> c = contractOf(sum, rewriter, refusal);
    if (!c) return failure();
    TransferReadOp plainReads[2];
    takeFolds(*c, plainReads);
    for (unsigned i = 0; i < 2; ++i)
      if (permuted[i] && !plainReads[i]) return failure();
    // The reads become plain where they stand; the product that used them in their old form
    // goes at once, and with it what it alone used.
    replaceByContraction(sum, *c, plainReads, rewriter, /*inPlace=*/true);
    rewriter.eraseOp(product);
    for (TransferReadOp operand : operands)
      if (operand->getResult(0).use_empty()) rewriter.eraseOp(operand);
    return success();
  }

  /// An unmasked read of a tensor that one op alone uses.
  static bool isPlainOperand(TransferReadOp read) {
    return !read.getMask() && isa<RankedTensorType>(read.getBase().getType()) &&
           read->getResult(0).hasOneUse();
  }
  /// Whether an elementwise op of the two lowered reads would move below them.
  static bool sinks(const LoweredRead& a, const LoweredRead& b) {
    if (a.transposes != b.transposes) return false;
    if (a.transposes)
      return a.permutation == b.permutation && a.from.getShape() == b.from.getShape();
    return a.from.getShape() == b.from.getShape() &&
           a.from.getScalableDims() == b.from.getScalableDims();
  }
};

/// Folds a broadcast that only adds leading dimensions, or a transpose, of the lhs or the rhs
/// into the operand's indexing map.
struct FoldIntoContract : OpRewritePattern<ContractionOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ContractionOp op, PatternRewriter& rewriter) const override {
    // A mask covers the loops, which folding leaves as they are.
    ContractOperands c;
    for (unsigned i = 0; i < 3; ++i) c.maps.push_back(mapAt(op.getIndexingMaps(), i));
    c.operands[0] = op.getLhs();
    c.operands[1] = op.getRhs();
    c.iterators = op.getIteratorTypes();
    c.underMask = isUnderMask(op);
    // Each operand takes every fold it can, so that the contraction is rebuilt once.
    TransferReadOp plainReads[2];
    if (!takeFolds(c, plainReads))
      return rewriter.notifyMatchFailure(op, "no broadcast or transpose to fold");
    readPlainly(rewriter, c, plainReads);
    rewriter.replaceOpWithNewOp<ContractionOp>(op, c.operands[0], c.operands[1], op.getAcc(),
                                               mapsAttr(rewriter, c.maps), c.iterators,
                                               op.getKind());
    return success();
  }
};

// --- Sinking elementwise ops -------------------------------------------------------------

/// The value of a splat constant, or null.
TypedAttr splatOf(Value value) {
  Attribute constant;
  if (!matchConstant(value, &constant)) return {};
  auto dense = dyn_cast<DenseElementsAttr>(constant);
  return dense && dense.isSplat() ? dense.getElement(0) : TypedAttr();
}

/// A splat of `element` of `type`'s shape, or the scalar itself when `type` is no vector.
Value makeSplat(PatternRewriter& rewriter, Location loc, TypedAttr element, Type type) {
  auto vector = dyn_cast<VectorType>(type);
  TypedAttr value =
      vector ? TypedAttr(DenseElementsAttr::get(
                   VectorType::get(vector.getShape(), element.getType(), vector.getScalableDims()),
                   {Attribute(element)}))
             : element;
  return rewriter.create<arith::ConstantOp>(loc, value.getType(), value)->getResult(0);
}

/// Moves an elementwise op below the broadcasts (`Broadcast`) or the transposes of its
/// operands, all of one source type or of one permutation.
template <class ShapeOp>
struct SinkElementwise : RewritePattern {
  SinkElementwise(TESKContext* context, PatternBenefit benefit)
      : RewritePattern(MatchAnyOpTypeTag(), benefit, context) {}

  LogicalResult matchAndRewrite(Operation* op, PatternRewriter& rewriter) const override {
    if (!op->hasTrait<OpTrait::Elementwise>() || op->getNumResults() != 1 ||
        op->getNumOperands() == 0 || op->getNumRegions() != 0 ||
        !isa<VectorType>(op->getResult(0).getType()))
      return failure();
    ShapeOp first;
    for (Value operand : op->getOperands()) {
      if (!isa<VectorType>(operand.getType())) return failure();
      if (auto shape = operand.getDefiningOp<ShapeOp>()) {
        if (!first) first = shape;
        if (!sameShapeChange(first, shape)) return failure();
      } else if (!splatOf(operand)) {
        return failure();
      }
    }
    if (!first) return failure();
    Type sourceType = sourceOf(first).getType();
    Location loc = op->getLoc();
    IRMapping mapping;
    for (Value operand : op->getOperands()) {
      if (auto shape = operand.getDefiningOp<ShapeOp>()) {
        mapping.map(operand, sourceOf(shape));
        continue;
      }
      Type elementType = getElementTypeOrSelf(operand.getType());
      mapping.map(operand, makeSplat(rewriter, loc, splatOf(operand),
                                     replaceElementType(sourceType, elementType)));
    }
    Operation* narrow = rewriter.clone(*op, mapping);
    Type resultElement = getElementTypeOrSelf(op->getResult(0).getType());
    narrow->getResult(0).setType(replaceElementType(sourceType, resultElement));
    Value widened = rebuild(rewriter, loc, first, narrow->getResult(0),
                            cast<VectorType>(op->getResult(0).getType()));
    rewriter.replaceOp(op, widened);
    return success();
  }

  static Value sourceOf(BroadcastOp op) { return op.getSource(); }
  static Value sourceOf(TransposeOp op) { return op.getVector(); }
  static bool sameShapeChange(BroadcastOp a, BroadcastOp b) {
    auto from = dyn_cast<VectorType>(a.getSource().getType());
    auto other = dyn_cast<VectorType>(b.getSource().getType());
    if (!from || !other) return !from && !other;
    return from.getShape() == other.getShape() && from.getScalableDims() == other.getScalableDims();
  }
  static bool sameShapeChange(TransposeOp a, TransposeOp b) {
    return a.getPermutation() == b.getPermutation() &&
           cast<VectorType>(a.getVector().getType()).getShape() ==
               cast<VectorType>(b.getVector().getType()).getShape();
  }
  static Value rebuild(PatternRewriter& rewriter, Location loc, BroadcastOp, Value narrow,
                       VectorType type) {
    return rewriter.create<BroadcastOp>(loc, Type(type), narrow)->getResult(0);
  }
  static Value rebuild(PatternRewriter& rewriter, Location loc, TransposeOp first, Value narrow,
                       VectorType type) {
    return rewriter.create<TransposeOp>(loc, Type(type), narrow, first.getPermutation())
        ->getResult(0);
  }
};

// --- Extensions and steps ----------------------------------------------------------------

struct FoldExtensionIntoContract : OpRewritePattern<ContractionOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ContractionOp op, PatternRewriter& rewriter) const override {
    Type accElement = getElementTypeOrSelf(op.getAcc().getType());
    Value operands[] = {op.getLhs(), op.getRhs()};
    bool changed = false;
    for (Value& operand : operands) {
      Operation* ext = operand.getDefiningOp();
      if (!ext || !isa<arith::ExtFOp, arith::ExtSIOp>(ext)) continue;
      if (getElementTypeOrSelf(operand.getType()) != accElement) continue;
      operand = ext->getOperand(0);
      changed = true;
    }
    if (!changed) return rewriter.notifyMatchFailure(op, "no signed or float extension to fold");
    rewriter.modifyOpInPlace(op, [&] {
      op->setOperand(0, operands[0]);
      op->setOperand(1, operands[1]);
    });
    return success();
  }
};

struct LowerStep : OpRewritePattern<StepOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(StepOp op, PatternRewriter& rewriter) const override {
    auto type = cast<VectorType>(op.getResult().getType());
    if (type.isScalable()) return rewriter.notifyMatchFailure(op, "a scalable step");
    SmallVector<Attribute> elements;
    for (int64_t i = 0; i < type.getShape()[0]; ++i) elements.push_back(rewriter.getIndexAttr(i));
    auto value = DenseElementsAttr::get(type, elements);
    rewriter.replaceOpWithNewOp<arith::ConstantOp>(op, Type(type), TypedAttr(value));
    return success();
  }
};

}  // namespace

void populateVectorReductionToContractPatterns(RewritePatternSet& patterns,
                                               PatternBenefit benefit) {
  patterns.add<ReductionToContract, FoldIntoContract>(patterns.getContext(), benefit);
  // Before the reads' own lowering, which would otherwise split them first.
  patterns.add<ReadIntoContract>(patterns.getContext(), PatternBenefit(benefit.getBenefit() + 1));
}

void populateSinkVectorOpsPatterns(RewritePatternSet& patterns, PatternBenefit benefit) {
  patterns.add<SinkElementwise<BroadcastOp>, SinkElementwise<TransposeOp>>(patterns.getContext(),
                                                                           benefit);
}

void populateFoldArithExtensionPatterns(RewritePatternSet& patterns) {
  patterns.add<FoldExtensionIntoContract>(patterns.getContext());
}

void populateVectorStepLoweringPatterns(RewritePatternSet& patterns, PatternBenefit benefit) {
  patterns.add<LowerStep>(patterns.getContext(), benefit);
}

}  // namespace tesk::vector
