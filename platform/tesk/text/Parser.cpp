/*
 * Entry points that turn text into ops appended to a block, or into a single type or attribute.
 * Each one builds a ParserState over the text and runs a parser on it, and the two for single
 * terms also insist that nothing follows. parseSourceString goes further: it verifies the new ops
 * if asked and erases them when parsing or verification fails.
 */
#include "tesk/text/Parser.h"

#include "tesk/ir/Verifier.h"
#include "tesk/text/ParserOps.h"

namespace tesk {

namespace {

/// Erases `first` and every op after it; their uses of each other go first.
void eraseFrom(Block* block, Operation* first) {
  // References are dropped from the whole run before anything is erased, because ops may use each
  // other's results in either direction. A null `first` does nothing.
  for (Operation* op = first; op; op = op->getNextNode()) op->dropAllReferences();
  while (first) {
    // The successor is fetched before erase(), after which the op can no longer be asked for it.
    Operation* next = first->getNextNode();
    first->dropAllUses();
    first->erase();
    first = next;
  }
  (void)block;
}

/// Reads one term that must make up the whole text.
template <class View>
View parseWhole(StringRef text, TESKContext* context, View (detail::Parser::*parse)(),
                StringRef what) {
  detail::ParserState state(text, "<string>", {context, /*verifyAfterParse=*/false});
  detail::Parser parser(state);
  View result = (parser.*parse)();
  // Trailing text is looked for only after a successful parse, so a failed one does not get a
  // second error.
  if (result && !parser.getToken().is(Token::Eof))
    return parser.fail(quab::concat("unexpected text after the ", what));
  return result;
}

Attribute parseAttributeWithoutType(detail::Parser& parser) { return parser.parseAttribute(); }

}  // namespace

LogicalResult parseSourceString(StringRef source, Block* block, const ParserConfig& config,
                                StringRef bufferName) {
  // Remembers the old end of the block. firstNew finds the new ops from it on demand, and a null
  // `last` means the block was empty, so its front is new.
  Operation* last = block->empty() ? nullptr : &block->back();
  auto firstNew = [&] {
    return last ? last->getNextNode() : (block->empty() ? nullptr : &block->front());
  };
  bool parsed;
  {
    detail::ParserState state(source, bufferName, config);
    detail::OperationParser parser(state);
    parsed = succeeded(parser.parseTopLevel(block));
    // Ops read before the error are removed while the parser and its state still exist.
    if (!parsed) eraseFrom(block, firstNew());
  }
  if (!parsed) return failure();
  if (!config.verifyAfterParse) return success();
  // Verification waits until the whole input is read. One failing op takes all the new ones with
  // it, including those that already passed.
  for (Operation* op = firstNew(); op; op = op->getNextNode()) {
    if (failed(verify(op))) {
      eraseFrom(block, firstNew());
      return failure();
    }
  }
  return success();
}

Type parseType(StringRef text, TESKContext* context) {
  return parseWhole<Type>(text, context, &detail::Parser::parseType, "type");
}

Attribute parseAttribute(StringRef text, TESKContext* context) {
  detail::ParserState state(text, "<string>", {context, /*verifyAfterParse=*/false});
  detail::Parser parser(state);
  // Parser::parseAttribute takes a type, so it does not match the member pointer of parseWhole. No
  // type is passed here, so a bare `42` becomes an i64 and `1.5` an f64.
  Attribute result = parseAttributeWithoutType(parser);
  if (result && !parser.getToken().is(Token::Eof))
    return parser.fail("unexpected text after the attribute");
  return result;
}

}  // namespace tesk
