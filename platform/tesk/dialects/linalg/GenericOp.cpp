// linalg.generic with its terminator linalg.yield and linalg.index.
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/StructuredOps.h"
#include "tesk/ir/OperationState.h"

namespace tesk::linalg {

// When `bodyBuilder` is given, the body block gets one argument per operand, inputs before
// outputs: a tensor<4xf32> operand and a plain f32 operand both give an f32 argument. Without it
// the region stays as buildStructuredOp left it.
void GenericOp::build(OpBuilder& builder, OperationState& state, TypeRange resultTypes,
                      ValueRange inputs, ValueRange outputs, ArrayRef<AffineMap> indexingMaps,
                      ArrayRef<IteratorType> iteratorTypes, BodyBuilderFn bodyBuilder) {
  SmallVector<Attribute> maps, kinds;
  for (AffineMap map : indexingMaps) maps.push_back(AffineMapAttr::get(map));
  for (IteratorType kind : iteratorTypes)
    kinds.push_back(builder.getStringAttr(stringifyIteratorType(kind)));
  buildStructuredOp(builder, state, inputs, outputs,
                    {NamedAttribute("indexing_maps", builder.getArrayAttr(maps)),
                     NamedAttribute("iterator_types", builder.getArrayAttr(kinds))});
  // Cleared first so that the op ends up with exactly the caller's result types.
  state.types.clear();
  state.addTypes(resultTypes);
  if (!bodyBuilder) return;
  // createBlock moves the insertion point into the new block; the guard puts the caller's back on
  // return.
  OpBuilder::InsertionGuard guard(builder);
  SmallVector<Type> types;
  SmallVector<Location> locs;
  for (Value operand : state.operands) {
    auto shaped = dyn_cast<ShapedType>(operand.getType());
    types.push_back(shaped ? shaped.getElementType() : operand.getType());
    locs.push_back(state.location);
  }
  Block* block = builder.createBlock(state.regions[0].get(), nullptr, types, locs);
  bodyBuilder(builder, state.location, block->getArguments());
}

// The names are checked first because computeIteratorTypes reads an unknown one as parallel, which
// would hide the mistake from verifyStructuredOp.
LogicalResult GenericOp::verify() {
  for (Attribute kind : getIteratorTypesAttr())
    if (!symbolizeIteratorType(cast<StringAttr>(kind).getValue()))
      return emitOpError("unknown iterator type '") << cast<StringAttr>(kind).getValue() << "'";
  return verifyStructuredOp(LinalgOp(getOperation()));
}

ParseResult GenericOp::parse(OpAsmParser& parser, OperationState& state) {
  return parseStructuredOp(parser, state);
}
void GenericOp::print(OpAsmPrinter& printer) { printStructuredOp(printer, getOperation()); }

// Only the direct parent counts here, whereas IndexOp may sit deeper.
LogicalResult YieldOp::verify() {
  Operation* parent = getOperation()->getParentOp();
  if (!parent || !isa<LinalgOp>(parent))
    return emitOpError("expected a structured op as its parent");
  return success();
}

// The nearest enclosing structured op is the one whose loops are counted, so with two loops only 0
// and 1 are accepted.
LogicalResult IndexOp::verify() {
  Operation* parent = getOperation()->getParentOp();
  while (parent && !isa<LinalgOp>(parent)) parent = parent->getParentOp();
  if (!parent) return emitOpError("expected to be inside a structured op");
  unsigned numLoops = LinalgOp(parent).getNumLoops();
  if (getDim() >= numLoops)
    return emitOpError("loop ") << getDim() << " is out of range: the op has " << numLoops
                                << " loops";
  return success();
}

}  // namespace tesk::linalg
