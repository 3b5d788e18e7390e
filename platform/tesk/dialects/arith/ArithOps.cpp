// The arith ops' result types and checks, the text form of arith.select, and index constants.
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::arith {
namespace {

/// `i1` in the shape of the first operand.
LogicalResult inferComparison(TESKContext* context, ValueRange operands,
                              SmallVectorImpl<Type>& inferred) {
  // Guards the operands[0] access below: with no operands there is no shape to copy, so inference
  // fails instead of indexing an empty range.
  if (operands.empty()) return failure();
  // Only the element type is swapped: i32 gives i1, and vector<4xi32> gives vector<4xi1>.
  inferred.push_back(replaceElementType(operands[0].getType(), IntegerType::get(context, 1)));
  return success();
}

// Two scalars count as having the same shape; a scalar and a shaped type do not. Shaped types must
// also be the same kind of container, so vector<4xf32> and tensor<4xf32> differ although both have
// the extent 4. Element types play no part.
bool haveSameShape(Type a, Type b) {
  auto shapedA = dyn_cast<ShapedType>(a), shapedB = dyn_cast<ShapedType>(b);
  // A null on either side settles the answer here, so both are non-null when their kinds and
  // shapes are read below.
  if (!shapedA || !shapedB) return !shapedA && !shapedB;
  return shapedA.getImpl()->kind == shapedB.getImpl()->kind &&
         shapedA.getShape() == shapedB.getShape();
}

/// The checks every cast shares: one shape on both sides.
LogicalResult verifyCastShape(Operation* op) {
  Type in = op->getOperand(0).getType(), out = op->getResult(0).getType();
  if (!haveSameShape(in, out))
    return op->emitOpError("operand type ")
           << in << " and result type " << out << " must have the same shape";
  return success();
}

// Looks through a container, so widths compare per element: i8 and vector<4xi8> both give 8.
unsigned elementWidth(Type type) { return getElementTypeOrSelf(type).getIntOrFloatBitWidth(); }

/// A cast whose name says it widens (`wider`) or narrows its operand.
LogicalResult verifyWidthChange(Operation* op, bool wider) {
  // Equal widths fail in both directions: i32 to i32 neither widens nor narrows, while i8 to i32
  // passes only when `wider` is set.
  if (failed(verifyCastShape(op))) return failure();
  Type in = op->getOperand(0).getType(), out = op->getResult(0).getType();
  unsigned inWidth = elementWidth(in), outWidth = elementWidth(out);
  if (wider ? outWidth > inWidth : outWidth < inWidth) return success();
  return op->emitOpError("result type ")
         << out << " must be " << (wider ? "wider" : "narrower") << " than operand type " << in;
}

// Exactly one side must have index elements. index to i64 and i32 to index pass; index to index
// and i32 to i64 are refused, because isIndex then gives the same answer for both sides.
LogicalResult verifyIndexCast(Operation* op) {
  if (failed(verifyCastShape(op))) return failure();
  Type in = getElementTypeOrSelf(op->getOperand(0).getType());
  Type out = getElementTypeOrSelf(op->getResult(0).getType());
  if (in.isIndex() == out.isIndex())
    return op->emitOpError("casts between index and an integer type, not from ")
           << in << " to " << out;
  return success();
}

}  // namespace

//===--- Comparisons and select --------------------------------------------------------------===//

LogicalResult CmpIOp::inferReturnTypes(TESKContext* context, std::optional<Location>,
                                       ValueRange operands, DictionaryAttr, const Properties&,
                                       RegionRange, SmallVectorImpl<Type>& inferred) {
  return inferComparison(context, operands, inferred);
}

LogicalResult CmpFOp::inferReturnTypes(TESKContext* context, std::optional<Location>,
                                       ValueRange operands, DictionaryAttr, const Properties&,
                                       RegionRange, SmallVectorImpl<Type>& inferred) {
  return inferComparison(context, operands, inferred);
}

// Recomputes from operand 0 the type that inferComparison produces, so the two must change
// together or ops with inferred types would fail here.
static LogicalResult verifyComparison(Operation* op) {
  Type expected =
      replaceElementType(op->getOperand(0).getType(), IntegerType::get(op->getContext(), 1));
  if (op->getResult(0).getType() != expected)
    return op->emitOpError("result type ")
           << op->getResult(0).getType() << " must be " << expected << ", by the operands' shape";
  return success();
}

// Takes the predicate first. The forwarded call puts the operands first, so it resolves to another
// overload and does not recurse.
void CmpIOp::build(OpBuilder& builder, OperationState& state, CmpIPredicate predicate, Value lhs,
                   Value rhs) {
  build(builder, state, lhs, rhs, predicate);
}

void CmpFOp::build(OpBuilder& builder, OperationState& state, CmpFPredicate predicate, Value lhs,
                   Value rhs) {
  build(builder, state, lhs, rhs, predicate);
}

LogicalResult CmpIOp::verify() { return verifyComparison(getOperation()); }
LogicalResult CmpFOp::verify() { return verifyComparison(getOperation()); }

LogicalResult SelectOp::inferReturnTypes(TESKContext*, std::optional<Location>, ValueRange operands,
                                         DictionaryAttr, const Properties&, RegionRange,
                                         SmallVectorImpl<Type>& inferred) {
  // The operands are the condition, the true value and the false value, in that order. The result
  // takes its type from the true value, at index 1, which the count check guarantees is there.
  if (operands.size() != 3) return failure();
  inferred.push_back(operands[1].getType());
  return success();
}

LogicalResult SelectOp::verify() {
  Type type = getResult().getType();
  // Once both values are known to have exactly the result's type, the shape test below needs to
  // compare the condition with that one type only.
  if (getTrueValue().getType() != type || getFalseValue().getType() != type)
    return emitOpError("true value ")
           << getTrueValue().getType() << ", false value " << getFalseValue().getType()
           << " and result " << type << " must have one type";
  Type condition = getCondition().getType();
  // A scalar condition chooses between whole values, so it goes with a result of any shape, for
  // example i1 with vector<4xf32>.
  if (!isa<ShapedType>(condition)) return success();
  // A shaped condition chooses element by element and needs one flag for each: vector<4xi1> fits
  // vector<4xf32>, but not vector<8xf32> or a scalar f32.
  if (!haveSameShape(condition, type))
    return emitOpError("condition ") << condition << " must be i1 or have the shape of " << type;
  return success();
}

// arith.select %c, %a, %b [attributes] : [condition type ,] type
ParseResult SelectOp::parse(OpAsmParser& parser, OperationState& state) {
  SmallVector<OpAsmParser::UnresolvedOperand, 3> operands;
  // A parse result converts to true on failure, so the chain stops at the first part that does not
  // parse.
  if (parser.parseOperandList(operands) || parser.parseOptionalAttrDict(state.attributes) ||
      parser.parseColon())
    return failure();
  SourceLoc loc = parser.getCurrentLocation();
  // i1 is assumed until a comma shows otherwise; print relies on this default when it leaves the
  // condition type out.
  Type condition = parser.getBuilder().getI1Type(), type;
  if (parser.parseType(type)) return failure();
  // A comma means the type just read belongs to the condition and the value type follows. With ":
  // f32" the types are i1 and f32; with ": vector<4xi1>, vector<4xf32>" the first moves to the
  // condition and the second becomes the type.
  if (!parser.parseOptionalComma()) {
    condition = type;
    if (parser.parseType(type)) return failure();
  }
  // This must come before resolveOperands, which pairs the operands with exactly three types.
  if (operands.size() != 3) return parser.emitError(loc, "expects three operands");
  SmallVector<Type, 3> types{condition, type, type};
  if (parser.resolveOperands(operands, types, loc, state.operands)) return failure();
  state.addTypes(type);
  return success();
}

void SelectOp::print(OpAsmPrinter& printer) {
  printer << " " << getCondition() << ", " << getTrueValue() << ", " << getFalseValue();
  printer.printOptionalAttrDict(getOperation());
  printer << " : ";
  // Mirrors parse: the condition type is written only where the i1 default would be wrong.
  if (isa<ShapedType>(getCondition().getType())) printer << getCondition().getType() << ", ";
  printer << getResult().getType();
}

//===--- Casts -------------------------------------------------------------------------------===//

LogicalResult ExtSIOp::verify() { return verifyWidthChange(getOperation(), /*wider=*/true); }
LogicalResult ExtUIOp::verify() { return verifyWidthChange(getOperation(), /*wider=*/true); }
LogicalResult TruncIOp::verify() { return verifyWidthChange(getOperation(), /*wider=*/false); }
LogicalResult ExtFOp::verify() { return verifyWidthChange(getOperation(), /*wider=*/true); }
LogicalResult TruncFOp::verify() { return verifyWidthChange(getOperation(), /*wider=*/false); }
// Conversions between integers and floats check the shape alone, since the widths need not be
// related: i64 to f32 is as valid as i8 to f32.
LogicalResult SIToFPOp::verify() { return verifyCastShape(getOperation()); }
LogicalResult UIToFPOp::verify() { return verifyCastShape(getOperation()); }
LogicalResult FPToSIOp::verify() { return verifyCastShape(getOperation()); }
LogicalResult FPToUIOp::verify() { return verifyCastShape(getOperation()); }
LogicalResult IndexCastOp::verify() { return verifyIndexCast(getOperation()); }
LogicalResult IndexCastUIOp::verify() { return verifyIndexCast(getOperation()); }

LogicalResult BitcastOp::verify() {
  if (failed(verifyCastShape(getOperation()))) return failure();
  Type in = getElementTypeOrSelf(getIn().getType()), out = getElementTypeOrSelf(getOut().getType());
  // Index has to be ruled out before the widths are read below, as it has none to compare.
  if (in.isIndex() || out.isIndex())
    return emitOpError("cannot reinterpret index, which has no fixed width");
  // The bits are kept as they are, so i32 to f32 passes and i32 to f64 does not.
  if (in.getIntOrFloatBitWidth() != out.getIntOrFloatBitWidth())
    return emitOpError("operand type ")
           << in << " and result type " << out << " must have the same width";
  return success();
}

//===--- Index constants ---------------------------------------------------------------------===//

bool ConstantIndexOp::classof(Operation* op) {
  // The first test guards the cast in the second. Only a scalar index result matches; a constant
  // vector of index values does not.
  return ConstantOp::classof(op) && cast<ConstantOp>(op).getResult().getType().isIndex();
}

// createIndex returns the result value, so the op is recovered through its defining op. The cast
// holds because that result is of index type, as classof demands.
ConstantIndexOp ConstantIndexOp::create(OpBuilder& builder, Location loc, int64_t value) {
  return cast<ConstantIndexOp>(ConstantOp::createIndex(builder, loc, value).getDefiningOp());
}

// The cast relies on the rule in classof: a constant of scalar index type carries its number as an
// IntegerAttr.
int64_t ConstantIndexOp::value() { return cast<IntegerAttr>(getValueAttr()).getInt(); }

}  // namespace tesk::arith
