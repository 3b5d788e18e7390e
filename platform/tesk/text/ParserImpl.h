// The shared machinery of the readers: the token stream, errors, nesting limits, and the
// grammar of types, attributes and affine maps. Only the text layer includes this.
#pragma once

#include <memory>
#include <string>

#include "tesk/ir/Context.h"
#include "tesk/text/Lexer.h"
#include "tesk/text/Parser.h"

namespace tesk::detail {

/// How deep regions, lists, types and attributes may nest, together.
inline constexpr unsigned kMaxNesting = 256;
/// How large a type or attribute may grow through aliases that refer to each other.
inline constexpr uint32_t kMaxTermWeight = 1u << 24;

/// What one reading of a buffer shares between its parsers.
struct ParserState {
  ParserState(StringRef source, StringRef bufferName, const ParserConfig& config)
      : config(config),
        lexer(source, bufferName, config.context),
        token(lexer.lex()),
        errorsBefore(config.context->getDiagEngine().getNumErrors()) {}

  /// Whether an error has been reported, by the parser or by a hook it called.
  bool hasReportedError() const {
    return hasError || config.context->getDiagEngine().getNumErrors() != errorsBefore;
  }

  ParserConfig config;
  Lexer lexer;
  Token token;
  /// The names given to attributes and types at the top of the file.
  DenseMap<std::string, Attribute> attributeAliases;
  DenseMap<std::string, Type> typeAliases;
  unsigned nesting = 0;
  /// The last shaped type read and its exact text: programs repeat the same few types, and
  /// text that starts with that text reads as that type.
  StringRef lastShapedText;
  Type lastShapedType;
  /// Whether the parser has reported an error; after the first, nothing more is.
  bool hasError = false;
  uint64_t errorsBefore;
};

/// The surrounding punctuation of a list.
enum class Delimiter { None, Paren, Square, LessGreater, Brace, OptionalParen, OptionalSquare };

class Parser {
 public:
  explicit Parser(ParserState& state) : state_(state) {}

  TESKContext* getContext() const { return state_.config.context; }
  ParserState& getState() const { return state_; }
  const Token& getToken() const { return state_.token; }
  void consumeToken() { state_.token = state_.lexer.lex(); }
  /// Moves the lexer back to `position` and reads the token there.
  void resetToken(const char* position) {
    state_.lexer.resetPointer(position);
    consumeToken();
  }
  bool consumeIf(Token::Kind kind) {
    if (!getToken().is(kind)) return false;
    consumeToken();
    return true;
  }

  Location getLoc() const { return getLoc(getToken().text.data()); }
  /// The same, made into a location only when it is used as one.
  SourceLoc getSourceLoc() const { return state_.lexer.getSourceLoc(getToken().text.data()); }
  Location getLoc(const char* position) const { return state_.lexer.getLocation(position); }

  /// Reports `message` at `loc`, unless an error has been reported before.
  InFlightDiagnostic emitError(Location loc, StringRef message = {});
  /// At the current token; one that the lexer could not read is reported as what it is.
  InFlightDiagnostic emitError(StringRef message = {});
  /// Reports `message` and gives the null value of whatever is being parsed.
  std::nullptr_t fail(Location loc, StringRef message) {
    (void)emitError(loc, message);
    return nullptr;
  }
  std::nullptr_t fail(StringRef message) {
    (void)emitError(message);
    return nullptr;
  }
  /// Fails, reporting `message` unless whoever failed has reported something already.
  ParseResult ensureError(Location loc, StringRef message) {
    if (!state_.hasReportedError()) (void)emitError(loc, message);
    return failure();
  }

  ParseResult parseToken(Token::Kind kind, StringRef message);
  ParseResult parseToken(Token::Kind kind) {
    if (consumeIf(kind)) return success();
    return emitError(quab::concat("expected '", getTokenSpelling(kind), "'"));
  }
  /// `element` for each item of a list in `delimiter`, separated by commas.
  ParseResult parseCommaSeparatedList(Delimiter delimiter, function_ref<ParseResult()> element,
                                      StringRef context = "");

  /// Counts one level of nesting for as long as it lives; `failed()` past the limit.
  class NestingGuard {
   public:
    explicit NestingGuard(Parser& parser);
    ~NestingGuard() { --parser_.state_.nesting; }
    bool failed() const { return failed_; }

   private:
    Parser& parser_;
    bool failed_;
  };

  // Types.
  bool isTypeStart() const;
  /// Null after an error.
  Type parseType();
  ParseResult parseTypeList(SmallVectorImpl<Type>& types);
  /// A function type, or its result list: one type, or several in parentheses.
  ParseResult parseFunctionResultTypes(SmallVectorImpl<Type>& types);

  // Attributes.
  /// `type` is what an integer or float without `: type` gets; null gives i64 or f64.
  Attribute parseAttribute(Type type = {});
  bool isAttributeStart() const;
  /// `{name = value, flag}`
  ParseResult parseAttributeDict(NamedAttrList& attributes);
  /// `[1, 2]` or `[true, false]`, the body of a dense array of an unknown kind.
  ParseResult parseDenseArrayBody(SmallVectorImpl<int64_t>& values, bool& isBool);

  /// An integer literal with an optional minus, as a 64-bit number.
  ParseResult parseInt64(int64_t& value);
  /// A float, integer, `inf` or `nan` literal with an optional minus, as a double.
  ParseResult parseFloatLiteral(double& value, bool isSingle = false);
  /// Integer literals that overflow `type` are errors.
  Attribute parseIntegerLiteral(Type type, bool negative);

 protected:
  ParserState& state_;

 private:
  Type parseShapedType(TermKind kind);
  /// A shaped type from the token naming its kind; the same text as the last one read gives
  /// that type again without reading it anew.
  Type parseShapedTypeOnce(TermKind kind);
  ParseResult parseDimensions(SmallVectorImpl<int64_t>& shape, SmallVectorImpl<bool>* scalable,
                              bool allowDynamic);
  ParseResult parseXInDimensionList();
  Type parseDialectType();
  Attribute parseDialectAttribute();
  const Term* parseDialectTerm(const Token& token, bool isType);
  Attribute parseDenseArray();
  Attribute parseDenseElements();
  Attribute parseStridedLayout();
  Attribute parseAffineMapAttr();
  Attribute parseNumberAttribute(Type type);
  /// Refuses a term that would be too deep or too large to work with.
  template <class View>
  View checkTerm(View view, const char* start) {
    if (!view) return view;
    const Term* term = view.getImpl();
    if (term->depth <= kMaxNesting && term->weight <= kMaxTermWeight) return view;
    return fail(getLoc(start), "type or attribute is too deeply nested or too large");
  }
};

/// The affine map after `affine_map<`, up to and without `>`.
AffineMap parseAffineMapBody(Parser& parser);

}  // namespace tesk::detail
