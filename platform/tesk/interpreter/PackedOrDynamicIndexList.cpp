/*
 * Reads and writes a size list that is either one packed operand or a bracketed mixed list, and
 * ties both forms to a format directive. The parser tries an operand first and falls back to the
 * list; the printer tests the packed value first.
 */
#include "tesk/interpreter/PackedOrDynamicIndexList.h"

#include "tesk/text/Format.h"

namespace tesk::transform {

ParseResult parsePackedOrDynamicIndexList(OpAsmParser& parser,
                                          std::optional<OpAsmParser::UnresolvedOperand>& packed,
                                          SmallVectorImpl<OpAsmParser::UnresolvedOperand>& values,
                                          DenseI64ArrayAttr& integers) {
  OpAsmParser::UnresolvedOperand operand;
  OptionalParseResult parsedOperand = parser.parseOptionalOperand(operand);
  // Holds a result once an operand has been started, even a malformed one, so a broken operand
  // fails here and is not retried as a list.
  if (parsedOperand) {
    if (failed(*parsedOperand)) return failure();
    packed = operand;
    return success();
  }
  return parseDynamicIndexList(parser, values, integers);
}

void printPackedOrDynamicIndexList(OpAsmPrinter& printer, Operation*, Value packed,
                                   ValueRange values, ArrayRef<int64_t> integers) {
  if (packed) {
    printer << packed;
    return;
  }
  printDynamicIndexList(printer, values, integers);
}

}  // namespace tesk::transform

namespace tesk {

using transform::parsePackedOrDynamicIndexList;
using transform::printPackedOrDynamicIndexList;

const CustomDirective kPackedOrDynamicIndexListDirective{
    "PackedOrDynamicIndexList",
    [](OpAsmParser& parser, FormatState& state, ArrayRef<FormatElement> args) -> ParseResult {
      std::optional<OpAsmParser::UnresolvedOperand> packed;
      DenseI64ArrayAttr integers;
      if (parsePackedOrDynamicIndexList(parser, packed, state.getOperands(args[1].index), integers))
        return failure();
      // For `%sizes` this group gets one operand and the other two arguments stay untouched; for
      // `[%a, 4, %b]` it stays empty, `args[1]` gets `%a` and `%b`, and the property in `args[2]`
      // holds three entries.
      if (packed) state.getOperands(args[0].index).push_back(*packed);
      if (integers) state.setProperty(args[2].index, integers);
      return success();
    },
    [](OpAsmPrinter& printer, Operation* op, ArrayRef<FormatElement> args) {
      ValueRange packed = getFormatOperands(op, args[0]);
      auto integers = dyn_cast<DenseI64ArrayAttr>(getFormatProperty(op, args[2]));
      // An empty group becomes a null value, which selects the list form.
      printPackedOrDynamicIndexList(printer, op, packed.empty() ? Value() : packed[0],
                                    getFormatOperands(op, args[1]),
                                    integers ? integers.getValue() : ArrayRef<int64_t>());
    }};

}  // namespace tesk
