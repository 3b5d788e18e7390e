// Affine maps: `(d0, d1)[s0] -> (d0 + s0, d1 floordiv 2)`.
#include "tesk/text/ParserImpl.h"

namespace tesk::detail {

namespace {

// A recursive descent parser for one map. parseMap reads the names, then each result through
// parseSum, parseProduct and parseUnary, and parentheses lead from parseUnary back to parseSum. A
// null expression means failure and is passed straight up.
class AffineParser {
 public:
  explicit AffineParser(Parser& parser) : parser_(parser) {}

  AffineMap parseMap() {
    // A parse result counts as true on failure, so the chain stops at the first part that fails.
    // The names must be read first, since the results refer to them.
    if (parseNames(Delimiter::Paren, dims_) || parseNames(Delimiter::OptionalSquare, symbols_) ||
        parser_.parseToken(Token::Arrow, "expected '->' in affine map"))
      return nullptr;
    SmallVector<AffineExpr> results;
    if (parser_.parseCommaSeparatedList(Delimiter::Paren, [&]() -> ParseResult {
          AffineExpr result = parseSum();
          if (!result) return failure();
          results.push_back(result);
          return success();
        }))
      return nullptr;
    // The dimension and symbol counts come from the declared names, so a name that no result uses
    // still counts.
    return AffineMap::get(dims_.size(), symbols_.size(), results, parser_.getContext());
  }

 private:
  ParseResult parseNames(Delimiter delimiter, SmallVectorImpl<StringRef>& names) {
    return parser_.parseCommaSeparatedList(delimiter, [&]() -> ParseResult {
      const Token& token = parser_.getToken();
      if (!token.is(Token::BareIdentifier)) return parser_.emitError("expected identifier");
      // Looks through both lists, so a symbol cannot reuse the name of a dimension: `(d0)[d0]` is
      // refused.
      if (find(token.text)) return parser_.emitError("redefinition of identifier");
      names.push_back(token.text);
      parser_.consumeToken();
      return success();
    });
  }

  // The position of a name in its list decides its number, not its spelling: in `(x, y)[n]`, `y`
  // is dimension 1 and `n` is symbol 0. An unknown name gives null, which parseNames wants and
  // parseUnary reports.
  AffineExpr find(StringRef name) const {
    TESKContext* context = parser_.getContext();
    for (size_t i = 0; i < dims_.size(); ++i)
      if (dims_[i] == name) return getAffineDimExpr(i, context);
    for (size_t i = 0; i < symbols_.size(); ++i)
      if (symbols_[i] == name) return getAffineSymbolExpr(i, context);
    return nullptr;
  }

  /// Sums and differences of products.
  AffineExpr parseSum() {
    // Folds from the left, so `d0 - 1 + s0` is `(d0 - 1) + s0`. The loop ends at the first token
    // that is neither sign and leaves it to the caller.
    AffineExpr sum = parseProduct();
    while (sum) {
      bool minus = parser_.getToken().is(Token::Minus);
      if (!minus && !parser_.getToken().is(Token::Plus)) break;
      parser_.consumeToken();
      AffineExpr next = parseProduct();
      if (!next) return nullptr;
      sum = minus ? sum - next : sum + next;
    }
    return sum;
  }

  /// `*`, `floordiv`, `ceildiv` and `mod`, which bind tighter than `+`.
  AffineExpr parseProduct() {
    AffineExpr product = parseUnary();
    while (product) {
      const Token& token = parser_.getToken();
      enum {
        Mul,
        FloorDiv,
        CeilDiv,
        Mod,
        // The operator is worked out before the token is consumed, and None ends the product
        // without consuming anything.
        None
      } op = token.is(Token::Star)         ? Mul
             : token.isKeyword("floordiv") ? FloorDiv
             : token.isKeyword("ceildiv")  ? CeilDiv
             : token.isKeyword("mod")      ? Mod
                                           : None;
      if (op == None) break;
      parser_.consumeToken();
      AffineExpr rhs = parseUnary();
      if (!rhs) return nullptr;
      // The four operators share one level and group from the left: `d0 floordiv 2 * 4` is `(d0
      // floordiv 2) * 4`.
      product = op == Mul        ? product * rhs
                : op == FloorDiv ? product.floorDiv(rhs)
                : op == CeilDiv  ? product.ceilDiv(rhs)
                                 : product % rhs;
    }
    return product;
  }

  AffineExpr parseUnary() {
    // Both ways to nest, a minus sign and a parenthesis, pass through this method, so one guard
    // here limits the depth of the recursion.
    Parser::NestingGuard guard(parser_);
    if (guard.failed()) return nullptr;
    if (parser_.consumeIf(Token::Minus)) {
      // The minus takes just the next operand, so it binds tighter than `*`: `-d0 * 2` is `(-d0) *
      // 2`. Repeated signs recurse.
      AffineExpr operand = parseUnary();
      return operand ? -operand : nullptr;
    }
    const Token& token = parser_.getToken();
    if (token.is(Token::LParen)) {
      parser_.consumeToken();
      AffineExpr inner = parseSum();
      if (!inner || parser_.parseToken(Token::RParen)) return nullptr;
      return inner;
    }
    if (token.is(Token::Integer)) {
      int64_t value;
      if (parser_.parseInt64(value)) return nullptr;
      return getAffineConstantExpr(value, parser_.getContext());
    }
    if (token.is(Token::BareIdentifier)) {
      // Leaves have to be declared in the lists read before the arrow, so a misspelled name is an
      // error and not a new dimension.
      AffineExpr leaf = find(token.text);
      if (!leaf)
        return parser_.fail(quab::concat("use of undeclared identifier '", token.text, "'"));
      parser_.consumeToken();
      return leaf;
    }
    return parser_.fail("expected affine expression");
  }

  Parser& parser_;
  // Slices of the source text, in order of declaration. The text must outlive the parser object.
  SmallVector<StringRef> dims_, symbols_;
};

}  // namespace

AffineMap parseAffineMapBody(Parser& parser) { return AffineParser(parser).parseMap(); }

}  // namespace tesk::detail
