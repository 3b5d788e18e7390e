// linalg.softmax: checks and text form.
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::linalg {

LogicalResult SoftmaxOp::verify() {
  auto input = dyn_cast<ShapedType>(getInput().getType());
  auto output = dyn_cast<ShapedType>(getOutput().getType());
  // Vectors are shaped and ranked as well, so they have to be refused by name. The null tests come
  // first, as the later ones read the types.
  if (!input || !output || !input.hasRank() || !output.hasRank() || isa<VectorType>(input) ||
      isa<VectorType>(output))
    return emitOpError("expected a ranked tensor or memref input and output");
  // Sizes must match exactly, dynamic ones included: ?x4 against 2x4 is refused.
  if (input.getShape() != output.getShape())
    return emitOpError("input shape differs from output shape");
  if (!isa<FloatType>(output.getElementType()) || input.getElementType() != output.getElementType())
    return emitOpError("expected float elements of one type");
  // The unsigned comparison also catches negative values, since -1 turns into the largest
  // uint64_t. A rank of 0 leaves no valid dimension.
  if (getDimension() >= uint64_t(input.getRank()))
    return emitOpError("dimension ")
           << getDimension() << " is out of range for rank " << input.getRank();
  unsigned expected = isa<TensorType>(output) ? 1 : 0;
  // Result 0 is read only once the count is known to be right and a result is expected, so the
  // buffer form never touches it.
  if (getOperation()->getNumResults() != expected ||
      (expected && getOperation()->getResult(0).getType() != output))
    return emitOpError(expected ? "expected one result of the output's type"
                                : "expected no result on buffers");
  return success();
}

// linalg.softmax dimension(D) [attributes] ins(%x : T) outs(%y : T) [-> T]
ParseResult SoftmaxOp::parse(OpAsmParser& parser, OperationState& state) {
  int64_t dimension = 0;
  OpAsmParser::UnresolvedOperand input, output;
  Type inputType, outputType;
  // The chain stops at the first failure. Operands are resolved last, once their types have been
  // read, and input before output, which fixes their order in the op.
  if (parser.parseKeyword("dimension") || parser.parseLParen() || parser.parseInteger(dimension) ||
      parser.parseRParen() || parser.parseOptionalAttrDict(state.attributes) ||
      parser.parseKeyword("ins") || parser.parseLParen() || parser.parseOperand(input) ||
      parser.parseColonType(inputType) || parser.parseRParen() || parser.parseKeyword("outs") ||
      parser.parseLParen() || parser.parseOperand(output) || parser.parseColonType(outputType) ||
      parser.parseRParen() || parser.parseOptionalArrowTypeList(state.types) ||
      parser.resolveOperand(input, inputType, state.operands) ||
      parser.resolveOperand(output, outputType, state.operands))
    return failure();
  // The dimension is written outside the attribute dictionary, so it is added to the attributes by
  // hand.
  state.addAttribute("dimension", parser.getBuilder().getI64IntegerAttr(dimension));
  return success();
}

void SoftmaxOp::print(OpAsmPrinter& printer) {
  printer << " dimension(" << int64_t(getDimension()) << ")";
  // Left out of the dictionary because it is already printed above; otherwise it would appear
  // twice.
  printer.printOptionalAttrDict(getOperation(), {"dimension"});
  printer << " ins(" << getInput() << " : " << getInput().getType() << ") outs(" << getOutput()
          << " : " << getOutput().getType() << ")";
  // Only the tensor form has a result, so on buffers the text ends after `outs`, which the parser
  // accepts because its arrow list is optional.
  if (getOperation()->getNumResults()) {
    printer << " ";
    printer.printArrowTypeList(getOperation()->getResultTypes());
  }
}

}  // namespace tesk::linalg
