// The text of a mixed list: `[%a, 4, %b]`, numbers and values in one bracketed list, kept as a
// static list (the marker in each value's place) and the values.
#pragma once

#include "tesk/ir/OpDescription.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk {

/// Reads a list between `delimiter`s (square brackets by default; parentheses too); an empty
/// list is allowed.
ParseResult parseDynamicIndexList(
    OpAsmParser& parser, SmallVectorImpl<OpAsmParser::UnresolvedOperand>& values,
    DenseI64ArrayAttr& integers, OpAsmParser::Delimiter delimiter = OpAsmParser::Delimiter::Square);

/// Writes the list back, taking a value for each marker. A marker without a value is written as
/// `?` rather than read past `values`.
void printDynamicIndexList(OpAsmPrinter& printer, ValueRange values, ArrayRef<int64_t> integers,
                           OpAsmParser::Delimiter delimiter = OpAsmParser::Delimiter::Square);

/// The directive of formats, `DynamicIndexList(values, static_list)`: an operand group and a
/// dense i64 array property, written in square brackets.
extern const CustomDirective kDynamicIndexListDirective;

}  // namespace tesk
