#include "tesk/dialects/utils/DynamicIndexList.h"

#include "tesk/text/Format.h"

namespace tesk {

namespace {

using Delimiter = OpAsmParser::Delimiter;

std::pair<char, char> getBrackets(Delimiter delimiter) {
  return delimiter == Delimiter::Paren ? std::pair{'(', ')'} : std::pair{'[', ']'};
}

}  // namespace

ParseResult parseDynamicIndexList(OpAsmParser& parser,
                                  SmallVectorImpl<OpAsmParser::UnresolvedOperand>& values,
                                  DenseI64ArrayAttr& integers, DenseBoolArrayAttr* scalableFlags,
                                  Delimiter delimiter) {
  SmallVector<int64_t> numbers;
  SmallVector<bool> scalable;
  auto parseValueOrNumber = [&]() -> ParseResult {
    OpAsmParser::UnresolvedOperand operand;
    OptionalParseResult parsedOperand = parser.parseOptionalOperand(operand);
    if (parsedOperand) {
      if (failed(*parsedOperand)) return failure();
      values.push_back(operand);
      numbers.push_back(ShapedType::kDynamic);
      return success();
    }
    int64_t number;
    SourceLoc loc = parser.getCurrentLocation();
    if (parser.parseInteger(number)) return failure();
    // The marker is no number a list may hold.
    if (ShapedType::isDynamic(number))
      return parser.emitError(loc, "integer value is out of range");
    numbers.push_back(number);
    return success();
  };
  auto parseEntry = [&]() -> ParseResult {
    bool isScalable = scalableFlags && succeeded(parser.parseOptionalLSquare());
    scalable.push_back(isScalable);
    if (parseValueOrNumber()) return failure();
    return isScalable ? parser.parseRSquare() : success();
  };
  if (parser.parseCommaSeparatedList(delimiter, parseEntry)) return failure();
  integers = DenseI64ArrayAttr::get(parser.getContext(), numbers);
  if (scalableFlags) *scalableFlags = DenseBoolArrayAttr::get(parser.getContext(), scalable);
  return success();
}

void printDynamicIndexList(OpAsmPrinter& printer, ValueRange values, ArrayRef<int64_t> integers,
                           ArrayRef<bool> scalableFlags, Delimiter delimiter) {
  auto [open, close] = getBrackets(delimiter);
  printer << open;
  size_t next = 0;
  for (size_t i = 0; i < integers.size(); ++i) {
    if (i) printer << ", ";
    bool isScalable = i < scalableFlags.size() && scalableFlags[i];
    if (isScalable) printer << "[";
    if (!ShapedType::isDynamic(integers[i]))
      printer << integers[i];
    else if (next < values.size())
      printer << values[next++];
    else
      printer << "?";
    if (isScalable) printer << "]";
  }
  printer << close;
}

const CustomDirective kDynamicIndexListDirective{
    "DynamicIndexList",
    [](OpAsmParser& parser, FormatState& state, ArrayRef<FormatElement> args) -> ParseResult {
      DenseI64ArrayAttr integers;
      DenseBoolArrayAttr scalable;
      if (parseDynamicIndexList(parser, state.getOperands(args[0].index), integers,
                                args.size() > 2 ? &scalable : nullptr))
        return failure();
      state.setProperty(args[1].index, integers);
      if (args.size() > 2) state.setProperty(args[2].index, scalable);
      return success();
    },
    [](OpAsmPrinter& printer, Operation* op, ArrayRef<FormatElement> args) {
      auto integers = dyn_cast<DenseI64ArrayAttr>(getFormatProperty(op, args[1]));
      auto scalable = args.size() > 2 ? dyn_cast<DenseBoolArrayAttr>(getFormatProperty(op, args[2]))
                                      : DenseBoolArrayAttr();
      printDynamicIndexList(printer, getFormatOperands(op, args[0]),
                            integers ? integers.getValue() : ArrayRef<int64_t>(),
                            scalable ? scalable.getValue() : ArrayRef<bool>());
    }};

}  // namespace tesk
