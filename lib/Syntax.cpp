/*
 * Reads and prints the types of a transform op in assembly form: a bare argument type, or an
 * argument in parentheses followed by an arrow and the results. One parse overload serves a single
 * result, the other a variadic group, and the printers leave out the parentheses and arrow when
 * there is no result. The two directives at the end bind type syntax to the format engine: their
 * parse halves add types to the FormatState groups that the arguments name, and their print halves
 * fetch them from the op.
 */
#include "tesk/linalg/Syntax.h"

#include "tesk/interpreter/TransformTypes.h"
#include "tesk/text/Format.h"

namespace tesk {

// A null resultType on success means that none was written, which is possible only with
// resultOptional. So "!a" leaves it null, and "(!a) -> !b" fills both types.
ParseResult parseSemiFunctionType(OpAsmParser& parser, Type& argumentType, Type& resultType,
                                  bool resultOptional) {
  argumentType = resultType = Type();
  bool parenthesised = succeeded(parser.parseOptionalLParen());
  // The parenthesis is already known to be absent, so this call fails and reports it as the
  // expected token.
  if (!parenthesised && !resultOptional) return parser.parseLParen();
  if (parser.parseType(argumentType)) return failure();
  if (!parenthesised) return success();
  if (parser.parseRParen() || parser.parseArrow() || parser.parseType(resultType)) return failure();
  return success();
}

// The form decides how many results are added: "!a" adds none, "(!a) -> !b" one and "(!a) -> (!b,
// !c)" two.
ParseResult parseSemiFunctionType(OpAsmParser& parser, Type& argumentType,
                                  SmallVectorImpl<Type>& resultTypes) {
  argumentType = Type();
  bool parenthesised = succeeded(parser.parseOptionalLParen());
  if (parser.parseType(argumentType)) return failure();
  if (!parenthesised) return success();
  if (parser.parseRParen() || parser.parseArrow()) return failure();
  if (succeeded(parser.parseOptionalLParen())) {
    if (parser.parseTypeList(resultTypes) || parser.parseRParen()) {
      // Leaves no half-read list behind on an error; whatever the caller had in it goes too.
      resultTypes.clear();
      return failure();
    }
    return success();
  }
  Type resultType;
  if (parser.parseType(resultType)) return failure();
  resultTypes.push_back(resultType);
  return success();
}

void printSemiFunctionType(OpAsmPrinter& printer, Operation*, Type argumentType,
                           TypeRange resultTypes) {
  if (resultTypes.empty()) {
    printer << argumentType;
    return;
  }
  printer << "(" << argumentType << ") -> ";
  if (resultTypes.size() == 1) {
    printer << resultTypes[0];
    return;
  }
  printer << "(";
  for (size_t i = 0; i < resultTypes.size(); ++i) printer << (i ? ", " : "") << resultTypes[i];
  printer << ")";
}

// A null result type becomes an empty range, which prints the bare argument.
void printSemiFunctionType(OpAsmPrinter& printer, Operation* op, Type argumentType, Type resultType,
                           bool) {
  printSemiFunctionType(printer, op, argumentType,
                        resultType ? TypeRange(resultType) : TypeRange());
}

const CustomDirective kSemiFunctionTypeDirective{
    "SemiFunctionType",
    [](OpAsmParser& parser, FormatState& state, ArrayRef<FormatElement> args) -> ParseResult {
      // args[0] names the operand group and args[1] the result group; the kind of the latter picks
      // the parse overload.
      const ValueGroup& results = state.getDescription().results[args[1].index];
      Type argumentType;
      SmallVector<Type> resultTypes;
      if (results.kind == GroupKind::Variadic) {
        if (parseSemiFunctionType(parser, argumentType, resultTypes)) return failure();
      } else {
        Type resultType;
        if (parseSemiFunctionType(parser, argumentType, resultType,
                                  results.kind == GroupKind::Optional))
          return failure();
        // An omitted optional result stays out of the group instead of entering it as a null type.
        if (resultType) resultTypes.push_back(resultType);
      }
      state.getOperandTypes(args[0].index).push_back(argumentType);
      SmallVectorImpl<Type>& types = state.getResultTypes(args[1].index);
      types.append(resultTypes.begin(), resultTypes.end());
      return success();
    },
    [](OpAsmPrinter& printer, Operation* op, ArrayRef<FormatElement> args) {
      TypeRange argumentTypes = getFormatTypes(op, args[0]);
      printSemiFunctionType(printer, op, argumentTypes.empty() ? Type() : argumentTypes[0],
                            getFormatTypes(op, args[1]));
    }};

const CustomDirective kHandleTypeDirective{
    "HandleType",
    [](OpAsmParser& parser, FormatState& state, ArrayRef<FormatElement> args) -> ParseResult {
      // Taken before parsing, so that the error points at the start of the type and not past it.
      SourceLoc loc = parser.getCurrentLocation();
      Type type;
      if (parser.parseType(type)) return failure();
      if (!isa<transform::TransformHandleTypeInterface>(type))
        return parser.emitError(loc, "invalid kind of type specified");
      state.getOperandTypes(args[0].index).push_back(type);
      return success();
    },
    [](OpAsmPrinter& printer, Operation* op, ArrayRef<FormatElement> args) {
      printer << getFormatTypes(op, args[0]).front();
    }};

}  // namespace tesk
