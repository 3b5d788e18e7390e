// Vectorizing a structured op whose indexing maps are projected permutations. Every operand is
// read whole into a vector over the iteration space (dimensions that its map leaves out repeat),
// the body is widened op by op, and each yielded value is written back, reduced first over the
// reduction loops:
//
//   r = generic {(i, j) -> (i, j), (i, j) -> (i)} ins(a) outs(c) { c + a }
//     ->   va = transfer_read a : vector<4x8>;  vc = transfer_read c : vector<4>
//          vr = multi_reduction add va, vc [1];  r = transfer_write vr, c
#include <map>

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"
#include "tesk/transforms/analysis/ValueBounds.h"
#include "tesk/transforms/vectorization/VectorizationSupport.h"

namespace tesk::linalg::detail {
namespace {

/// The combining kind of a reduction by the op named `name`; empty when it is none.
StringRef combiningKind(StringRef name) {
  static const std::pair<const char*, const char*> kinds[] = {
      {"arith.addf", "add"},          {"arith.addi", "add"},
      {"arith.mulf", "mul"},          {"arith.muli", "mul"},
      {"arith.maximumf", "maximumf"}, {"arith.minimumf", "minimumf"},
      {"arith.maxnumf", "maxnumf"},   {"arith.minnumf", "minnumf"},
      {"arith.maxsi", "maxsi"},       {"arith.minsi", "minsi"},
      {"arith.maxui", "maxui"},       {"arith.minui", "minui"},
      {"arith.andi", "and"},          {"arith.ori", "or"},
      {"arith.xori", "xor"}};
  for (const auto& [op, kind] : kinds)
    if (name == op) return kind;
  return {};
}

bool isScalarType(Type type) { return type.isIntOrIndexOrFloat(); }

/// Whether `op` divides integers, and so faults on a zero divisor, its second operand.
bool isIntegerDivision(Operation& op) {
  static const char* const divisions[] = {"arith.divsi",     "arith.divui",     "arith.remsi",
                                          "arith.remui",     "arith.ceildivsi", "arith.ceildivui",
                                          "arith.floordivsi"};
  StringRef name = op.getName().getStringRef();
  return std::find(std::begin(divisions), std::end(divisions), name) != std::end(divisions);
}

/// How the value yielded for one init comes about when the op has reduction loops.
struct Reduction {
  /// The init is yielded as it is.
  bool passThrough = false;
  Operation* combiner = nullptr;
  StringRef kind;
  /// The value combined into the init.
  Value reduced;
};

/// A body `init + cast(a) * cast(b)` of two shaped inputs, for `vector.contract`.
struct Contraction {
  Operation* mul = nullptr;
  OpOperand* operands[2] = {nullptr, nullptr};
  Operation* casts[2] = {nullptr, nullptr};
};

class StructuredVectorizer {
 public:
  StructuredVectorizer(RewriterBase& rewriter, LinalgOp op, const VectorizeOptions& options,
                       bool flatten)
      : rewriter_(rewriter),
        op_(op),
        options_(options),
        loc_(op->getLoc()),
        flatten_(flatten),
        maps_(op.getIndexingMapsArray()) {}

  LogicalResult check();
  VectorizationResult build();

 private:
  LogicalResult checkMaps();
  /// Refuses a size below a known bound of a dynamic extent: the lanes past it would be lost.
  LogicalResult checkBoundedExtents();
  LogicalResult checkBody();
  LogicalResult checkReductions();
  void findContraction();

  unsigned numLoops() const { return unsigned(shape_.size()); }
  /// The indexing map of `operand`, computed once: a named op computes its maps on each ask.
  AffineMap mapOf(OpOperand* operand) const {
    unsigned index = operand->getOperandNumber();
    return index < maps_.size() ? maps_[index] : AffineMap();
  }
  SmallVector<unsigned> allLoops() const {
    SmallVector<unsigned> loops;
    for (unsigned l = 0; l < numLoops(); ++l) loops.push_back(l);
    return loops;
  }
  SmallVector<unsigned> resultLoops(AffineMap map) const {
    SmallVector<unsigned> loops;
    for (AffineExpr result : map.getResults())
      if (std::optional<unsigned> loop = result.getDimPosition()) loops.push_back(*loop);
    return loops;
  }
  /// The operand dimension that `map` sends `loop` to; -1 when none.
  static int64_t dimOf(AffineMap map, unsigned loop) {
    for (unsigned j = 0; j < map.getResults().size(); ++j)
      if (map.getResult(j).getDimPosition() == loop) return j;
    return -1;
  }
  VectorType vectorType(ArrayRef<unsigned> loops, Type element) const;
  /// The type the body computes in: over the whole iteration space, the two innermost loops
  /// folded into one when flattening.
  VectorType bodyType(Type element) const;
  Value bound(unsigned loop);
  Value maskOver(ArrayRef<unsigned> loops);
  Value zeroIndex();
  /// The zero of `element`, made once: the padding of every read.
  Value zeroOf(Type element);
  /// Reads `operand` into a vector over `loops`, in that order.
  Value read(OpOperand* operand, ArrayRef<unsigned> loops);
  /// Writes `vector`, over `loops`, into the init `operand`.
  Value write(Value vector, OpOperand* operand, ArrayRef<unsigned> loops);
  /// The widened form of a body value: mapped, or read on first use for a block argument.
  Value lookup(Value scalar);
  /// `value` as a vector over the whole iteration space, broadcast when it is uniform.
  Value widen(Value value);
  Value widenIndex(unsigned loop);
  Value contiguousStart(Value index);
  Value widenExtract(tensor::ExtractOp extract);
  /// Whether a masked loop's extent may be 0, so that the op may run no iteration at all.
  bool mayRunNoIteration() const {
    for (unsigned l = 0; l < numLoops(); ++l)
      if (masked_[l] && (ShapedType::isDynamic(extents_[l]) || extents_[l] == 0)) return true;
    return false;
  }
  Value guardedExtract(tensor::ExtractOp extract);
  /// Whether the op runs at least one iteration: every loop that may run none runs some.
  Value runsSomeIteration();
  /// `divisor`, or 1 when the op runs no iteration: a division that the loop never reached then
  /// cannot fault.
  Value guardedDivisor(Value divisor);
  Value widenElementwise(Operation& bodyOp);
  Value buildContraction(OpOperand* init);

  RewriterBase& rewriter_;
  LinalgOp op_;
  const VectorizeOptions& options_;
  Location loc_;
  bool flatten_;
  SmallVector<AffineMap> maps_;

  SmallVector<int64_t> extents_;
  SmallVector<int64_t> shape_;
  SmallVector<bool> scalable_;
  SmallVector<bool> masked_;
  SmallVector<unsigned> parallel_, reduction_;
  SmallVector<Reduction> reductions_;
  std::optional<Contraction> contraction_;
  /// Body values whose value changes with the loops.
  DenseSet<const void*> varying_;
  /// Body ops that the reduction or contraction builds itself.
  DenseSet<Operation*> skipped_;

  IRMapping mapping_;
  /// Uniform values and their broadcasts over the iteration space.
  IRMapping broadcasts_;
  std::vector<Value> bounds_;
  std::map<std::vector<unsigned>, Value> masks_;
  Value zeroIndex_;
  std::map<const void*, Value> zeros_;
};

LogicalResult StructuredVectorizer::check() {
  if (!op_.getBlock())
    return rewriter_.notifyMatchFailure(op_, "expected a structured op with a body");
  if (!op_.hasPureTensorSemantics() && !op_.hasPureBufferSemantics())
    return rewriter_.notifyMatchFailure(op_, "expected an op on tensors or on buffers, not both");
  if (failed(checkMaps())) return failure();
  extents_ = op_.getStaticLoopRanges();
  if (failed(computeVectorShape(rewriter_, op_, extents_, options_, shape_, scalable_)))
    return failure();
  for (unsigned l = 0; l < numLoops(); ++l)
    masked_.push_back(needsMask(extents_[l], shape_[l], scalable_[l], options_));
  if (failed(checkBoundedExtents())) return failure();
  op_.getParallelDims(parallel_);
  op_.getReductionDims(reduction_);
  if (parallel_.size() + reduction_.size() != numLoops())
    return rewriter_.notifyMatchFailure(op_, "expected parallel and reduction loops only");
  if (failed(checkBody()) || failed(checkReductions())) return failure();
  findContraction();
  // Flattening widens elementwise work only, over static loops that need no mask.
  bool elementwiseOnly = true;
  for (Operation& bodyOp : *op_.getBlock())
    elementwiseOnly = elementwiseOnly && !isa<IndexOp, tensor::ExtractOp>(&bodyOp);
  flatten_ = flatten_ && numLoops() >= 2 && reduction_.empty() && elementwiseOnly &&
             !quab::is_contained(masked_, true) && !quab::is_contained(scalable_, true);
  return success();
}

LogicalResult StructuredVectorizer::checkMaps() {
  for (OpOperand& operand : op_->getOpOperands()) {
    if (op_.isScalar(&operand)) {
      if (op_.isDpsInit(&operand))
        return rewriter_.notifyMatchFailure(op_, "expected shaped inits");
      continue;
    }
    AffineMap map = mapOf(&operand);
    if (!map.isProjectedPermutation(/*allowZeros=*/true))
      return rewriter_.notifyMatchFailure(op_,
                                          "expected indexing maps that are projected permutations");
    // A constant index reads the one element of a dimension of size 1.
    ArrayRef<int64_t> shape = op_.getShape(&operand);
    for (unsigned j = 0; j < map.getResults().size(); ++j)
      if (!map.getResult(j).getDimPosition() && (op_.isDpsInit(&operand) || shape[j] != 1))
        return rewriter_.notifyMatchFailure(
            op_, "expected a constant index only into an input dimension of size 1");
  }
  // Each init element is written once: its map names every parallel loop, no reduction loop.
  SmallVector<IteratorType> iterators = op_.getIteratorTypesArray();
  unsigned numParallel =
      unsigned(std::count(iterators.begin(), iterators.end(), IteratorType::parallel));
  for (unsigned i = 0; i < op_.getNumDpsInits(); ++i) {
    OpOperand* init = op_.getDpsInitOperand(i);
    AffineMap map = mapOf(init);
    if (map.getResults().size() != numParallel)
      return rewriter_.notifyMatchFailure(op_, "expected init maps over every parallel loop");
    for (unsigned j = 0; j < map.getResults().size(); ++j)
      if (iterators[map.getDimPosition(j)] != IteratorType::parallel)
        return rewriter_.notifyMatchFailure(op_, "expected init maps over every parallel loop");
  }
  return success();
}

LogicalResult StructuredVectorizer::checkBoundedExtents() {
  if (options_.assumeDynamicDimsMatchVecSizes) return success();
  for (unsigned l = 0; l < numLoops(); ++l) {
    if (!ShapedType::isDynamic(extents_[l]) || scalable_[l]) continue;
    // Every operand that the loop walks has its extent: the least bound of them bounds it.
    std::optional<int64_t> upper;
    for (OpOperand& operand : op_->getOpOperands()) {
      int64_t dim = op_.isScalar(&operand) ? -1 : dimOf(mapOf(&operand), l);
      if (dim < 0) continue;
      if (std::optional<int64_t> bound = computeDimUpperBound(operand.get(), dim))
        upper = upper ? std::min(*upper, *bound) : *bound;
    }
    if (upper && *upper > shape_[l])
      return rewriter_.notifyMatchFailure(op_, [&](Diagnostic& diag) {
        diag << "expected vector size " << shape_[l] << " to cover the extent of loop "
             << int64_t(l) << ", which may reach " << *upper;
      });
  }
  return success();
}

LogicalResult StructuredVectorizer::checkBody() {
  Block* body = op_.getBlock();
  for (unsigned i = 0; i < op_.getNumDpsInputs(); ++i)
    if (!op_.isScalar(op_.getDpsInputOperand(i))) varying_.insert(body->getArgument(i).getImpl());
  for (BlockArgument arg : op_.getRegionOutputArgs()) varying_.insert(arg.getImpl());
  auto isVarying = [&](Value v) { return varying_.contains(v.getImpl()); };
  for (Operation& bodyOp : *body) {
    if (&bodyOp == body->getTerminator()) continue;
    if (bodyOp.getNumRegions() != 0)
      return rewriter_.notifyMatchFailure(op_, [&](Diagnostic& diag) {
        diag << "cannot widen '" << bodyOp.getName().getStringRef() << "', which has regions";
      });
    bool varying = quab::any_of(bodyOp.getOperands(), isVarying);
    if (isa<IndexOp>(&bodyOp)) {
      varying = true;
    } else if (auto extract = dyn_cast<tensor::ExtractOp>(&bodyOp)) {
      Operation* source = extract.getTensor().getDefiningOp();
      if (source && op_->isProperAncestor(source))
        return rewriter_.notifyMatchFailure(op_,
                                            "cannot widen an extract from a tensor of the body");
      if (varying && extract.getIndices().size() > 1 && !options_.vectorizeNDExtract)
        return rewriter_.notifyMatchFailure(
            op_, "cannot widen an extract of more than one dimension without vectorize_nd_extract");
    } else {
      bool elementwise = bodyOp.hasTrait<OpTrait::Elementwise>() || isa<arith::SelectOp>(&bodyOp) ||
                         bodyOp.hasTrait<OpTrait::ConstantLike>();
      bool scalars = quab::all_of(bodyOp.getOperandTypes(), isScalarType) &&
                     quab::all_of(bodyOp.getResultTypes(), isScalarType);
      if (!elementwise || !scalars || bodyOp.getNumResults() != 1)
        return rewriter_.notifyMatchFailure(op_, [&](Diagnostic& diag) {
          diag << "cannot widen '" << bodyOp.getName().getStringRef() << "' in the body";
        });
    }
    if (varying)
      for (Value result : bodyOp.getResults()) varying_.insert(result.getImpl());
  }
  return success();
}

LogicalResult StructuredVectorizer::checkReductions() {
  ArrayRef<BlockArgument> outArgs = op_.getRegionOutputArgs();
  Operation* yield = op_.getBlock()->getTerminator();
  if (reduction_.empty()) return success();
  for (unsigned i = 0; i < outArgs.size(); ++i) {
    Reduction reduction;
    if (yield->getOperand(i) == outArgs[i]) {
      reduction.passThrough = true;
      if (!quab::all_of(outArgs[i].getUsers(), [&](Operation* user) { return user == yield; }))
        return rewriter_.notifyMatchFailure(op_, "cannot widen a use of an init over a reduction");
      reductions_.push_back(reduction);
      continue;
    }
    SmallVector<Operation*> combiners;
    reduction.reduced = matchReduction(outArgs, i, combiners);
    if (!reduction.reduced || combiners.size() != 1)
      return rewriter_.notifyMatchFailure(op_, "expected each init over a reduction to be reduced");
    reduction.combiner = combiners.front();
    reduction.kind = combiningKind(reduction.combiner->getName().getStringRef());
    if (reduction.kind.empty())
      return rewriter_.notifyMatchFailure(op_, [&](Diagnostic& diag) {
        diag << "cannot reduce by '" << reduction.combiner->getName().getStringRef() << "'";
      });
    // The running value may only meet the combiner, which the reduction takes over.
    if (!outArgs[i].hasOneUse() || !reduction.combiner->getResult(0).hasOneUse())
      return rewriter_.notifyMatchFailure(op_, "cannot widen a use of an init over a reduction");
    skipped_.insert(reduction.combiner);
    reductions_.push_back(reduction);
  }
  return success();
}

void StructuredVectorizer::findContraction() {
  if (!options_.createNamedContraction || reductions_.size() != 1 || reductions_[0].passThrough ||
      reductions_[0].kind != "add")
    return;
  Operation* mul = reductions_[0].reduced.getDefiningOp();
  if (!mul || !isa<arith::MulFOp, arith::MulIOp>(mul) || !mul->getResult(0).hasOneUse()) return;
  Contraction contraction;
  contraction.mul = mul;
  Block* body = op_.getBlock();
  for (unsigned side = 0; side < 2; ++side) {
    Value factor = mul->getOperand(side);
    if (Operation* cast = factor.getDefiningOp()) {
      if (cast->getNumOperands() != 1 || !cast->hasTrait<OpTrait::Elementwise>() ||
          !factor.hasOneUse())
        return;
      contraction.casts[side] = cast;
      factor = cast->getOperand(0);
    }
    auto arg = dyn_cast<BlockArgument>(factor);
    if (!arg || arg.getOwner() != body || arg.getArgNumber() >= op_.getNumDpsInputs() ||
        !arg.hasOneUse())
      return;
    OpOperand* operand = op_.getDpsInputOperand(arg.getArgNumber());
    if (op_.isScalar(operand) || !mapOf(operand).isProjectedPermutation()) return;
    contraction.operands[side] = operand;
  }
  if (contraction.operands[0] == contraction.operands[1]) return;
  skipped_.insert(mul);
  for (Operation* cast : contraction.casts)
    if (cast) skipped_.insert(cast);
  contraction_ = contraction;
}

VectorType StructuredVectorizer::vectorType(ArrayRef<unsigned> loops, Type element) const {
  SmallVector<int64_t> shape;
  SmallVector<bool> scalable;
  for (unsigned l : loops) {
    shape.push_back(shape_[l]);
    scalable.push_back(scalable_[l]);
  }
  return VectorType::get(shape, element, scalable);
}

VectorType StructuredVectorizer::bodyType(Type element) const {
  VectorType full = vectorType(allLoops(), element);
  if (!flatten_) return full;
  SmallVector<int64_t> shape(shape_.begin(), shape_.end() - 2);
  shape.push_back(shape_[numLoops() - 2] * shape_[numLoops() - 1]);
  return VectorType::get(shape, element);
}

Value StructuredVectorizer::zeroOf(Type element) {
  Value& zero = zeros_[element.getImpl()];
  if (!zero) zero = makeZero(rewriter_, loc_, element);
  return zero;
}

Value StructuredVectorizer::zeroIndex() {
  if (!zeroIndex_) zeroIndex_ = makeIndex(rewriter_, loc_, 0);
  return zeroIndex_;
}

Value StructuredVectorizer::bound(unsigned loop) {
  if (bounds_.empty()) bounds_.resize(numLoops());
  if (bounds_[loop]) return bounds_[loop];
  for (OpOperand& operand : op_->getOpOperands()) {
    if (op_.isScalar(&operand)) continue;
    int64_t dim = dimOf(mapOf(&operand), loop);
    if (dim >= 0) return bounds_[loop] = makeDimSize(rewriter_, loc_, operand.get(), dim);
  }
  // The verifier ties every loop to some operand dimension.
  return bounds_[loop] = makeIndex(rewriter_, loc_, shape_[loop]);
}

Value StructuredVectorizer::maskOver(ArrayRef<unsigned> loops) {
  if (!quab::any_of(loops, [&](unsigned l) { return bool(masked_[l]); })) return Value();
  std::vector<unsigned> key(loops.begin(), loops.end());
  if (Value mask = masks_[key]) return mask;
  SmallVector<Value> bounds;
  for (unsigned l : loops) bounds.push_back(bound(l));
  VectorType type = vectorType(loops, rewriter_.getI1Type());
  return masks_[key] = makeMask(rewriter_, loc_, type.getShape(), type.getScalableDims(), bounds);
}

Value StructuredVectorizer::read(OpOperand* operand, ArrayRef<unsigned> loops) {
  AffineMap map = mapOf(operand);
  SmallVector<int64_t> sourceDims;
  SmallVector<bool> inBounds;
  for (unsigned l : loops) {
    int64_t dim = dimOf(map, l);
    sourceDims.push_back(dim);
    inBounds.push_back(dim < 0 || !masked_[l]);
  }
  Value mask = maskOver(loops);
  SmallVector<Value> indices(map.getResults().size(), zeroIndex());
  VectorType type = vectorType(loops, getElementTypeOrSelf(operand->get().getType()));
  return makeRead(rewriter_, loc_, operand->get(), indices, type.getShape(), type.getScalableDims(),
                  sourceDims, inBounds, mask, zeroOf(type.getElementType()));
}

Value StructuredVectorizer::write(Value vector, OpOperand* operand, ArrayRef<unsigned> loops) {
  AffineMap map = mapOf(operand);
  SmallVector<int64_t> destDims;
  SmallVector<bool> inBounds;
  for (unsigned l : loops) {
    destDims.push_back(dimOf(map, l));
    inBounds.push_back(!masked_[l]);
  }
  Value mask = maskOver(loops);
  SmallVector<Value> indices(map.getResults().size(), zeroIndex());
  return makeWrite(rewriter_, loc_, vector, operand->get(), indices, destDims, inBounds, mask);
}

Value StructuredVectorizer::lookup(Value scalar) {
  if (Value mapped = mapping_.lookupOrNull(scalar)) return mapped;
  auto arg = dyn_cast<BlockArgument>(scalar);
  if (!arg || arg.getOwner() != op_.getBlock()) return scalar;
  OpOperand* operand = &op_->getOpOperand(arg.getArgNumber());
  Value value = op_.isScalar(operand) ? operand->get() : read(operand, allLoops());
  if (flatten_ && !op_.isScalar(operand))
    value = rewriter_
                .create<vector::ShapeCastOp>(
                    loc_, Type(bodyType(getElementTypeOrSelf(value.getType()))), value)
                ->getResult(0);
  mapping_.map(scalar, value);
  return value;
}

Value StructuredVectorizer::widen(Value value) {
  if (isa<VectorType>(value.getType())) return value;
  if (Value widened = broadcasts_.lookupOrNull(value)) return widened;
  VectorType type = bodyType(value.getType());
  Value widened = rewriter_.create<vector::BroadcastOp>(loc_, Type(type), value)->getResult(0);
  broadcasts_.map(value, widened);
  return widened;
}

Value StructuredVectorizer::widenIndex(unsigned loop) {
  Value step =
      rewriter_.create<vector::StepOp>(loc_, Type(vectorType({loop}, rewriter_.getIndexType())))
          ->getResult(0);
  if (numLoops() == 1) return step;
  // Broadcasting adds leading dimensions: put the loop last, then move it into its place.
  SmallVector<unsigned> order;
  for (unsigned l = 0; l < numLoops(); ++l)
    if (l != loop) order.push_back(l);
  order.push_back(loop);
  Value broadcast = rewriter_
                        .create<vector::BroadcastOp>(
                            loc_, Type(vectorType(order, rewriter_.getIndexType())), step)
                        ->getResult(0);
  if (loop == numLoops() - 1) return broadcast;
  SmallVector<int64_t> permutation;
  for (unsigned i = 0; i < numLoops(); ++i)
    permutation.push_back(i < loop ? i : i == loop ? numLoops() - 1 : i - 1);
  return rewriter_
      .create<vector::TransposeOp>(loc_, Type(vectorType(allLoops(), rewriter_.getIndexType())),
                                   broadcast, ArrayRef<int64_t>(permutation))
      ->getResult(0);
}

/// The start of a run of consecutive elements that `index` walks along the innermost loop: 0
/// for that loop's index, `u` for `u + index`, where `u` is the same on every lane; null when
/// `index` is no such thing.
Value StructuredVectorizer::contiguousStart(Value index) {
  auto isInnermostIndex = [&](Value v) {
    auto loop = dyn_cast<IndexOp>(v.getDefiningOp());
    return loop && loop.getDim() == numLoops() - 1;
  };
  if (isInnermostIndex(index)) return zeroIndex();
  auto add = dyn_cast<arith::AddIOp>(index.getDefiningOp());
  if (!add) return Value();
  for (unsigned side = 0; side < 2; ++side) {
    Value other = add->getOperand(1 - side);
    if (isInnermostIndex(add->getOperand(side)) && !varying_.contains(other.getImpl()))
      return lookup(other);
  }
  return Value();
}

Value StructuredVectorizer::widenExtract(tensor::ExtractOp extract) {
  Value source = extract.getTensor();
  auto sourceType = cast<RankedTensorType>(source.getType());
  int64_t rank = sourceType.getRank();
  // Only the last index varies, one by one along the innermost loop: one read of a row.
  ValueRange indices = extract.getIndices();
  bool leadingUniform = true;
  for (int64_t k = 0; k + 1 < rank; ++k)
    leadingUniform = leadingUniform && !varying_.contains(indices[k].getImpl());
  if (Value start = leadingUniform ? contiguousStart(indices[rank - 1]) : Value()) {
    SmallVector<Value> at;
    for (int64_t k = 0; k + 1 < rank; ++k) at.push_back(lookup(indices[k]));
    at.push_back(start);
    unsigned inner = numLoops() - 1;
    VectorType rowType = vectorType({inner}, sourceType.getElementType());
    // Lanes past the row read zero; they lie past the extent of the loop or are masked off.
    Value mask = maskOver({inner});
    if (mayRunNoIteration()) {
      // When no loop runs, the uniform indices may lie outside the source: no lane is read then.
      Value lanes =
          rewriter_.create<arith::SelectOp>(loc_, runsSomeIteration(), bound(inner), zeroIndex())
              ->getResult(0);
      mask = makeMask(rewriter_, loc_, rowType.getShape(), rowType.getScalableDims(), {lanes});
    }
    Value row = makeRead(rewriter_, loc_, source, at, rowType.getShape(), rowType.getScalableDims(),
                         {rank - 1}, {false}, mask);
    if (numLoops() == 1) return row;
    return rewriter_
        .create<vector::BroadcastOp>(loc_,
                                     Type(vectorType(allLoops(), sourceType.getElementType())), row)
        ->getResult(0);
  }
  // Otherwise a gather from the source flattened to one dimension, at the row-major linear index.
  Value linear = widen(lookup(extract.getIndices()[0]));
  for (int64_t k = 1; k < rank; ++k) {
    Value size = widen(makeDimSize(rewriter_, loc_, source, k));
    Value scaled = rewriter_.create<arith::MulIOp>(loc_, linear, size)->getResult(0);
    linear = rewriter_.create<arith::AddIOp>(loc_, scaled, widen(lookup(extract.getIndices()[k])))
                 ->getResult(0);
  }
  if (rank > 1) {
    SmallVector<int64_t> all;
    for (int64_t k = 0; k < rank; ++k) all.push_back(k);
    source = rewriter_
                 .create<tensor::CollapseShapeOp>(loc_, source, ArrayRef<SmallVector<int64_t>>{all})
                 ->getResult(0);
  }
  Value mask = maskOver(allLoops());
  if (!mask) {
    VectorType maskType = vectorType(allLoops(), rewriter_.getI1Type());
    mask =
        rewriter_.create<vector::ConstantMaskOp>(loc_, Type(maskType), ArrayRef<int64_t>(shape_))
            ->getResult(0);
  }
  Value passThrough = widen(makeZero(rewriter_, loc_, sourceType.getElementType()));
  VectorType type = vectorType(allLoops(), sourceType.getElementType());
  return rewriter_
      .create<vector::GatherOp>(loc_, Type(type), source, ValueRange{zeroIndex()}, linear, mask,
                                passThrough)
      ->getResult(0);
}

/// An extract at indices that do not vary, in an op that may run no iteration: the op then never
/// reads the source, whose indices may lie outside it. A one-lane read that may leave the source
/// reads zero there instead of past its end.
Value StructuredVectorizer::guardedExtract(tensor::ExtractOp extract) {
  Value source = extract.getTensor();
  auto sourceType = cast<RankedTensorType>(source.getType());
  int64_t rank = sourceType.getRank();
  SmallVector<Value> at;
  for (Value index : extract.getIndices()) at.push_back(lookup(index));
  SmallVector<int64_t> ones(rank, 1), dims, zeros(rank, 0);
  for (int64_t k = 0; k < rank; ++k) dims.push_back(k);
  SmallVector<bool> fixed(rank, false), inBounds(rank, false);
  Value lane = makeRead(rewriter_, loc_, source, at, ones, fixed, dims, inBounds, Value());
  return rewriter_
      .create<vector::ExtractOp>(loc_, Type(sourceType.getElementType()), lane, ValueRange(),
                                 ArrayRef<int64_t>(zeros))
      ->getResult(0);
}

Value StructuredVectorizer::runsSomeIteration() {
  Value runs;
  for (unsigned l = 0; l < numLoops(); ++l) {
    if (!masked_[l] || (!ShapedType::isDynamic(extents_[l]) && extents_[l] != 0)) continue;
    Value nonEmpty =
        rewriter_.create<arith::CmpIOp>(loc_, arith::CmpIPredicate::sgt, bound(l), zeroIndex())
            ->getResult(0);
    runs = runs ? rewriter_.create<arith::AndIOp>(loc_, runs, nonEmpty)->getResult(0) : nonEmpty;
  }
  return runs;
}

Value StructuredVectorizer::guardedDivisor(Value divisor) {
  Type type = divisor.getType();
  Value one = arith::makeConstant(rewriter_, IntegerAttr::get(type, 1), type, loc_)->getResult(0);
  return rewriter_.create<arith::SelectOp>(loc_, runsSomeIteration(), divisor, one)->getResult(0);
}

Value StructuredVectorizer::widenElementwise(Operation& bodyOp) {
  IRMapping operands;
  for (Value operand : bodyOp.getOperands()) operands.map(operand, widen(lookup(operand)));
  // Masked-off lanes hold zeros: an integer division there divides by one instead, so that no
  // lane that is never stored can fault.
  if (Value mask = isIntegerDivision(bodyOp) ? maskOver(allLoops()) : Value()) {
    Value divisor = operands.lookup(bodyOp.getOperand(1));
    Type element = getElementTypeOrSelf(divisor.getType());
    Value one = widen(
        arith::makeConstant(rewriter_, IntegerAttr::get(element, 1), element, loc_)->getResult(0));
    operands.map(bodyOp.getOperand(1),
                 rewriter_.create<arith::SelectOp>(loc_, mask, divisor, one)->getResult(0));
  }
  Operation* widened = rewriter_.clone(bodyOp, operands);
  Value result = widened->getResult(0);
  result.setType(bodyType(result.getType()));
  return result;
}

Value StructuredVectorizer::buildContraction(OpOperand* init) {
  const Contraction& c = *contraction_;
  SmallVector<Value> factors;
  for (unsigned side = 0; side < 2; ++side) {
    SmallVector<unsigned> loops = resultLoops(mapOf(c.operands[side]));
    Value factor = read(c.operands[side], loops);
    if (Operation* cast = c.casts[side]) {
      IRMapping operands;
      operands.map(cast->getOperand(0), factor);
      Operation* widened = rewriter_.clone(*cast, operands);
      widened->getResult(0).setType(vectorType(loops, cast->getResult(0).getType()));
      factor = widened->getResult(0);
    }
    factors.push_back(factor);
  }
  SmallVector<unsigned> accLoops = resultLoops(mapOf(init));
  Value acc = read(init, accLoops);
  SmallVector<Attribute> maps, iterators;
  for (OpOperand* operand : {c.operands[0], c.operands[1], init})
    maps.push_back(AffineMapAttr::get(mapOf(operand)));
  for (IteratorType kind : op_.getIteratorTypesArray())
    iterators.push_back(rewriter_.getStringAttr(stringifyIteratorType(kind)));
  Value mask = maskOver(allLoops());
  Value result =
      buildMasked(rewriter_, loc_, mask, TypeRange{acc.getType()}, [&](OpBuilder& b) {
        return SmallVector<Value>{b.create<vector::ContractionOp>(loc_, factors[0], factors[1], acc,
                                                                  b.getArrayAttr(maps),
                                                                  b.getArrayAttr(iterators), "add")
                                      ->getResult(0)};
      }).front();
  return write(result, init, accLoops);
}

VectorizationResult StructuredVectorizer::build() {
  Block* body = op_.getBlock();
  for (Operation& bodyOp : *body) {
    if (&bodyOp == body->getTerminator() || skipped_.contains(&bodyOp)) continue;
    Value widened;
    bool varying = varying_.contains(bodyOp.getResult(0).getImpl());
    if (auto index = dyn_cast<IndexOp>(&bodyOp)) {
      widened = widenIndex(unsigned(index.getDim()));
    } else if (!varying) {
      // The same on every lane: computed once, as a scalar.
      auto extract = dyn_cast<tensor::ExtractOp>(&bodyOp);
      if (extract && !extract.getIndices().empty() && mayRunNoIteration()) {
        widened = guardedExtract(extract);
      } else {
        IRMapping operands;
        for (Value operand : bodyOp.getOperands()) operands.map(operand, lookup(operand));
        if (isIntegerDivision(bodyOp) && mayRunNoIteration())
          operands.map(bodyOp.getOperand(1), guardedDivisor(lookup(bodyOp.getOperand(1))));
        widened = rewriter_.clone(bodyOp, operands)->getResult(0);
      }
    } else if (auto extract = dyn_cast<tensor::ExtractOp>(&bodyOp)) {
      widened = widenExtract(extract);
    } else {
      widened = widenElementwise(bodyOp);
    }
    mapping_.map(bodyOp.getResult(0), widened);
  }

  VectorizationResult result;
  Operation* yield = body->getTerminator();
  for (unsigned i = 0; i < op_.getNumDpsInits(); ++i) {
    OpOperand* init = op_.getDpsInitOperand(i);
    Value written;
    if (reduction_.empty()) {
      Value value = widen(lookup(yield->getOperand(i)));
      if (flatten_)
        value = rewriter_
                    .create<vector::ShapeCastOp>(
                        loc_, Type(vectorType(allLoops(), getElementTypeOrSelf(value.getType()))),
                        value)
                    ->getResult(0);
      written = write(value, init, allLoops());
    } else if (reductions_[i].passThrough) {
      written = init->get();
    } else if (contraction_) {
      written = buildContraction(init);
    } else {
      const Reduction& reduction = reductions_[i];
      Value source = widen(lookup(reduction.reduced));
      Value acc = read(init, parallel_);
      bool toScalar = parallel_.empty();
      if (toScalar)
        acc = rewriter_
                  .create<vector::ExtractOp>(loc_, Type(getElementTypeOrSelf(acc.getType())), acc,
                                             ValueRange(), ArrayRef<int64_t>())
                  ->getResult(0);
      SmallVector<int64_t> dims(reduction_.begin(), reduction_.end());
      Value mask = maskOver(allLoops());
      Value reduced =
          buildMasked(rewriter_, loc_, mask, TypeRange{acc.getType()}, [&](OpBuilder& b) {
            return SmallVector<Value>{b.create<vector::MultiDimReductionOp>(loc_, source, acc,
                                                                            reduction.kind,
                                                                            ArrayRef<int64_t>(dims))
                                          ->getResult(0)};
          }).front();
      if (toScalar)
        reduced = rewriter_
                      .create<vector::BroadcastOp>(
                          loc_, Type(VectorType::get({}, reduced.getType())), reduced)
                      ->getResult(0);
      written = write(reduced, init, parallel_);
    }
    if (op_.hasPureTensorSemantics()) result.replacements.push_back(written);
  }
  return result;
}

}  // namespace

bool canVectorizeStructuredOp(LinalgOp op) {
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  for (OpOperand& operand : op->getOpOperands())
    if (!op.isScalar(&operand) &&
        !maps[operand.getOperandNumber()].isProjectedPermutation(/*allowZeros=*/true))
      return false;
  return true;
}

FailureOr<VectorizationResult> vectorizeStructuredOp(RewriterBase& rewriter, LinalgOp op,
                                                     const VectorizeOptions& options,
                                                     bool flattenInnerLoops) {
  StructuredVectorizer vectorizer(rewriter, op, options, flattenInnerLoops);
  if (failed(vectorizer.check())) return failure();
  return vectorizer.build();
}

}  // namespace tesk::linalg::detail
