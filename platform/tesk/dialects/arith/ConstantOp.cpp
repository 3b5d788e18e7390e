// arith.constant: building, checking, folding and its text form.
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::arith {

// The result type is read from the attribute, so an op built this way meets the first check in
// verify.
void ConstantOp::build(OpBuilder& /*builder*/, OperationState& state, TypedAttr value) {
  state.getOrAddProperties<Properties>().value = value;
  state.addTypes(value.getType());
}

Value ConstantOp::createIndex(OpBuilder& builder, Location loc, int64_t value) {
  return createInt(builder, loc, builder.getIndexType(), value);
}

// The number is wrapped in an IntegerAttr, so the type must be a scalar integer or index; verify
// wants dense elements for a shaped type.
Value ConstantOp::createInt(OpBuilder& builder, Location loc, Type type, int64_t value) {
  return create(builder, loc, IntegerAttr::get(type, value)).getResult();
}

Value ConstantOp::createFloat(OpBuilder& builder, Location loc, Type type, double value) {
  return create(builder, loc, FloatAttr::get(type, value)).getResult();
}

LogicalResult ConstantOp::verify() {
  TypedAttr value = getValueAttr();
  Type type = getResult().getType();
  if (value.getType() != type)
    return emitOpError("value of type ")
           << value.getType() << " does not match its result type " << type;
  Type element = type;
  if (auto shaped = dyn_cast<ShapedType>(type)) {
    // One scalar attribute cannot stand for a whole vector or tensor, even if its type matches.
    if (!isa<DenseElementsAttr>(value))
      return emitOpError("a constant of a shaped type takes dense elements");
    // From here scalars and containers share one test: vector<4xf32> is judged by f32.
    element = shaped.getElementType();
  }
  if (!element.isIntOrIndexOrFloat())
    return emitOpError("takes integer, index or float values, not ") << type;
  return success();
}

// A constant folds to its own attribute, which is how folds of its users get to see the number.
OpFoldResult ConstantOp::fold(ArrayRef<Attribute> /*operands*/) { return getValueAttr(); }

// arith.constant VALUE [attributes {...}]; VALUE carries its type.
ParseResult ConstantOp::parse(OpAsmParser& parser, OperationState& state) {
  // The attribute dictionary comes before the value, in the same order as print writes them.
  if (parser.parseOptionalAttrDict(state.attributes)) return failure();
  TypedAttr value;
  if (parser.parseAttribute(value)) return failure();
  state.getOrAddProperties<Properties>().value = value;
  state.addTypes(value.getType());
  return success();
}

void ConstantOp::print(OpAsmPrinter& printer) {
  // The value is left out of the dictionary because it is printed on its own below.
  printer.printOptionalAttrDict(getOperation(), {"value"});
  printer << " ";
  printer.printAttribute(getValueAttr());
}

}  // namespace tesk::arith
