// The text of a mixed list: `[%a, 4, %b]`, numbers and values in one bracketed list, kept as a
// static list (the marker in each value's place) and the values. Where a list has scalable
// flags, a scalable entry is written in its own brackets: `[4, [8], %n]`.
#pragma once

#include "tesk/ir/OpDescription.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk {

/// Reads a list between `delimiter`s (square brackets by default; parentheses too); an empty
/// list is allowed. `scalableFlags`, when given, gets one flag per entry; without it a
/// bracketed entry is an error.
ParseResult parseDynamicIndexList(
    OpAsmParser& parser, SmallVectorImpl<OpAsmParser::UnresolvedOperand>& values,
    DenseI64ArrayAttr& integers, DenseBoolArrayAttr* scalableFlags = nullptr,
    OpAsmParser::Delimiter delimiter = OpAsmParser::Delimiter::Square);
inline ParseResult parseDynamicIndexList(OpAsmParser& parser,
                                         SmallVectorImpl<OpAsmParser::UnresolvedOperand>& values,
                                         DenseI64ArrayAttr& integers,
                                         OpAsmParser::Delimiter delimiter) {
  return parseDynamicIndexList(parser, values, integers, nullptr, delimiter);
}

/// Writes the list back, taking a value for each marker. A marker without a value is written as
/// `?` rather than read past `values`; entries past the end of `scalableFlags` are not scalable.
void printDynamicIndexList(OpAsmPrinter& printer, ValueRange values, ArrayRef<int64_t> integers,
                           ArrayRef<bool> scalableFlags = {},
                           OpAsmParser::Delimiter delimiter = OpAsmParser::Delimiter::Square);
inline void printDynamicIndexList(OpAsmPrinter& printer, ValueRange values,
                                  ArrayRef<int64_t> integers, OpAsmParser::Delimiter delimiter) {
  printDynamicIndexList(printer, values, integers, {}, delimiter);
}

/// The directive of formats, `DynamicIndexList(values, static_list [, scalable_flags])`: an
/// operand group, a dense i64 array property and, if given, a dense bool array property, written
/// in square brackets.
extern const CustomDirective kDynamicIndexListDirective;

}  // namespace tesk
