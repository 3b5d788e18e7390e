// The services that custom op parsers and format directives read the text with.
//
// Every `parse...` returns a `ParseResult` that is true on failure, after an error has been
// reported; `parseOptional...` of punctuation and keywords fails quietly when the token is not
// there. Those that return an `OptionalParseResult` hold nothing when the element is absent.
#pragma once

#include <charconv>
#include <string>

#include "tesk/ir/Builders.h"
#include "tesk/text/Lexer.h"

/// The punctuation that custom parsers read by name, once for every use of the list.
// clang-format off
#define TESK_FOR_EACH_PUNCTUATION(X) \
  X(LParen) \
  X(RParen) \
  X(LSquare) \
  X(RSquare) \
  X(LBrace) \
  X(RBrace) \
  X(Less) \
  X(Greater) \
  X(Comma) \
  X(Colon) \
  X(Equal) \
  X(Arrow) \
  X(Question) \
  X(Star) \
  X(Plus) \
  X(Minus) \
  X(Ellipsis) \
  X(VerticalBar)
// clang-format on

namespace tesk {

namespace detail {
class OperationParser;
}

using OptionalParseResult = std::optional<ParseResult>;

class OpAsmParser {
 public:
  /// A use of a value whose type is not known yet: `%name` or `%name#number`.
  struct UnresolvedOperand {
    SourceLoc location;
    StringRef name;
    unsigned number = 0;
  };
  /// A value that a region defines: `%name : type`.
  struct Argument {
    UnresolvedOperand ssaName;
    Type type;
  };
  enum class Delimiter { None, Paren, Square, LessGreater, Brace, OptionalParen, OptionalSquare };

  OpAsmParser(detail::OperationParser& impl, StringRef opName, SourceLoc nameLoc);

  TESKContext* getContext() const;
  OpBuilder& getBuilder() { return builder_; }
  /// Where the next token starts.
  SourceLoc getCurrentLocation() const;
  /// Where the op's name is.
  SourceLoc getNameLoc() const { return nameLoc_; }
  StringRef getOpName() const { return opName_; }
  InFlightDiagnostic emitError(Location loc, StringRef message = {});

  // Keywords and strings.
  ParseResult parseKeyword(StringRef keyword);
  ParseResult parseKeyword(StringRef* keyword);
  ParseResult parseOptionalKeyword(StringRef keyword);
  ParseResult parseOptionalKeyword(StringRef* keyword);
  /// One of `allowed`.
  ParseResult parseOptionalKeyword(StringRef* keyword, ArrayRef<StringRef> allowed);
  ParseResult parseKeywordOrString(std::string* result);
  ParseResult parseOptionalKeywordOrString(std::string* result);
  ParseResult parseString(std::string* result);
  ParseResult parseOptionalString(std::string* result);

  // Punctuation.
#define TESK_PUNCTUATION(Name) \
  ParseResult parse##Name();   \
  ParseResult parseOptional##Name();
  TESK_FOR_EACH_PUNCTUATION(TESK_PUNCTUATION)
#undef TESK_PUNCTUATION

  // Numbers.
  template <class Int>
  ParseResult parseInteger(Int& result) {
    OptionalParseResult parsed = parseOptionalInteger(result);
    if (parsed) return *parsed;
    return emitError(getCurrentLocation(), "expected integer value");
  }
  template <class Int>
  OptionalParseResult parseOptionalInteger(Int& result) {
    SourceLoc loc = getCurrentLocation();
    std::string digits;
    OptionalParseResult parsed = parseOptionalIntegerText(digits);
    if (!parsed || failed(*parsed)) return parsed;
    Int value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
      return ParseResult(emitError(loc, "integer value is out of range"));
    result = value;
    return ParseResult(success());
  }
  ParseResult parseFloat(double& result);

  // Types.
  ParseResult parseType(Type& result);
  /// A type of class `TypeTy`; another fails with "invalid kind of type specified".
  template <class TypeTy>
  ParseResult parseType(TypeTy& result) {
    SourceLoc loc = getCurrentLocation();
    Type type;
    if (parseType(type)) return failure();
    if (!isa<TypeTy>(type)) return emitError(loc, "invalid kind of type specified");
    result = cast<TypeTy>(type);
    return success();
  }
  ParseResult parseColonType(Type& result);
  /// One or more types, separated by commas.
  ParseResult parseTypeList(SmallVectorImpl<Type>& result);
  /// `-> type` or `-> (types)`.
  ParseResult parseArrowTypeList(SmallVectorImpl<Type>& result);
  ParseResult parseOptionalArrowTypeList(SmallVectorImpl<Type>& result);
  /// `(inputs) -> results`.
  ParseResult parseFunctionalType(SmallVectorImpl<Type>& inputs, SmallVectorImpl<Type>& results);

  // Attributes.
  /// `type` is what a number without `: type` gets.
  ParseResult parseAttribute(Attribute& result, Type type = {});
  /// An attribute of class `AttrTy`; another fails with "invalid kind of attribute specified".
  template <class AttrTy>
  ParseResult parseAttribute(AttrTy& result, Type type = {}) {
    SourceLoc loc = getCurrentLocation();
    Attribute attr;
    if (parseAttribute(attr, type)) return failure();
    if (!isa<AttrTy>(attr)) return emitError(loc, "invalid kind of attribute specified");
    result = cast<AttrTy>(attr);
    return success();
  }
  /// An attribute in its own syntax, read by `parseBody`, or in the generic syntax when it is
  /// written as `#...`.
  ParseResult parseCustomAttributeWithFallback(
      Attribute& result, Type type, function_ref<ParseResult(Attribute&, Type)> parseBody);
  ParseResult parseOptionalAttrDict(NamedAttrList& result);
  /// `attributes {...}`, when the keyword is there.
  ParseResult parseOptionalAttrDictWithKeyword(NamedAttrList& result);
  /// `@name`
  ParseResult parseSymbolName(StringAttr& result);
  OptionalParseResult parseOptionalSymbolName(StringAttr& result);

  // Values.
  ParseResult parseOperand(UnresolvedOperand& result, bool allowResultNumber = true);
  OptionalParseResult parseOptionalOperand(UnresolvedOperand& result,
                                           bool allowResultNumber = true);
  /// Operands separated by commas; with `Delimiter::None`, none at all when the first is absent.
  ParseResult parseOperandList(SmallVectorImpl<UnresolvedOperand>& result,
                               Delimiter delimiter = Delimiter::None,
                               bool allowResultNumber = true);
  ParseResult resolveOperand(const UnresolvedOperand& operand, Type type,
                             SmallVectorImpl<Value>& result);
  /// One type per operand; a different number of types is an error at `loc`, which becomes a
  /// location only then.
  ParseResult resolveOperands(ArrayRef<UnresolvedOperand> operands, ArrayRef<Type> types,
                              SourceLoc loc, SmallVectorImpl<Value>& result);
  /// The same, reporting a mismatch at the op's name.
  ParseResult resolveOperands(ArrayRef<UnresolvedOperand> operands, ArrayRef<Type> types,
                              SmallVectorImpl<Value>& result) {
    return resolveOperands(operands, types, nameLoc_, result);
  }
  /// Every operand of the one type.
  ParseResult resolveOperands(ArrayRef<UnresolvedOperand> operands, Type type,
                              SmallVectorImpl<Value>& result);

  // Regions.
  /// `%name` and, if `allowType`, `: type`.
  ParseResult parseArgument(Argument& result, bool allowType = true);
  OptionalParseResult parseOptionalArgument(Argument& result, bool allowType = true);
  ParseResult parseArgumentList(SmallVectorImpl<Argument>& result,
                                Delimiter delimiter = Delimiter::None, bool allowType = true);
  /// `{ ... }`; `entryArgs`, when given, are the arguments of the entry block, which then has no
  /// label of its own.
  ParseResult parseRegion(Region& region, ArrayRef<Argument> entryArgs = {});
  OptionalParseResult parseOptionalRegion(Region& region, ArrayRef<Argument> entryArgs = {});

  ParseResult parseCommaSeparatedList(Delimiter delimiter, function_ref<ParseResult()> element,
                                      StringRef context = "");
  ParseResult parseCommaSeparatedList(function_ref<ParseResult()> element) {
    return parseCommaSeparatedList(Delimiter::None, element);
  }

  /// The reader underneath, for the format engine of the text layer.
  detail::OperationParser& getImpl() { return impl_; }

 private:
  /// The digits of an integer with its minus, when there is one.
  OptionalParseResult parseOptionalIntegerText(std::string& digits);

  detail::OperationParser& impl_;
  StringRef opName_;
  SourceLoc nameLoc_;
  OpBuilder builder_;
};

}  // namespace tesk
