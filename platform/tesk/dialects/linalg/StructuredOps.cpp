/*
 * Gives ops made of inputs, inits, indexing maps and a one-block body their shared verifier,
 * parser, printer and builder, which two macros at the end attach to the named classes. The parser
 * and the builder both put inputs before inits in the operand list, record the two counts, then
 * ask one helper for the body that the op's name or kind implies. When that helper declines, the
 * region stays empty and the verifier, which looks up the same steps, reports the problem. The
 * verifier moves from operands to window attributes, maps, shapes and body, later stages relying
 * on what earlier ones established.
 */
#include "tesk/dialects/linalg/StructuredOps.h"

#include <map>

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/NamedOps.h"
#include "tesk/dialects/linalg/StructuredFolds.h"
#include "tesk/ir/OperationState.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::linalg {
namespace {

// Decides whether the text form carries a region: the parser and printer handle one only for these
// two ops, and the verifier looks up no implied steps for them.
bool hasExplicitBody(StringRef opName) {
  return opName == GenericOp::getOperationName() || opName == ReduceOp::getOperationName();
}

/// The steps of an op's implicit body; nothing for an op with an explicit one or an unknown
/// kind.
std::optional<ArrayRef<BodyStep>> getImplicitBody(OperationName op, Attribute kind) {
  // A table row wins over the special cases below, which serve ops that have an implied body but
  // no row of their own.
  if (const NamedOpRow* row = lookupNamedOp(op)) return row->body;
  StringRef opName = op.getStringRef();
  // A contraction differs from a matmul in its maps, not its scalar steps, so it borrows that row.
  // The result is dereferenced unchecked: the table must keep a row for matmul.
  if (opName == ContractOp::getOperationName())
    return lookupNamedOp(MatmulOp::getOperationName())->body;
  // An empty list is not the same as no body: it stands for a body without steps, which
  // `readsInput` and `hasInputsFor` treat as reading input 0 alone.
  if (opName == TransposeOp::getOperationName() || opName == BroadcastOp::getOperationName())
    return ArrayRef<BodyStep>();
  // The body depends on the `kind` attribute here. A kind that is not a string or names no known
  // function falls through to `nullopt`, so no body is built from it.
  if (opName == ElementwiseOp::getOperationName()) {
    auto name = dyn_cast<StringAttr>(kind);
    if (std::optional<ScalarFn> fn = name ? lookupElementwiseKind(name.getValue()) : std::nullopt)
      return getScalarFnBody(*fn);
  }
  return std::nullopt;
}

// Tells which inputs matter to the body, so that the type check can pass over the others. The
// right operand counts only for functions of two arguments; for other arities whatever it holds is
// ignored.
bool readsInput(ArrayRef<BodyStep> steps, unsigned index) {
  if (steps.empty()) return index == 0;
  for (const BodyStep& step : steps) {
    if (step.lhs.kind == StepOperand::Input && step.lhs.index == index) return true;
    if (getScalarFnArity(step.fn) == 2 && step.rhs.kind == StepOperand::Input &&
        step.rhs.index == index)
      return true;
  }
  return false;
}

/// Why the steps cannot run on these element types (inputs, then the init); empty if they can.
std::string checkBodyTypes(ArrayRef<BodyStep> steps, ArrayRef<Type> elementTypes) {
  // `elementTypes` must not be empty, since its last entry is taken as the init. Exactly one init
  // is assumed: with three types, entries 0 and 1 are inputs and entry 2 is the init.
  std::string message;
  quab::raw_string_ostream os(message);
  Type init = elementTypes.back();
  // Only inputs that a step reads must convert to the init's type. The bound is written `i + 1 <
  // size` because `size - 1` would wrap around for an unsigned zero.
  for (unsigned i = 0; i + 1 < elementTypes.size(); ++i)
    if (readsInput(steps, i) && !isCastable(elementTypes[i], init)) {
      os << "input #" << i << " of element type " << elementTypes[i]
         << " does not convert to the init's element type " << init;
      return message;
    }
  // The steps compute in the init's element type, so each function needs a scalar op for that
  // type; an empty op name means there is none.
  for (const BodyStep& step : steps)
    if (getScalarOpName(step.fn, init).empty()) {
      os << "has no body for elements of type " << init;
      return message;
    }
  return message;
}

// One type per operand, in operand order, which is also the order of the body's arguments. A
// scalar operand has no element type and stands for itself.
SmallVector<Type> getBodyTypes(ValueRange operands) {
  SmallVector<Type> types;
  for (Value operand : operands) types.push_back(getElementTypeOrSelf(operand.getType()));
  return types;
}

/// Whether every input the steps read is among the `numInputs`.
bool hasInputsFor(ArrayRef<BodyStep> steps, unsigned numInputs) {
  // A body without steps still needs input 0, the one it passes on.
  if (steps.empty()) return numInputs >= 1;
  auto fits = [&](StepOperand operand) {
    return operand.kind != StepOperand::Input || operand.index < numInputs;
  };
  for (const BodyStep& step : steps)
    if (!fits(step.lhs) || (getScalarFnArity(step.fn) == 2 && !fits(step.rhs))) return false;
  return true;
}

/// Builds the implicit body into `region` when the op has one, with the inputs it reads and
/// one init of types it can handle; otherwise the body is left out for the verifier to report
/// what is wrong.
void addImplicitBody(OpBuilder& builder, Location loc, Region& region, OperationName opName,
                     Attribute kind, ValueRange operands, unsigned numInputs) {
  // The conditions run from cheap to specific: there must be steps, exactly one init after the
  // inputs, and an operand behind every input index. Only then do the types line up with what
  // `checkBodyTypes` expects. Returning early leaves `region` without a block and reports nothing
  // here.
  std::optional<ArrayRef<BodyStep>> steps = getImplicitBody(opName, kind);
  if (!steps || operands.size() != numInputs + 1 || !hasInputsFor(*steps, numInputs)) return;
  SmallVector<Type> types = getBodyTypes(operands);
  if (!checkBodyTypes(*steps, types).empty()) return;
  buildRowBody(builder, loc, region, *steps, types);
}

// Other ops may carry an attribute called `kind` with another meaning, so it is read from
// elementwise ops alone.
std::optional<Attribute> getKindOf(Operation* op) {
  return isa<ElementwiseOp>(op) ? op->getInherentAttr("kind") : std::nullopt;
}

// Parses `keyword(values : types)`. A missing keyword succeeds with `present` false, which lets
// the caller decide whether the group is mandatory; once the keyword is there, anything malformed
// after it is a failure.
ParseResult parseOperandGroup(OpAsmParser& parser, StringRef keyword,
                              SmallVectorImpl<OpAsmParser::UnresolvedOperand>& operands,
                              SmallVectorImpl<Type>& types, bool& present) {
  present = succeeded(parser.parseOptionalKeyword(keyword));
  if (!present) return success();
  if (parser.parseLParen() || parser.parseOperandList(operands) || parser.parseColon() ||
      parser.parseTypeList(types) || parser.parseRParen())
    return failure();
  return success();
}

// --- Checks ------------------------------------------------------------------------------

/// Where `value` comes from within `block`: argument N is -N-1, result R of op I is I * 64 + R;
/// anything from outside is a value of its own.
int64_t positionIn(Value value, Block& block, const std::map<Operation*, unsigned>& order) {
  // Block arguments have no defining op, so they are handled before the lookup. Argument 0 gives
  // -1 and argument 2 gives -3, which keeps them apart from op results, whose positions start at
  // 0.
  if (auto arg = dyn_cast<BlockArgument>(value))
    return arg.getOwner() == &block ? -int64_t(arg.getArgNumber()) - 1 : INT64_MIN;
  auto it = order.find(value.getDefiningOp());
  // An op that is not directly in `block` has no entry in `order`, so its results count as coming
  // from outside.
  if (it == order.end()) return INT64_MIN;
  // Result 1 of the third op, index 2, gives 2 * 64 + 1 = 129. Positions stay distinct as long as
  // an op has at most 64 results.
  return int64_t(it->second) * 64 + cast<OpResult>(value).getResultNumber();
}

/// Whether two bodies do the same: the same ops in the same order on the same operands.
bool isSameBody(Block& a, Block& b) {
  // Numbers the ops of each block from 0, so that operands can be compared by position; the two
  // blocks hold different `Value` objects even when they do the same.
  std::map<Operation*, unsigned> orderA, orderB;
  for (Operation& op : a) orderA.emplace(&op, orderA.size());
  for (Operation& op : b) orderB.emplace(&op, orderB.size());
  // Equal lengths let the loop below advance both iterators while testing only the first for its
  // end.
  if (orderA.size() != orderB.size()) return false;
  for (auto itA = a.begin(), itB = b.begin(); itA != a.end(); ++itA, ++itB) {
    Operation& opA = *itA;
    Operation& opB = *itB;
    // Everything that could change an op's meaning must agree, discardable attributes included.
    // Ops with regions count as different even when alike, since nested blocks are not compared.
    // The types of the block arguments are not compared either; `verifyBody` has matched them to
    // the operands by then.
    if (opA.getName() != opB.getName() || opA.getNumOperands() != opB.getNumOperands() ||
        opA.getResultTypes() != opB.getResultTypes() || opA.getNumRegions() != 0 ||
        opB.getNumRegions() != 0 ||
        opA.getDiscardableAttrDictionary() != opB.getDiscardableAttrDictionary() ||
        opA.getPropertiesAsAttribute() != opB.getPropertiesAsAttribute())
      return false;
    for (unsigned i = 0; i < opA.getNumOperands(); ++i) {
      // A value from outside fails the comparison even if both bodies use the very same one,
      // because an implied body reads nothing but its own arguments and ops.
      int64_t from = positionIn(opA.getOperand(i), a, orderA);
      if (from == INT64_MIN || from != positionIn(opB.getOperand(i), b, orderB)) return false;
    }
  }
  return true;
}

/// The body of an op whose body is implied must be that body; text in the generic form or
/// bytecode could carry any other.
LogicalResult verifyImpliedBody(LinalgOp op, ArrayRef<BodyStep> steps, ArrayRef<Type> types) {
  // The direct match may give no answer at all; only then is the costlier way below taken, which
  // builds the expected body and compares the two.
  if (std::optional<bool> same = matchesRowBody(*op.getBlock(), steps, types)) {
    if (!*same) return op.emitOpError("has a body other than the one its name implies");
    return success();
  }
  // This region belongs to no op and lives only for the comparison. Building into it relies on
  // `verifyBody` having accepted the element types already.
  Region expected;
  OpBuilder builder(op.getContext());
  buildRowBody(builder, op.getLoc(), expected, steps, types);
  if (!isSameBody(*op.getBlock(), expected.front()))
    return op.emitOpError("has a body other than the one its name implies");
  return success();
}

LogicalResult verifyOperandsAndResults(LinalgOp op) {
  Operation* operation = op.getOperation();
  // For an op with a table row the counts are fixed, and they are checked first since the row's
  // steps refer to inputs by index. Other ops only need one init or more.
  if (const NamedOpRow* row = lookupNamedOp(operation->getName());
      row && (op.getNumDpsInputs() != row->numInputs || op.getNumDpsInits() != 1))
    return op.emitOpError("expected ") << row->numInputs << " inputs and 1 init, got "
                                       << op.getNumDpsInputs() << " and " << op.getNumDpsInits();
  if (op.getNumDpsInits() == 0) return op.emitOpError("expected at least one init");
  unsigned numTensorInits = 0;
  for (unsigned i = 0; i < operation->getNumOperands(); ++i) {
    Type type = operation->getOperand(i).getType();
    // Operands are the inputs followed by the inits, so the index alone tells them apart. With 2
    // inputs, operand 3 is init #1.
    bool isInit = i >= op.getNumDpsInputs();
    auto shaped = dyn_cast<ShapedType>(type);
    // Being shaped is not enough: a vector, for one, is shaped but neither a tensor nor a memref.
    bool ranked = shaped && shaped.hasRank() && (isa<TensorType>(type) || isa<MemRefType>(type));
    if (isInit && !ranked)
      return op.emitOpError("init #")
             << i - op.getNumDpsInputs() << " must be a ranked tensor or memref, not " << type;
    // Inputs may also be plain scalars, which an init cannot be, as it has to be written to.
    if (!isInit && !ranked && !type.isIntOrIndexOrFloat())
      return op.emitOpError("input #")
             << i << " must be a ranked tensor, a memref or a scalar, not " << type;
    if (isInit && isa<TensorType>(type)) ++numTensorInits;
  }
  // A tensor init yields its updated value as a result, while a memref init is written in place.
  // An op with one tensor and one memref init therefore has exactly one result.
  if (operation->getNumResults() != numTensorInits)
    return op.emitOpError("expected as many results as tensor inits (")
           << numTensorInits << "), got " << operation->getNumResults();
  // The count is known to be right here, so each tied result can be compared with its init. An
  // init without a tied result is skipped.
  for (OpOperand& init : op.getDpsInitsMutable())
    if (OpResult result = op.getTiedOpResult(&init);
        result && result.getType() != init.get().getType())
      return op.emitOpError("result #")
             << result.getResultNumber() << " of type " << result.getType()
             << " does not match its init's type " << init.get().getType();
  return success();
}

// Establishes what `checkStructuredShapes` takes for granted: one map per operand, the same number
// of dimensions in every map and one map result per operand dimension. Without it, the indexing by
// operand, dimension and loop there could run past the end.
LogicalResult verifyMapsAgainstLoops(LinalgOp op, ArrayRef<AffineMap> maps, unsigned numLoops) {
  Operation* operation = op.getOperation();
  if (maps.size() != operation->getNumOperands())
    return op.emitOpError("expected one indexing map per operand (")
           << operation->getNumOperands() << "), got " << maps.size();
  for (unsigned i = 0; i < maps.size(); ++i) {
    if (maps[i].getNumDims() != numLoops || maps[i].getNumSymbols() != 0)
      return op.emitOpError("indexing map #")
             << i << " takes " << maps[i].getNumInputs() << " inputs, expected " << numLoops
             << " dimensions, one per loop";
    int64_t rank = op.getRank(&operation->getOpOperand(i));
    if (maps[i].getNumResults() != rank)
      return op.emitOpError("indexing map #") << i << " has " << maps[i].getNumResults()
                                              << " results, expected the operand's rank " << rank;
  }
  // Every loop needs an operand to take its extent from. With two loops and the single map (d0,
  // d1) -> (d0), nothing bounds d1 and the op is rejected.
  for (unsigned d = 0; d < numLoops; ++d) {
    bool determined =
        std::ranges::any_of(maps, [&](AffineMap map) { return map.findDim(d).has_value(); });
    if (!determined)
      return op.emitOpError("the extent of loop ") << d << " is not given by any operand's shape";
  }
  return success();
}

}  // namespace

LogicalResult checkStructuredShapes(LinalgOp op, ArrayRef<AffineMap> maps,
                                    ArrayRef<ArrayRef<int64_t>> shapes, bool report) {
  // The maps agree on their number of dimensions, so the first one speaks for all. No maps means
  // no loops, and the shapes then agree trivially.
  unsigned numLoops = maps.empty() ? 0 : maps[0].getNumDims();
  // Dynamic means not known yet. `source` remembers which operand fixed a loop's extent, for the
  // message alone, and has no meaning while the extent is dynamic.
  SmallVector<int64_t> extents(numLoops, ShapedType::kDynamic);
  SmallVector<unsigned> source(numLoops, 0);
  // The first static size seen for a loop sets its extent and later ones must equal it. If operand
  // 0 is 4x8 under (d0, d2), loop 2 has extent 8; operand 1 of 7x16 under (d2, d1) then disagrees
  // in dimension 0. Dynamic sizes neither set nor contradict anything.
  for (unsigned i = 0; i < maps.size(); ++i) {
    ArrayRef<int64_t> shape = shapes[i];
    for (unsigned j = 0; j < maps[i].getNumResults(); ++j) {
      std::optional<unsigned> loop = maps[i].getResult(j).getDimPosition();
      if (!loop || ShapedType::isDynamic(shape[j])) continue;
      if (ShapedType::isDynamic(extents[*loop])) {
        extents[*loop] = shape[j];
        source[*loop] = i;
      } else if (extents[*loop] != shape[j]) {
        // Without `report` the caller gets a bare failure and no diagnostic, so shapes can be
        // tried out before an op is changed to them.
        if (!report) return failure();
        return op.emitOpError("dimension ")
               << j << " of operand #" << i << " has size " << shape[j] << ", but loop " << *loop
               << " has extent " << extents[*loop] << " from operand #" << source[*loop];
      }
    }
  }
  // A loop with no iterations means nothing is read, so no compound index can be out of range. It
  // also keeps the last index below from becoming -1.
  if (std::ranges::any_of(extents, [](int64_t e) { return e == 0; })) return success();
  // Compound expressions need a second pass, because a loop they read may get its extent only from
  // a later operand.
  for (unsigned i = 0; i < maps.size(); ++i) {
    ArrayRef<int64_t> shape = shapes[i];
    for (unsigned j = 0; j < maps[i].getNumResults(); ++j) {
      AffineExpr expr = maps[i].getResult(j);
      if (expr.getDimPosition() || ShapedType::isDynamic(shape[j])) continue;
      SmallVector<int64_t> last;
      bool known = true;
      // Collects the last index of each loop. A dynamic loop matters only if the expression reads
      // it; otherwise the 0 put in its place just keeps the positions aligned and cannot affect
      // the result.
      for (unsigned d = 0; d < numLoops; ++d) {
        if (expr.isFunctionOfDim(d) && ShapedType::isDynamic(extents[d])) known = false;
        last.push_back(ShapedType::isDynamic(extents[d]) ? 0 : extents[d] - 1);
      }
      if (!known) continue;
      // The last point gives the highest index because maps are sums of loops with non-negative
      // factors. For d0 * 2 + d1 with extents 5 and 3 it is 4 * 2 + 2 = 10, so a size of 11 or
      // more passes and 10 fails. If the evaluation has no value, the dimension is left unchecked.
      quab::CheckedInt highest = expr.evaluate(last);
      if (highest && *highest >= shape[j]) {
        if (!report) return failure();
        return op.emitOpError("dimension ")
               << j << " of operand #" << i << " has size " << shape[j]
               << ", but its indexing map reads up to index " << *highest;
      }
    }
  }
  return success();
}

namespace {

// Applies only to table ops with window dimensions. An attribute that is absent or of another type
// is passed over; one that is present needs a positive value for each window dimension, as it
// scales a loop in the indexing maps.
LogicalResult verifyWindow(LinalgOp op) {
  const NamedOpRow* row = lookupNamedOp(op->getName());
  if (!row || row->numWindowDims == 0) return success();
  for (StringRef name : {"strides", "dilations"}) {
    std::optional<Attribute> attr = op->getInherentAttr(name);
    auto values = attr ? dyn_cast<DenseI64ArrayAttr>(*attr) : DenseI64ArrayAttr();
    if (!values) continue;
    if (values.getValue().size() != row->numWindowDims)
      return op.emitOpError("expected ")
             << row->numWindowDims << " " << name << ", got " << values.getValue().size();
    for (int64_t value : values.getValue())
      if (value <= 0) return op.emitOpError(name) << " must be positive, got " << value;
  }
  return success();
}

LogicalResult verifyBody(LinalgOp op) {
  Operation* operation = op.getOperation();
  StringRef name = operation->getName().getStringRef();
  SmallVector<Type> types = getBodyTypes(operation->getOperands());
  std::optional<ArrayRef<BodyStep>> implied;
  // `implied` stays empty for ops with an explicit body and for an unknown kind; those get only
  // the structural checks below.
  if (!hasExplicitBody(name))
    implied = getImplicitBody(operation->getName(), getKindOf(operation).value_or(Attribute()));
  // Comes before the test for a block: unsuitable types are one reason why `addImplicitBody`
  // leaves the region empty, and naming the types says more than a missing body would.
  if (implied) {
    std::string problem = checkBodyTypes(*implied, types);
    if (!problem.empty()) return op.emitOpError(problem);
  }
  Block* block = op.getBlock();
  if (!block) return op.emitOpError("expected a body");
  if (block->getNumArguments() != types.size())
    return op.emitOpError("expected one body argument per operand (")
           << types.size() << "), got " << block->getNumArguments();
  // Argument i stands for one element of operand i, or for the operand itself when it is a scalar.
  for (unsigned i = 0; i < types.size(); ++i)
    if (block->getArgument(i).getType() != types[i])
      return op.emitOpError("body argument #")
             << i << " has type " << block->getArgument(i).getType() << ", expected " << types[i];
  // `back()` needs a block with at least one op, so an empty one is caught first and reported like
  // a missing yield.
  Operation* terminator = block->empty() ? nullptr : &block->back();
  if (!terminator || !isa<YieldOp>(terminator))
    return op.emitOpError("expected the body to end with linalg.yield");
  // Drops the input types, leaving one per init in the order in which the yield must supply
  // values.
  ArrayRef<Type> initTypes = ArrayRef<Type>(types).drop_front(op.getNumDpsInputs());
  if (terminator->getNumOperands() != initTypes.size())
    return op.emitOpError("expected the body to yield one value per init (")
           << initTypes.size() << "), got " << terminator->getNumOperands();
  for (unsigned i = 0; i < initTypes.size(); ++i)
    if (terminator->getOperand(i).getType() != initTypes[i])
      return op.emitOpError("yielded value #")
             << i << " has type " << terminator->getOperand(i).getType()
             << ", expected the init's element type " << initTypes[i];
  // The comparison with the implied body comes last, since it relies on the arguments and their
  // types having been checked.
  return implied ? verifyImpliedBody(op, *implied, types) : success();
}

}  // namespace

LogicalResult verifyStructuredOp(LinalgOp op) {
  // The window attributes are checked before the maps are asked for, because strides and dilations
  // become factors in those maps.
  if (failed(verifyOperandsAndResults(op)) || failed(verifyWindow(op))) return failure();
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  unsigned numLoops = op.getNumLoops();
  if (failed(verifyMapsAgainstLoops(op, maps, numLoops))) return failure();
  SmallVector<ArrayRef<int64_t>> shapes;
  for (OpOperand& operand : op->getOpOperands()) shapes.push_back(op.getShape(&operand));
  if (failed(checkStructuredShapes(op, maps, shapes, /*report=*/true))) return failure();
  return verifyBody(op);
}

// Operands, attributes and region are all in place before the implicit body is attempted, as that
// step reads the `kind` attribute and the operands' types. The result types come from the text;
// that they match the inits is left to the verifier.
ParseResult parseStructuredOp(OpAsmParser& parser, OperationState& state) {
  SmallVector<OpAsmParser::UnresolvedOperand> ins, outs;
  SmallVector<Type> inTypes, outTypes;
  bool hasIns = false, hasOuts = false;
  if (parser.parseOptionalAttrDict(state.attributes) ||
      parseOperandGroup(parser, "ins", ins, inTypes, hasIns) ||
      parseOperandGroup(parser, "outs", outs, outTypes, hasOuts))
    return failure();
  // Inputs may be left out, but without an init the op would have nothing to write to.
  if (!hasOuts) return parser.emitError(parser.getCurrentLocation(), "expected 'outs'");
  // Inputs are resolved before inits so that `state.operands` has the order that the segment sizes
  // describe.
  if (parser.resolveOperands(ins, inTypes, state.operands) ||
      parser.resolveOperands(outs, outTypes, state.operands))
    return failure();
  StringRef name = state.name.getStringRef();
  // Added for every op, also when the text has no region, so that an implicit body has somewhere
  // to go.
  Region* region = state.addRegion();
  if (hasExplicitBody(name) && parser.parseRegion(*region)) return failure();
  if (parser.parseOptionalArrowTypeList(state.types)) return failure();
  // Records where inputs end and inits begin, for instance {2, 1} for two inputs and one init; the
  // flat operand list does not tell.
  state.addAttribute(
      "operandSegmentSizes",
      DenseI32ArrayAttr::get(state.getContext(), {int32_t(ins.size()), int32_t(outs.size())}));
  if (!hasExplicitBody(name))
    addImplicitBody(parser.getBuilder(), state.location, *region, state.name,
                    state.attributes.get("kind"), state.operands, ins.size());
  return success();
}

// Must stay in step with `parseStructuredOp`. Without inputs the whole `ins` group is dropped, and
// an implicit body is not printed because parsing builds it again from the name, kind and types.
void printStructuredOp(OpAsmPrinter& printer, Operation* op) {
  LinalgOp linalg(op);
  printer.printOptionalAttrDict(op);
  auto group = [&](StringRef keyword, OperandRange values) {
    printer << " " << keyword << "(";
    printer.printOperands(values);
    printer << " : ";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) printer << ", ";
      printer << values[i].getType();
    }
    printer << ")";
  };
  if (linalg.getNumDpsInputs()) group("ins", linalg.getDpsInputs());
  group("outs", linalg.getDpsInits());
  if (hasExplicitBody(op->getName().getStringRef())) {
    printer << " ";
    printer.printRegion(op->getRegion(0));
  }
  // An op on memrefs alone has no results, so no arrow is written, which the parser accepts.
  if (op->getNumResults()) {
    printer << " ";
    printer.printArrowTypeList(op->getResultTypes());
  }
}

void buildStructuredOp(OpBuilder& builder, OperationState& state, ValueRange inputs,
                       ValueRange outputs, ArrayRef<NamedAttribute> attributes) {
  state.addOperands(inputs);
  state.addOperands(outputs);
  state.addAttributes(attributes);
  state.addAttribute("operandSegmentSizes",
                     DenseI32ArrayAttr::get(state.getContext(),
                                            {int32_t(inputs.size()), int32_t(outputs.size())}));
  // Only tensor inits add a result, in init order, as `verifyOperandsAndResults` demands.
  for (Value output : outputs)
    if (isa<TensorType>(output.getType())) state.addTypes(output.getType());
  Region* region = state.addRegion();
  StringRef name = state.name.getStringRef();
  // For an op with an explicit body the new region is left empty, and the caller has to fill it
  // before the op can verify.
  if (!hasExplicitBody(name)) {
    SmallVector<Value> operands(state.operands.begin(), state.operands.end());
    addImplicitBody(builder, state.location, *region, state.name, state.attributes.get("kind"),
                    operands, inputs.size());
  }
}

// --- The named ops -------------------------------------------------------------------------

#define TESK_NAMED_STRUCTURED_OP(Class)                                                        \
  LogicalResult Class::verify() { return verifyStructuredOp(LinalgOp(getOperation())); }       \
  ParseResult Class::parse(OpAsmParser& parser, OperationState& state) {                       \
    return parseStructuredOp(parser, state);                                                   \
  }                                                                                            \
  void Class::print(OpAsmPrinter& printer) { printStructuredOp(printer, getOperation()); }     \
  void Class::build(OpBuilder& builder, OperationState& state, ValueRange inputs,              \
                    ValueRange outputs) {                                                      \
    buildStructuredOp(builder, state, inputs, outputs);                                        \
  }                                                                                            \
  void Class::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) { \
    populateStructuredOpCanonicalizations(patterns, context, getOperationName());              \
  }
// Adds a second builder that stores strides and dilations as attributes. The shorter builder from
// the plain macro remains and sets neither of them.
#define TESK_WINDOWED_STRUCTURED_OP(Class)                                                        \
  TESK_NAMED_STRUCTURED_OP(Class)                                                                 \
  void Class::build(OpBuilder& builder, OperationState& state, ValueRange inputs,                 \
                    ValueRange outputs, ArrayRef<int64_t> strides, ArrayRef<int64_t> dilations) { \
    TESKContext* context = builder.getContext();                                                  \
    buildStructuredOp(builder, state, inputs, outputs,                                            \
                      {NamedAttribute("strides", DenseI64ArrayAttr::get(context, strides)),       \
                       NamedAttribute("dilations", DenseI64ArrayAttr::get(context, dilations))}); \
  }
// The lines differ only in the class: input counts and bodies come from the op's table row, looked
// up by name at run time. `Conv1DOp` and `Conv2DOp` use the plain macro and so have no builder
// taking strides and dilations.
TESK_NAMED_STRUCTURED_OP(FillOp)
TESK_NAMED_STRUCTURED_OP(CopyOp)
TESK_NAMED_STRUCTURED_OP(ExpOp)
TESK_NAMED_STRUCTURED_OP(LogOp)
TESK_NAMED_STRUCTURED_OP(AbsOp)
TESK_NAMED_STRUCTURED_OP(NegfOp)
TESK_NAMED_STRUCTURED_OP(FloorOp)
TESK_NAMED_STRUCTURED_OP(CeilOp)
TESK_NAMED_STRUCTURED_OP(SqrtOp)
TESK_NAMED_STRUCTURED_OP(RsqrtOp)
TESK_NAMED_STRUCTURED_OP(TanhOp)
TESK_NAMED_STRUCTURED_OP(ErfOp)
TESK_NAMED_STRUCTURED_OP(SquareOp)
TESK_NAMED_STRUCTURED_OP(AddOp)
TESK_NAMED_STRUCTURED_OP(SubOp)
TESK_NAMED_STRUCTURED_OP(MulOp)
TESK_NAMED_STRUCTURED_OP(DivOp)
TESK_NAMED_STRUCTURED_OP(DivUnsignedOp)
TESK_NAMED_STRUCTURED_OP(MaxOp)
TESK_NAMED_STRUCTURED_OP(MinOp)
TESK_NAMED_STRUCTURED_OP(PowfOp)
TESK_NAMED_STRUCTURED_OP(DotOp)
TESK_NAMED_STRUCTURED_OP(MatvecOp)
TESK_NAMED_STRUCTURED_OP(VecmatOp)
TESK_NAMED_STRUCTURED_OP(MatmulOp)
TESK_NAMED_STRUCTURED_OP(MatmulTransposeAOp)
TESK_NAMED_STRUCTURED_OP(MatmulTransposeBOp)
TESK_NAMED_STRUCTURED_OP(BatchMatmulOp)
TESK_NAMED_STRUCTURED_OP(BatchMatmulTransposeAOp)
TESK_NAMED_STRUCTURED_OP(BatchMatmulTransposeBOp)
TESK_NAMED_STRUCTURED_OP(Conv1DOp)
TESK_NAMED_STRUCTURED_OP(Conv2DOp)
TESK_WINDOWED_STRUCTURED_OP(Conv1DNwcWcfOp)
TESK_WINDOWED_STRUCTURED_OP(Conv1DNcwFcwOp)
TESK_WINDOWED_STRUCTURED_OP(Conv2DNhwcHwcfOp)
TESK_WINDOWED_STRUCTURED_OP(Conv2DNhwcFhwcOp)
TESK_WINDOWED_STRUCTURED_OP(Conv2DNchwFchwOp)
TESK_WINDOWED_STRUCTURED_OP(Conv2DNgchwFgchwOp)
TESK_WINDOWED_STRUCTURED_OP(Conv2DNhwcHwcfQOp)
TESK_WINDOWED_STRUCTURED_OP(Conv2DNhwcFhwcQOp)
TESK_WINDOWED_STRUCTURED_OP(Conv2DNchwFchwQOp)
TESK_WINDOWED_STRUCTURED_OP(DepthwiseConv1DNwcWcOp)
TESK_WINDOWED_STRUCTURED_OP(DepthwiseConv1DNcwCwOp)
TESK_WINDOWED_STRUCTURED_OP(DepthwiseConv2DNhwcHwcOp)
TESK_WINDOWED_STRUCTURED_OP(DepthwiseConv2DNchwChwOp)
TESK_WINDOWED_STRUCTURED_OP(DepthwiseConv2DNhwcHwcQOp)
TESK_WINDOWED_STRUCTURED_OP(DepthwiseConv2DNhwcHwcmOp)
TESK_WINDOWED_STRUCTURED_OP(PoolingNhwcSumOp)
TESK_WINDOWED_STRUCTURED_OP(PoolingNhwcMaxOp)
TESK_WINDOWED_STRUCTURED_OP(PoolingNchwSumOp)
TESK_WINDOWED_STRUCTURED_OP(PoolingNchwMaxOp)
TESK_WINDOWED_STRUCTURED_OP(PoolingNwcSumOp)
TESK_WINDOWED_STRUCTURED_OP(PoolingNwcMaxOp)
TESK_WINDOWED_STRUCTURED_OP(PoolingNcwSumOp)
TESK_WINDOWED_STRUCTURED_OP(PoolingNcwMaxOp)

#undef TESK_NAMED_STRUCTURED_OP
#undef TESK_WINDOWED_STRUCTURED_OP

}  // namespace tesk::linalg
