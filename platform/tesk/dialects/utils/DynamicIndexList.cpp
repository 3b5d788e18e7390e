/*
 * Reads and prints bracketed lists that mix constants and SSA values. Both directions share one
 * encoding: the integers have an entry per position, with the dynamic marker where a value stands,
 * and the values follow in order.
 */
#include "tesk/dialects/utils/DynamicIndexList.h"

#include "tesk/text/Format.h"

namespace tesk {

namespace {

using Delimiter = OpAsmParser::Delimiter;

std::pair<char, char> getBrackets(Delimiter delimiter) {
  return delimiter == Delimiter::Paren ? std::pair{'(', ')'} : std::pair{'[', ']'};
}

}  // namespace

// `[%a, 4, %b]` gives the values `%a`, `%b` and the integers marker, 4, marker. `integers` is set
// only on success, but `values` may already have grown when parsing fails.
ParseResult parseDynamicIndexList(OpAsmParser& parser,
                                  SmallVectorImpl<OpAsmParser::UnresolvedOperand>& values,
                                  DenseI64ArrayAttr& integers, Delimiter delimiter) {
  SmallVector<int64_t> numbers;
  auto parseEntry = [&]() -> ParseResult {
    OpAsmParser::UnresolvedOperand operand;
    OptionalParseResult parsedOperand = parser.parseOptionalOperand(operand);
    if (parsedOperand) {
      if (failed(*parsedOperand)) return failure();
      values.push_back(operand);
      numbers.push_back(ShapedType::kDynamic);
      return success();
    }
    int64_t number;
    // Taken before the number is consumed, so that the range error points at its start.
    SourceLoc loc = parser.getCurrentLocation();
    if (parser.parseInteger(number)) return failure();
    // The marker is no number a list may hold.
    if (ShapedType::isDynamic(number))
      return parser.emitError(loc, "integer value is out of range");
    numbers.push_back(number);
    return success();
  };
  if (parser.parseCommaSeparatedList(delimiter, parseEntry)) return failure();
  integers = DenseI64ArrayAttr::get(parser.getContext(), numbers);
  return success();
}

void printDynamicIndexList(OpAsmPrinter& printer, ValueRange values, ArrayRef<int64_t> integers,
                           Delimiter delimiter) {
  auto [open, close] = getBrackets(delimiter);
  printer << open;
  // Counts the values used so far. Once they run out, a marker prints as `?`, so a mismatched list
  // can still be shown.
  size_t next = 0;
  for (size_t i = 0; i < integers.size(); ++i) {
    if (i) printer << ", ";
    if (!ShapedType::isDynamic(integers[i]))
      printer << integers[i];
    else if (next < values.size())
      printer << values[next++];
    else
      printer << "?";
  }
  printer << close;
}

// The directive itself is defined once, beside the view interfaces, which read the same text.

}  // namespace tesk
