// The predicates of a match body: each tests one property of the matched structured op and may
// capture what it found.
#include "tesk/linalg/LinalgMatchOps.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"

namespace tesk::transform {
namespace {

using DSF = DiagnosedSilenceableFailure;

// Order and duplicates are kept, and an empty list gives an empty parameter list. Values 4 and 8
// become two 64-bit integer attributes, 4 then 8.
SmallVector<Attribute> toParams(TESKContext* context, ArrayRef<int64_t> values) {
  SmallVector<Attribute> params;
  for (int64_t value : values)
    params.push_back(IntegerAttr::get(IntegerType::get(context, 64), value));
  return params;
}

// Takes any container with begin and end, whatever integer type it holds, and widens the elements
// to int64_t so that toParams stays the single place that builds the attributes.
template <class Range>
SmallVector<Attribute> dimsToParams(TESKContext* context, const Range& dims) {
  SmallVector<int64_t> values(dims.begin(), dims.end());
  return toParams(context, values);
}

}  // namespace

// --- elemental_bitwidth ---------------------------------------------------------------------

DSF MatchStructuredElementalBitwidthOp::matchValue(Value payload, TransformResults& results,
                                                   TransformState&) {
  Type type = payload.getType();
  // A shaped type is replaced by its element type and a scalar type stays as it is, so a 4x8
  // tensor of f32 and a plain f32 both report 32.
  Type element = type;
  if (auto shaped = dyn_cast<ShapedType>(type)) element = shaped.getElementType();
  // This test must come before the width is read, since getIntOrFloatBitWidth only makes sense for
  // integer and float types. The message prints the full payload type, not just the element type.
  if (!element.isIntOrFloat())
    return emitSilenceableFailure(getLoc()) << "unsupported type for bitwidth extraction: " << type;
  results.setParams(getResult(), toParams(getContext(), {element.getIntOrFloatBitWidth()}));
  return DSF::success();
}

// --- body -----------------------------------------------------------------------------------

LogicalResult MatchStructuredBodyOp::verify() {
  // Each term adds 0 or 1. The two attributes are tested for presence and not for value, so a
  // reduction position of 0 still counts as a condition.
  int conditions = bool(getReductionPositionAttr()) + getPassthrough() + getElementwise() +
                   bool(getContractionAttr());
  if (conditions > 1)
    return emitOpError(
        "only one of {reduction_position, passthrough, elementwise, contraction} is allowed");
  // matchOperation reads elements 0 and 1 without checking the size again, so it depends on this
  // test.
  if (ArrayAttr contraction = getContractionAttr(); contraction && contraction.size() != 2)
    return emitOpError("expects contraction to contain two elements");
  return success();
}

// Tries the conditions one after another and returns from the first that is set. The verifier
// admits at most one, so the order of the branches does not affect the outcome.
DSF MatchStructuredBodyOp::matchOperation(Operation* payload, TransformResults&, TransformState&) {
  auto linalgOp = cast<linalg::LinalgOp>(payload);
  if (IntegerAttr position = getReductionPositionAttr()) {
    // The whole position is checked against the inits, so that no large or negative value
    // selects an init once cut to 32 bits.
    int64_t index = position.getInt();
    SmallVector<Operation*> combiners;
    // The range test runs first and short-circuits, so matchReduction never sees an index outside
    // the inits. With two inits, positions 0 and 1 go on, while -1 and 2 fail here.
    if (index < 0 || index >= int64_t(linalgOp.getNumDpsInits()) ||
        !matchReduction(linalgOp.getRegionOutputArgs(), unsigned(index), combiners))
      return emitSilenceableFailure(getLoc(), "could not match reduction");
    // matchReduction may succeed with a chain of several combiners. This condition accepts just
    // one, so a longer chain is refused even though it was recognised as a reduction.
    if (combiners.size() != 1)
      return emitSilenceableFailure(getLoc(), "reduction combiner is not a single op");
    return DSF::success();
  }
  if (getPassthrough()) {
    Block* block = linalgOp.getBlock();
    // Stays null when there is no block or the block is empty, which makes the comparison below
    // fail instead of reading a last op that does not exist.
    Operation* terminator = block && !block->empty() ? &block->back() : nullptr;
    ArrayRef<BlockArgument> inputs = linalgOp.getRegionInputArgs();
    // Comparing the counts first keeps getOperand(i) in range. With input arguments a and b,
    // yielding a, b matches, while yielding b, a or only a does not.
    bool same = terminator && terminator->getNumOperands() == inputs.size();
    for (size_t i = 0; same && i < inputs.size(); ++i)
      same = terminator->getOperand(i) == Value(inputs[i]);
    if (!same) return emitSilenceableFailure(getLoc(), "not a passthrough");
    return DSF::success();
  }
  if (getElementwise()) {
    if (!linalg::isElementwise(linalgOp))
      return emitSilenceableFailure(getLoc(), "not elementwise");
    return DSF::success();
  }
  if (ArrayAttr contraction = getContractionAttr()) {
    // Element 0 names the elementwise op and element 1 the reduction op. The casts require both to
    // be string attributes.
    StringRef elementwise = cast<StringAttr>(contraction[0]).getValue();
    StringRef reduction = cast<StringAttr>(contraction[1]).getValue();
    std::string reason;
    raw_ostream errs(reason);
    Block* block = linalgOp.getBlock();
    // The callback compares full op names, so the pair "arith.mulf" and "arith.addf" does not
    // accept integer arithmetic. The test on block guards the dereference, and errs collects the
    // reason for a refusal.
    bool matches = block && linalg::detail::isContractionBody(
                                *block,
                                [&](Operation* first, Operation* second) {
                                  return first->getName().getStringRef() == elementwise &&
                                         second->getName().getStringRef() == reduction;
                                },
                                errs);
    // Without a block isContractionBody never ran and wrote nothing, so the reason is supplied
    // here.
    if (!block) errs << "expected a body";
    if (!matches) return emitSilenceableFailure(getLoc()) << "contraction: " << reason;
    return DSF::success();
  }
  (void)emitError("unknown body condition");
  // Reached when no condition is set, which the verifier lets through. The failure is definite, so
  // an enclosing structured match returns it even when it suppresses silenceable failures.
  return DSF::definiteFailure();
}

// --- dim ------------------------------------------------------------------------------------

LogicalResult MatchStructuredDimOp::verify() {
  // matchOperation collects a single list of dimensions, the parallel ones or the reduction ones,
  // so it has no way to honour both flags.
  if (getParallel() && getReduction())
    return emitOpError("cannot request the same dimension to be both parallel and reduction");
  return verifyTransformMatchDimsOp(getOperation(), getRawDimList(), getIsInverted(), getIsAll());
}

// Turns the written list and its all and inverted flags into concrete loop indices, with the
// payload's loop count as the bound. The result depends on the payload, so it cannot be computed
// once for the match op.
DSF MatchStructuredDimOp::getDimensionsFor(linalg::LinalgOp payload,
                                           SmallVectorImpl<int64_t>& dims) {
  DSF expanded = expandTargetSpecification(getLoc(), getIsAll(), getIsInverted(), getRawDimList(),
                                           payload.getNumLoops(), dims);
  // Only a silenceable failure gets the note. Success and definite failure are passed on
  // unchanged.
  if (expanded.isSilenceableFailure())
    expanded.attachNote(payload->getLoc())
        << "while considering dimensions of this payload operation";
  return expanded;
}

DSF MatchStructuredDimOp::matchOperation(Operation* payload, TransformResults& results,
                                         TransformState&) {
  auto linalgOp = cast<linalg::LinalgOp>(payload);
  SmallVector<int64_t> dims;
  DSF expanded = getDimensionsFor(linalgOp, dims);
  if (!expanded.succeeded()) return expanded;
  // With neither flag set, the kind of the dimensions is not checked and the op only reports
  // sizes.
  if (getParallel() || getReduction()) {
    SmallVector<unsigned> kinds;
    if (getParallel())
      linalgOp.getParallelDims(kinds);
    else
      linalgOp.getReductionDims(kinds);
    // Every selected dimension has to be of the requested kind, and the first that is not ends the
    // match. For loops parallel, parallel, reduction, asking for 0 and 2 to be parallel fails on
    // dimension #2.
    for (int64_t dim : dims)
      if (!quab::is_contained(kinds, unsigned(dim)))
        return emitSilenceableFailure(getLoc()) << "expects dimension #" << dim << " to be "
                                                << (getParallel() ? "parallel" : "reduction");
  }
  // The result is optional. Without it the op is a pure test, and nothing is left to bind.
  if (!getResult()) return DSF::success();
  SmallVector<int64_t> ranges = linalgOp.getStaticLoopRanges();
  SmallVector<int64_t> sizes;
  // Sizes follow the order of dims, not the order of the loops. With ranges 4, 8, 16 and dims 2, 0
  // the parameters are 16, 4.
  for (int64_t dim : dims) sizes.push_back(ranges[dim]);
  results.setParams(cast<OpResult>(getResult()), toParams(getContext(), sizes));
  return DSF::success();
}

// --- input and init -------------------------------------------------------------------------

namespace {

/// What tells the twins apart.
struct OperandSide {
  // Selects both the operand count used to expand positions and the accessor that fetches the
  // operand. The two must agree, or a position could be valid for one list and not for the other.
  bool inits;
  const char* note;
  const char* mapSubject;
  const char* producerSubject;
};
// The subject strings end in "#" because the failing position is streamed right after them.
constexpr OperandSide kInputs{false, "while considering DPS inputs of this payload operation",
                              "the indexing map for input #", "input #"};
constexpr OperandSide kInits{true,
                             "while considering DPS inits (outputs) of this payload operation",
                             "the indexing map for output(init) #", "output(init) #"};

// A template because the input and init ops are distinct classes that offer the same accessors.
// Both verifiers share these rules, so a change here affects both ops.
template <class OpTy>
LogicalResult verifyStructuredOperandOp(OpTy op) {
  if (op.getPermutation() && op.getProjectedPermutation())
    return op.emitOpError("permutation and projected_permutation are mutually exclusive");
  // Several positions may still be written when there is no result, since the op then only tests
  // the maps.
  if (op.getRawPositionList().size() > 1 && op.getResult())
    return op.emitOpError("cannot bind multiple inputs/inits to the same value");
  return verifyTransformMatchDimsOp(op.getOperation(), op.getRawPositionList(), op.getIsInverted(),
                                    op.getIsAll());
}

// Expands against the number of inputs or inits of this payload, so the positions count from 0
// within the chosen side and not within the full operand list.
template <class OpTy>
DSF getOperandPositions(OpTy op, const OperandSide& side, linalg::LinalgOp payload,
                        SmallVectorImpl<int64_t>& positions) {
  int64_t count = side.inits ? payload.getNumDpsInits() : payload.getNumDpsInputs();
  DSF expanded = expandTargetSpecification(op.getLoc(), op.getIsAll(), op.getIsInverted(),
                                           op.getRawPositionList(), count, positions);
  if (expanded.isSilenceableFailure()) expanded.attachNote(payload->getLoc()) << side.note;
  return expanded;
}

// Checks each selected operand and gathers what the result asks for in one pass. Results are set
// only after the loop, so a failure at a later position leaves nothing bound for the earlier ones.
template <class OpTy>
DSF matchOperands(OpTy op, const OperandSide& side, Operation* payload, TransformResults& results) {
  auto linalgOp = cast<linalg::LinalgOp>(payload);
  SmallVector<int64_t, 6> positions;
  DSF expanded = getOperandPositions(op, side, linalgOp, positions);
  if (!expanded.succeeded()) return expanded;
  Value result = op.getResult();
  SmallVector<MappedValue, 6> captured;
  captured.reserve(positions.size());
  for (int64_t position : positions) {
    OpOperand* operand = side.inits ? linalgOp.getDpsInitOperand(unsigned(position))
                                    : linalgOp.getDpsInputOperand(unsigned(position));
    // The map is looked up for every operand, whether or not a permutation was requested, because
    // the capture below may need it as well.
    AffineMap map = linalgOp.getMatchingIndexingMap(operand);
    if (op.getPermutation() && !map.isPermutation())
      return emitSilenceableFailure(op.getLoc())
             << side.mapSubject << position << " is not a permutation";
    if (op.getProjectedPermutation() && !map.isProjectedPermutation(false))
      return emitSilenceableFailure(op.getLoc())
             << side.mapSubject << position << " is not a projected permutation";
    // With no result the loop goes on, so that the maps of the remaining positions are still
    // tested.
    if (!result) continue;
    // The type of the result decides what is captured for each position: the indexing map as a
    // parameter, the operand value, or the op that defines the operand.
    if (isa<AffineMapParamType>(result.getType())) {
      captured.push_back(Attribute(AffineMapAttr::get(map)));
    } else if (isa<TransformValueHandleTypeInterface>(result.getType())) {
      captured.push_back(operand->get());
    } else if (Operation* producer = operand->get().getDefiningOp()) {
      captured.push_back(producer);
    } else {
      // A block argument, such as a function argument, has no defining op. It can be captured by a
      // value handle or through its map, but not by an op handle.
      return emitSilenceableFailure(op.getLoc())
             << side.producerSubject << position << " is not produced by an operation";
    }
  }
  // One entry is bound for each position, in expanded order. An expansion with no positions binds
  // an empty list.
  if (result) results.setMappedValues(cast<OpResult>(result), captured);
  return DSF::success();
}

}  // namespace

LogicalResult MatchStructuredInputOp::verify() { return verifyStructuredOperandOp(*this); }
LogicalResult MatchStructuredInitOp::verify() { return verifyStructuredOperandOp(*this); }

// Exposes the expansion without matching. matchOperands goes through the same helper, so callers
// see exactly the positions that the match would test.
DSF MatchStructuredInputOp::getPositionsFor(linalg::LinalgOp payload,
                                            SmallVectorImpl<int64_t>& positions) {
  return getOperandPositions(*this, kInputs, payload, positions);
}
DSF MatchStructuredInitOp::getPositionsFor(linalg::LinalgOp payload,
                                           SmallVectorImpl<int64_t>& positions) {
  return getOperandPositions(*this, kInits, payload, positions);
}

DSF MatchStructuredInputOp::matchOperation(Operation* payload, TransformResults& results,
                                           TransformState&) {
  return matchOperands(*this, kInputs, payload, results);
}
DSF MatchStructuredInitOp::matchOperation(Operation* payload, TransformResults& results,
                                          TransformState&) {
  return matchOperands(*this, kInits, payload, results);
}

// --- result ---------------------------------------------------------------------------------

LogicalResult MatchStructuredResultOp::verify() {
  bool flagged = getAny() || getSingle();
  // The two sides must agree: an op handle result needs a keyword to say which user to take, and
  // any other result type must come without one. A value handle with "single" is therefore
  // refused, as is an op handle with no keyword.
  if (flagged != isa<TransformHandleTypeInterface>(getResult().getType()))
    return emitOpError(
        "expects either the any/single keyword or the type value handle result type");
  if (getAny() && getSingle()) return emitOpError("'any' and 'single' are mutually exclusive");
  return success();
}

// Accepts negative positions that count from the end, and writes the output only on success. With
// three inits, -1 becomes 2 and -3 becomes 0, while 3 and -4 are refused.
DSF MatchStructuredResultOp::getPositionFor(linalg::LinalgOp payload, int64_t& position) {
  int64_t written = getPositionAttr().getInt();
  int64_t count = payload.getNumDpsInits();
  // Computed before the range test but not used until that test has passed. The test looks at the
  // written value, so the message can show what the user wrote.
  int64_t normalised = written < 0 ? written + count : written;
  if (written < -count || written >= count)
    return emitSilenceableFailure(getLoc())
           << "position " << written
           << " overflows the number of results(ints) of the payload operation";
  position = normalised;
  return DSF::success();
}

DSF MatchStructuredResultOp::matchOperation(Operation* payload, TransformResults& results,
                                            TransformState&) {
  auto linalgOp = cast<linalg::LinalgOp>(payload);
  int64_t position;
  // position has no initial value, so it must not be read before this result has been checked.
  DSF found = getPositionFor(linalgOp, position);
  if (!found.succeeded()) return found;
  // An op on buffers writes its inits and has no result to give.
  OpResult tied = linalgOp.getTiedOpResult(linalgOp.getDpsInitOperand(unsigned(position)));
  if (!tied)
    return emitSilenceableFailure(getLoc())
           << "init #" << position << " of the payload operation has no tied result";
  // A value handle takes the result itself and returns before the user checks, so a result without
  // users still matches here.
  if (isa<TransformValueHandleTypeInterface>(getResult().getType())) {
    results.setValues(cast<OpResult>(getResult()), {Value(tied)});
    return DSF::success();
  }
  // The message about users quotes the position as written, for example -1, while the message
  // about the tied result shows the normalised one.
  int64_t written = getPositionAttr().getInt();
  // Must precede any use of first, because an empty use list has no first element to dereference.
  if (tied.use_empty())
    return emitSilenceableFailure(getLoc()) << "no users of the result #" << written;
  auto uses = tied.getUses();
  auto first = uses.begin();
  // Takes the owner of the first entry in the use list. That entry need not be the first user in
  // program order.
  if (getAny()) {
    results.set(cast<OpResult>(getResult()), {first->getOwner()});
    return DSF::success();
  }
  if (getSingle()) {
    // This counts uses and not distinct ops, so one op that takes the result as two of its
    // operands is refused as well.
    if (std::next(first) != uses.end())
      return emitSilenceableFailure(getLoc(),
                                    "more than one result user with single user requested");
    results.set(cast<OpResult>(getResult()), {first->getOwner()});
    return DSF::success();
  }
  (void)emitError("unknown sub-predicate");
  return DSF::definiteFailure();
}

// --- counts ---------------------------------------------------------------------------------

DSF MatchStructuredRankOp::matchOperation(Operation* payload, TransformResults& results,
                                          TransformState&) {
  // The rank is the number of loops, not the rank of an operand. A matrix multiplication on 2-D
  // operands gives 3.
  int64_t rank = cast<linalg::LinalgOp>(payload).getNumLoops();
  results.setParams(getResult(), toParams(getContext(), {rank}));
  return DSF::success();
}

DSF MatchStructuredNumInputsOp::matchOperation(Operation* payload, TransformResults& results,
                                               TransformState&) {
  // Inputs are whatever operands remain after the inits are taken away, so three operands with one
  // init give 2.
  int64_t inits = cast<linalg::LinalgOp>(payload).getNumDpsInits();
  results.setParams(getResult(),
                    toParams(getContext(), {int64_t(payload->getNumOperands()) - inits}));
  return DSF::success();
}

DSF MatchStructuredNumInitsOp::matchOperation(Operation* payload, TransformResults& results,
                                              TransformState&) {
  int64_t inits = cast<linalg::LinalgOp>(payload).getNumDpsInits();
  results.setParams(getResult(), toParams(getContext(), {inits}));
  return DSF::success();
}

// --- dimension classes ----------------------------------------------------------------------

DSF MatchStructuredClassifyContractionDimsOp::matchOperation(Operation* payload,
                                                             TransformResults& results,
                                                             TransformState&) {
  FailureOr<linalg::ContractionDimensions> dims =
      linalg::inferContractionDims(cast<linalg::LinalgOp>(payload));
  // The dimension lists exist only on success, so this check has to come before any access through
  // dims.
  if (failed(dims))
    return emitSilenceableFailure(getLoc(), "could not infer contraction dimensions");
  TESKContext* context = getContext();
  // Each list holds loop indices and may be empty. For a plain matrix multiplication with loops i,
  // j, k, batch is empty, m is 0, n is 1 and k is 2.
  results.setParams(getBatch(), dimsToParams(context, dims->batch));
  results.setParams(getM(), dimsToParams(context, dims->m));
  results.setParams(getN(), dimsToParams(context, dims->n));
  results.setParams(getK(), dimsToParams(context, dims->k));
  return DSF::success();
}

DSF MatchStructuredClassifyConvolutionDimsOp::matchOperation(Operation* payload,
                                                             TransformResults& results,
                                                             TransformState&) {
  FailureOr<linalg::ConvolutionDimensions> dims =
      linalg::inferConvolutionDims(cast<linalg::LinalgOp>(payload));
  // Nothing has been bound at this point, so a payload that is not recognised as a convolution
  // leaves all eight results unset.
  if (failed(dims))
    return emitSilenceableFailure(getLoc(), "could not infer convolution dimensions");
  TESKContext* context = getContext();
  results.setParams(getBatch(), dimsToParams(context, dims->batch));
  results.setParams(getOutputImage(), dimsToParams(context, dims->outputImage));
  results.setParams(getOutputChannel(), dimsToParams(context, dims->outputChannel));
  results.setParams(getFilterLoop(), dimsToParams(context, dims->filterLoop));
  results.setParams(getInputChannel(), dimsToParams(context, dims->inputChannel));
  results.setParams(getDepth(), dimsToParams(context, dims->depth));
  // Strides and dilations are amounts and not loop indices. They are already 64-bit lists, so they
  // skip the conversion in dimsToParams.
  results.setParams(getStrides(), toParams(context, dims->strides));
  results.setParams(getDilations(), toParams(context, dims->dilations));
  return DSF::success();
}

}  // namespace tesk::transform
