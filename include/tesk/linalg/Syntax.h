// The type directives of the ops' formats: the short type signature of ops with one operand
// (the operand's type alone when nothing follows it, else `(T) -> U` or `(T) -> (U, V)`), and
// the type of an operand that must be an op handle.
#pragma once

#include "tesk/ir/OpDescription.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk {

/// Reads `(T) -> U`; with `resultOptional`, also a lone `T`, leaving `resultType` null.
ParseResult parseSemiFunctionType(OpAsmParser& parser, Type& argumentType, Type& resultType,
                                  bool resultOptional);
/// Reads a lone `T`, `(T) -> U` or `(T) -> (U, V, ...)`; a failure inside the parenthesised
/// list leaves `resultTypes` empty.
ParseResult parseSemiFunctionType(OpAsmParser& parser, Type& argumentType,
                                  SmallVectorImpl<Type>& resultTypes);

void printSemiFunctionType(OpAsmPrinter& printer, Operation* op, Type argumentType,
                           TypeRange resultTypes);
void printSemiFunctionType(OpAsmPrinter& printer, Operation* op, Type argumentType, Type resultType,
                           bool resultOptional);

/// The directive of formats, `SemiFunctionType(operand, type(result))`: a single result group
/// must be written, an optional one may be left out, a variadic one takes the list form.
extern const CustomDirective kSemiFunctionTypeDirective;

/// The directive `HandleType(operand)`: the operand's type, which must be an op handle type; any
/// other fails to parse with "invalid kind of type specified".
extern const CustomDirective kHandleTypeDirective;

}  // namespace tesk
