// The structured ops whose maps come from their attributes: transpose, broadcast, reduce, and
// the two category ops, elementwise and contract.
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/NamedOps.h"
#include "tesk/dialects/linalg/StructuredOps.h"

namespace tesk::linalg {
namespace {

// Gives -1 both for a type that isn't shaped and for an unranked one, so callers test for a
// negative value; a rank-0 tensor gives 0 and passes that test.
int64_t rankOf(Value value) {
  auto shaped = dyn_cast<ShapedType>(value.getType());
  return shaped && shaped.hasRank() ? shaped.getRank() : -1;
}

/// `dims` are distinct and below `rank`, and ascend if `sorted`.
LogicalResult checkDims(Operation* op, StringRef name, ArrayRef<int64_t> dims, int64_t rank) {
  // An empty list passes. Entries are checked in order and the first bad one is reported.
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] < 0 || dims[i] >= rank)
      return op->emitOpError(name) << " entry " << dims[i] << " is out of range for rank " << rank;
    // Comparing with the previous entry alone rules out repeats anywhere in the list: for rank 4,
    // {1, 3} passes, while {3, 1} and {1, 1} both fail at i = 1.
    if (i > 0 && dims[i] <= dims[i - 1])
      return op->emitOpError(name) << " must ascend without repeats";
  }
  return success();
}

// Shared by the transpose and broadcast verifiers. The counts are checked first because the rank
// test reads operands 0 and 1, which are the input and the init only when there is one of each.
LogicalResult checkOneInputOneInit(Operation* op, LinalgOp linalg) {
  if (linalg.getNumDpsInputs() != 1 || linalg.getNumDpsInits() != 1)
    return op->emitOpError("expected 1 input and 1 init");
  if (rankOf(op->getOperand(0)) < 0 || rankOf(op->getOperand(1)) < 0)
    return op->emitOpError("expected ranked shaped operands");
  return success();
}

}  // namespace

// --- transpose ---------------------------------------------------------------------------

void TransposeOp::build(OpBuilder& builder, OperationState& state, Value input, Value init,
                        ArrayRef<int64_t> permutation) {
  buildStructuredOp(
      builder, state, input, init,
      {NamedAttribute("permutation", DenseI64ArrayAttr::get(builder.getContext(), permutation))});
}

LogicalResult TransposeOp::verify() {
  LinalgOp linalg(getOperation());
  // Must come first: past this point both ranks are known to be non-negative, so the init's rank
  // can size `seen`.
  if (failed(checkOneInputOneInit(getOperation(), linalg))) return failure();
  ArrayRef<int64_t> perm = getPermutation();
  int64_t rank = rankOf(getOperation()->getOperand(1));
  if (rankOf(getOperation()->getOperand(0)) != rank)
    return emitOpError("input rank ")
           << rankOf(getOperation()->getOperand(0)) << " differs from init rank " << rank;
  // An array as long as the rank, whose entries are all in range and distinct, must name every
  // dimension once. For rank 3, {2, 0, 1} passes, while {0, 0, 1} stops at the second 0.
  SmallVector<bool> seen(rank, false);
  bool valid = int64_t(perm.size()) == rank;
  for (int64_t p : perm) {
    // The order of these tests matters: a wrong length or an entry out of range ends the loop
    // before `seen[p]` is read.
    if (!valid || p < 0 || p >= rank || seen[p]) {
      valid = false;
      break;
    }
    seen[p] = true;
  }
  // Tested after the loop because an empty permutation never enters it: for rank 2 the length
  // check alone has cleared `valid`, and for rank 0 the empty permutation is accepted.
  if (!valid) return emitOpError("permutation is not a permutation of the init's dimensions");
  return verifyStructuredOp(linalg);
}

ParseResult TransposeOp::parse(OpAsmParser& parser, OperationState& state) {
  return parseStructuredOp(parser, state);
}
void TransposeOp::print(OpAsmPrinter& printer) { printStructuredOp(printer, getOperation()); }

// --- broadcast ---------------------------------------------------------------------------

void BroadcastOp::build(OpBuilder& builder, OperationState& state, Value input, Value init,
                        ArrayRef<int64_t> dimensions) {
  buildStructuredOp(
      builder, state, input, init,
      {NamedAttribute("dimensions", DenseI64ArrayAttr::get(builder.getContext(), dimensions))});
}

LogicalResult BroadcastOp::verify() {
  LinalgOp linalg(getOperation());
  if (failed(checkOneInputOneInit(getOperation(), linalg))) return failure();
  int64_t rank = rankOf(getOperation()->getOperand(1));
  // The entries name dimensions of the init, the ones the input lacks, so they are bounded by the
  // init's rank and not by the input's.
  if (failed(checkDims(getOperation(), "dimensions", getDimensions(), rank))) return failure();
  // For example, an input of rank 1 with dimensions {0, 2} needs an init of rank 3. With no
  // dimensions the two ranks must be equal.
  if (rankOf(getOperation()->getOperand(0)) + int64_t(getDimensions().size()) != rank)
    return emitOpError("input rank ")
           << rankOf(getOperation()->getOperand(0)) << " plus " << getDimensions().size()
           << " added dimensions differs from init rank " << rank;
  return verifyStructuredOp(linalg);
}

ParseResult BroadcastOp::parse(OpAsmParser& parser, OperationState& state) {
  return parseStructuredOp(parser, state);
}
void BroadcastOp::print(OpAsmPrinter& printer) { printStructuredOp(printer, getOperation()); }

// --- reduce ------------------------------------------------------------------------------

LogicalResult ReduceOp::verify() {
  LinalgOp linalg(getOperation());
  // Requiring at least one input is what lets the lines below read `getInputs()[0]`.
  if (linalg.getNumDpsInputs() == 0 || linalg.getNumDpsInits() != linalg.getNumDpsInputs())
    return emitOpError("expected as many inits as inputs, at least one");
  Type firstInput = getInputs()[0].getType();
  int64_t rank = rankOf(getInputs()[0]);
  // The loop takes in the first input too, so an unranked or unshaped one is refused by the rank
  // test before either cast runs. Only shapes are compared here; element types may differ between
  // inputs.
  for (Value input : getInputs())
    if (rankOf(input) < 0 ||
        cast<ShapedType>(input.getType()).getShape() != cast<ShapedType>(firstInput).getShape())
      return emitOpError("expected inputs of one shape");
  if (failed(checkDims(getOperation(), "dimensions", getDimensions(), rank))) return failure();
  // Inputs of rank 3 reduced over {0, 2} need inits of rank 1, and reducing every dimension needs
  // rank 0. The dimensions are distinct and in range by now, so the expected rank is never
  // negative and an unranked init, at -1, always fails.
  for (Value init : getOutputs())
    if (rankOf(init) != rank - int64_t(getDimensions().size()))
      return emitOpError("init rank ")
             << rankOf(init) << " differs from the input rank " << rank << " less "
             << getDimensions().size() << " reduced dimensions";
  return verifyStructuredOp(linalg);
}

ParseResult ReduceOp::parse(OpAsmParser& parser, OperationState& state) {
  return parseStructuredOp(parser, state);
}
void ReduceOp::print(OpAsmPrinter& printer) { printStructuredOp(printer, getOperation()); }

// --- elementwise -------------------------------------------------------------------------

void ElementwiseOp::build(OpBuilder& builder, OperationState& state, StringRef kind,
                          ValueRange inputs, ValueRange outputs) {
  buildStructuredOp(builder, state, inputs, outputs,
                    {NamedAttribute("kind", builder.getStringAttr(kind))});
}

LogicalResult ElementwiseOp::verify() {
  // The kind is looked up first because the number of inputs to expect comes from the function it
  // names.
  std::optional<ScalarFn> fn = lookupElementwiseKind(getKind());
  if (!fn) return emitOpError("unknown kind '") << getKind() << "'";
  LinalgOp linalg(getOperation());
  if (linalg.getNumDpsInputs() != getScalarFnArity(*fn) || linalg.getNumDpsInits() != 1)
    return emitOpError("kind '") << getKind() << "' takes " << getScalarFnArity(*fn)
                                 << " inputs and 1 init";
  return verifyStructuredOp(linalg);
}

ParseResult ElementwiseOp::parse(OpAsmParser& parser, OperationState& state) {
  return parseStructuredOp(parser, state);
}
void ElementwiseOp::print(OpAsmPrinter& printer) { printStructuredOp(printer, getOperation()); }

// --- contract ----------------------------------------------------------------------------

void ContractOp::build(OpBuilder& builder, OperationState& state, ValueRange inputs,
                       ValueRange outputs, ArrayRef<AffineMap> indexingMaps) {
  // The maps are stored in the order given, which has to be the operand order, inputs and then the
  // init: the verifier takes the third one as the init's.
  SmallVector<Attribute> maps;
  for (AffineMap map : indexingMaps) maps.push_back(AffineMapAttr::get(map));
  buildStructuredOp(builder, state, inputs, outputs,
                    {NamedAttribute("indexing_maps", builder.getArrayAttr(maps))});
}

LogicalResult ContractOp::verify() {
  LinalgOp linalg(getOperation());
  if (linalg.getNumDpsInputs() != 2 || linalg.getNumDpsInits() != 1)
    return emitOpError("expected 2 inputs and 1 init");
  SmallVector<AffineMap> maps = linalg.getIndexingMapsArray();
  // The count is tested so that `maps[2]` exists; another number of maps is not reported here.
  // Each result of the init's map must be a distinct loop, so (i, j, k) -> (i, j) passes and (i,
  // j) -> (i + j) does not. This check puts no such limit on the input maps.
  if (maps.size() == 3 && !maps[2].isProjectedPermutation())
    return emitOpError("the init's indexing map must be a projected permutation");
  return verifyStructuredOp(linalg);
}

ParseResult ContractOp::parse(OpAsmParser& parser, OperationState& state) {
  return parseStructuredOp(parser, state);
}
void ContractOp::print(OpAsmPrinter& printer) { printStructuredOp(printer, getOperation()); }

}  // namespace tesk::linalg
