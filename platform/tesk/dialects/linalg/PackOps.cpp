// linalg.pack and linalg.unpack: checks and text form.
#include "quab/CheckedMath.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::linalg {
namespace {

/// The checks both ops share, between the unpacked and the packed type.
LogicalResult verifyPackLike(Operation* op, Type unpackedType, Type packedType,
                             ArrayRef<int64_t> innerDimsPos, ArrayRef<int64_t> outerDimsPerm,
                             ArrayRef<int64_t> tiles, unsigned numDynamicTiles, bool isPack,
                             bool hasPadding) {
  // Pack passes its source as the unpacked type and its destination as the packed one, and unpack
  // passes them the other way round, so one set of shape rules serves both directions. The early
  // checks establish what the later loops rely on when they index and divide.
  auto unpacked = dyn_cast<RankedTensorType>(unpackedType);
  auto packed = dyn_cast<RankedTensorType>(packedType);
  if (!unpacked || !packed) return op->emitOpError("expected ranked tensors");
  if (unpacked.getElementType() != packed.getElementType())
    return op->emitOpError("expected one element type, got ")
           << unpacked.getElementType() << " and " << packed.getElementType();
  int64_t rank = unpacked.getRank();
  // The shape loop below reads tiles[i] for each entry of inner_dims_pos, so the two lists must be
  // of equal length before it runs.
  if (innerDimsPos.size() != tiles.size())
    return op->emitOpError("expected one inner tile per entry of inner_dims_pos, got ")
           << tiles.size() << " tiles for " << innerDimsPos.size() << " dimensions";
  SmallVector<bool> tiled(rank, false);
  for (int64_t pos : innerDimsPos) {
    // The range test comes before tiled[pos], so a bad position never indexes the vector.
    // Rejecting repeats means a dimension is divided by at most one tile.
    if (pos < 0 || pos >= rank || tiled[pos])
      return op->emitOpError("inner_dims_pos must name distinct dimensions below ") << rank;
    tiled[pos] = true;
  }
  // An empty permutation stands for the identity and skips this check.
  if (!outerDimsPerm.empty()) {
    SmallVector<bool> seen(rank, false);
    // A wrong length makes the loop stop at its first entry, so the cases of length, range and
    // repetition all end in the one error below.
    bool valid = int64_t(outerDimsPerm.size()) == rank;
    for (int64_t p : outerDimsPerm) {
      if (!valid || p < 0 || p >= rank || seen[p]) {
        valid = false;
        break;
      }
      seen[p] = true;
    }
    if (!valid) return op->emitOpError("outer_dims_perm must be a permutation of ") << rank;
  }
  unsigned dynamic = 0;
  for (int64_t tile : tiles) {
    // The dynamic marker is tested before the sign, so it is counted as an operand instead of
    // being judged as a size.
    if (ShapedType::isDynamic(tile)) {
      ++dynamic;
      continue;
    }
    if (tile <= 0) return op->emitOpError("inner tiles must be positive, got ") << tile;
  }
  // Each dynamic marker in the static list stands for one index operand, taken in order. A
  // mismatch would leave a marker without a value or an operand without a place.
  if (dynamic != numDynamicTiles)
    return op->emitOpError("expected ")
           << dynamic << " dynamic tile operands, got " << numDynamicTiles;
  // Each tile adds one trailing dimension. An unpacked rank of 2 with one tile gives a packed rank
  // of 3. The final loop indexes `expected` by packed dimension and depends on this.
  if (packed.getRank() != rank + int64_t(tiles.size()))
    return op->emitOpError("the packed rank is ")
           << packed.getRank() << ", expected " << rank + int64_t(tiles.size());

  // The packed shape: tiled dimensions divided by their tiles, then permuted, then the tiles.
  SmallVector<int64_t> outer(unpacked.getShape().begin(), unpacked.getShape().end());
  for (size_t i = 0; i < innerDimsPos.size(); ++i) {
    // A reference, so the division replaces the size in place and untiled dimensions keep theirs.
    int64_t& size = outer[innerDimsPos[i]];
    int64_t tile = tiles[i];
    // Nothing can be computed from an unknown size or tile, so the outer dimension becomes dynamic
    // and the final comparison accepts any size there.
    if (ShapedType::isDynamic(size) || ShapedType::isDynamic(tile)) {
      size = ShapedType::kDynamic;
      continue;
    }
    // Only a pack without padding needs an exact fit: size 17 with tile 8 leaves 7 elements of the
    // last tile with no value. An unpack of the same shape passes, since it just drops the
    // surplus. The tile is known to be positive here, so the remainder is defined.
    if (isPack && !hasPadding && size % tile != 0)
      return op->emitOpError("tile ") << tile << " does not divide dimension " << innerDimsPos[i]
                                      << " of size " << size << ": a padding value is needed";
    // Rounds up so that a partial last tile counts: 17 elements in tiles of 8 take 3 outer
    // entries.
    size = quab::ceilDiv(size, tile);
  }
  SmallVector<int64_t> expected;
  // Entry i of the permutation names the unpacked dimension that lands at outer position i. Outer
  // sizes [3, 5] with permutation [1, 0] and a tile of 8 give the expected shape [5, 3, 8].
  for (int64_t i = 0; i < rank; ++i)
    expected.push_back(outer[outerDimsPerm.empty() ? i : outerDimsPerm[i]]);
  expected.append(tiles.begin(), tiles.end());
  for (int64_t i = 0; i < packed.getRank(); ++i) {
    int64_t size = packed.getDimSize(i);
    // Sizes are compared only when both are static, so a dynamic dimension on either side matches.
    if (!ShapedType::isDynamic(size) && !ShapedType::isDynamic(expected[i]) && size != expected[i])
      return op->emitOpError("dimension ")
             << i << " of the packed type is " << size << ", expected " << expected[i];
  }
  return success();
}

// Appends to `values` the integers of `keyword = [...]`. When an optional keyword is absent it
// succeeds and leaves `values` empty, which the caller reads as "not given".
ParseResult parseI64List(OpAsmParser& parser, StringRef keyword, SmallVectorImpl<int64_t>& values,
                         bool required) {
  if (failed(parser.parseOptionalKeyword(keyword)))
    return required ? parser.parseKeyword(keyword) : ParseResult(success());
  if (parser.parseEqual()) return failure();
  return parser.parseCommaSeparatedList(OpAsmParser::Delimiter::Square, [&] {
    int64_t value = 0;
    if (parser.parseInteger(value)) return ParseResult(failure());
    values.push_back(value);
    return ParseResult(success());
  });
}

/// `inner_tiles = [8, %t]`: integers, or values for the dynamic ones.
ParseResult parseTiles(OpAsmParser& parser, SmallVectorImpl<int64_t>& tiles,
                       SmallVectorImpl<OpAsmParser::UnresolvedOperand>& operands) {
  if (parser.parseKeyword("inner_tiles") || parser.parseEqual()) return failure();
  return parser.parseCommaSeparatedList(OpAsmParser::Delimiter::Square, [&] {
    OpAsmParser::UnresolvedOperand operand;
    // An empty result means that no operand starts here, and the entry is then read as an integer.
    // A result that holds a failure is a malformed operand and ends the parse.
    OptionalParseResult value = parser.parseOptionalOperand(operand);
    if (value.has_value()) {
      if (failed(*value)) return ParseResult(failure());
      // Both lists grow together: `[8, %t]` yields tiles {8, dynamic} and one operand. That keeps
      // the count checked by the verifier equal.
      operands.push_back(operand);
      tiles.push_back(ShapedType::kDynamic);
      return ParseResult(success());
    }
    int64_t tile = 0;
    if (parser.parseInteger(tile)) return ParseResult(failure());
    tiles.push_back(tile);
    return ParseResult(success());
  });
}

void printI64List(OpAsmPrinter& printer, StringRef keyword, ArrayRef<int64_t> values) {
  printer << " " << keyword << " = [";
  for (size_t i = 0; i < values.size(); ++i) printer << (i ? ", " : "") << values[i];
  printer << "]";
}

// The reverse of parseTiles: each dynamic marker takes the next operand in order, so `dynamic`
// must be in the order of the markers.
void printTiles(OpAsmPrinter& printer, ArrayRef<int64_t> tiles, OperandRange dynamic) {
  printer << " inner_tiles = [";
  size_t next = 0;
  for (size_t i = 0; i < tiles.size(); ++i) {
    printer << (i ? ", " : "");
    // The bound on `next` keeps an op with too few operands printable; the marker itself is then
    // printed as a number.
    if (ShapedType::isDynamic(tiles[i]) && next < dynamic.size())
      printer << dynamic[next++];
    else
      printer << tiles[i];
  }
  printer << "]";
}

/// The part both forms share after the source (and padding):
/// `[outer_dims_perm = [...]] inner_dims_pos = [...] inner_tiles = [...] into %dest
///  [attributes] : T -> T`
ParseResult parsePackTail(OpAsmParser& parser, OperationState& state,
                          OpAsmParser::UnresolvedOperand source,
                          std::optional<std::pair<OpAsmParser::UnresolvedOperand, Type>> padding) {
  SmallVector<int64_t> perm, positions, tiles;
  SmallVector<OpAsmParser::UnresolvedOperand> dynamicTiles;
  OpAsmParser::UnresolvedOperand dest;
  Type sourceType, destType;
  // The chain stops at the first failure and follows the text order. Operands are resolved only
  // after the types are read, since resolving needs them.
  if (parseI64List(parser, "outer_dims_perm", perm, false) ||
      parseI64List(parser, "inner_dims_pos", positions, true) ||
      parseTiles(parser, tiles, dynamicTiles) || parser.parseKeyword("into") ||
      parser.parseOperand(dest) || parser.parseOptionalAttrDict(state.attributes) ||
      parser.parseColonType(sourceType) || parser.parseArrow() || parser.parseType(destType) ||
      parser.resolveOperand(source, sourceType, state.operands) ||
      parser.resolveOperand(dest, destType, state.operands))
    return failure();
  // Operands are appended as source, destination, padding, dynamic tiles. The segment sizes below
  // describe this same order, so the two must change together.
  if (padding && parser.resolveOperand(padding->first, padding->second, state.operands))
    return failure();
  if (parser.resolveOperands(dynamicTiles, parser.getBuilder().getIndexType(), state.operands))
    return failure();
  TESKContext* context = parser.getContext();
  // An absent permutation is left off the op instead of being stored empty; the verifiers treat a
  // missing attribute as the identity.
  if (!perm.empty()) state.addAttribute("outer_dims_perm", DenseI64ArrayAttr::get(context, perm));
  state.addAttribute("inner_dims_pos", DenseI64ArrayAttr::get(context, positions));
  state.addAttribute("static_inner_tiles", DenseI64ArrayAttr::get(context, tiles));
  // Pack has four operand groups and unpack three, as only pack has a padding group, which counts
  // 0 when unused. With one dynamic tile, a pack without padding gets {1, 1, 0, 1} and an unpack
  // gets {1, 1, 1}.
  SmallVector<int32_t> segments{1, 1};
  if (padding)
    segments.push_back(1);
  else if (state.name.getStringRef() == PackOp::getOperationName())
    segments.push_back(0);
  segments.push_back(int32_t(dynamicTiles.size()));
  state.addAttribute("operandSegmentSizes", DenseI32ArrayAttr::get(context, segments));
  // The result type is not written separately: it is the destination type, which the verifiers
  // also demand.
  state.addTypes(destType);
  return success();
}

void printPackTail(OpAsmPrinter& printer, Operation* op, std::optional<ArrayRef<int64_t>> perm,
                   ArrayRef<int64_t> positions, ArrayRef<int64_t> tiles, OperandRange dynamic,
                   Value source, Value dest) {
  if (perm) printI64List(printer, "outer_dims_perm", *perm);
  printI64List(printer, "inner_dims_pos", positions);
  printTiles(printer, tiles, dynamic);
  printer << " into " << dest;
  printer.printOptionalAttrDict(op, {"outer_dims_perm", "inner_dims_pos", "static_inner_tiles"});
  printer << " : " << source.getType() << " -> " << dest.getType();
}

// Keeps a missing attribute distinct from an array, so that printPackTail leaves the keyword out
// when there is none.
std::optional<ArrayRef<int64_t>> optionalArray(DenseI64ArrayAttr attr) {
  if (!attr) return std::nullopt;
  return attr.getValue();
}

}  // namespace

LogicalResult PackOp::verify() {
  Value padding = getPaddingValue();
  // This runs before the shared checks have shown the source to be a ranked tensor, hence the
  // guard ahead of the cast. Other sources are reported by verifyPackLike.
  if (padding && isa<ShapedType>(getSource().getType()) &&
      padding.getType() != cast<ShapedType>(getSource().getType()).getElementType())
    return emitOpError("the padding value must be of the element type");
  ArrayRef<int64_t> perm =
      getOuterDimsPermAttr() ? getOuterDimsPermAttr().getValue() : ArrayRef<int64_t>();
  if (failed(verifyPackLike(getOperation(), getSource().getType(), getDest().getType(),
                            getInnerDimsPos(), perm, getStaticInnerTiles(), getInnerTiles().size(),
                            /*isPack=*/true, bool(padding))))
    return failure();
  if (getResult().getType() != getDest().getType())
    return emitOpError("the result must be of the destination's type");
  return success();
}

// linalg.pack %src [padding_value(%p : T)] ...tail
ParseResult PackOp::parse(OpAsmParser& parser, OperationState& state) {
  OpAsmParser::UnresolvedOperand source;
  if (parser.parseOperand(source)) return failure();
  std::optional<std::pair<OpAsmParser::UnresolvedOperand, Type>> padding;
  if (succeeded(parser.parseOptionalKeyword("padding_value"))) {
    // The pair must exist before the operand and type are parsed into it. Its presence later tells
    // parsePackTail to count one padding operand.
    padding.emplace();
    if (parser.parseLParen() || parser.parseOperand(padding->first) || parser.parseColon() ||
        parser.parseType(padding->second) || parser.parseRParen())
      return failure();
  }
  return parsePackTail(parser, state, source, padding);
}

void PackOp::print(OpAsmPrinter& printer) {
  printer << " " << getSource();
  if (Value padding = getPaddingValue())
    printer << " padding_value(" << padding << " : " << padding.getType() << ")";
  printPackTail(printer, getOperation(), optionalArray(getOuterDimsPermAttr()), getInnerDimsPos(),
                getStaticInnerTiles(), getInnerTiles(), getSource(), getDest());
}

LogicalResult UnPackOp::verify() {
  ArrayRef<int64_t> perm =
      getOuterDimsPermAttr() ? getOuterDimsPermAttr().getValue() : ArrayRef<int64_t>();
  // The destination is the unpacked side here. With isPack false the divisibility check is
  // skipped, so the padding flag has no effect.
  if (failed(verifyPackLike(getOperation(), getDest().getType(), getSource().getType(),
                            getInnerDimsPos(), perm, getStaticInnerTiles(), getInnerTiles().size(),
                            /*isPack=*/false, false)))
    return failure();
  if (getResult().getType() != getDest().getType())
    return emitOpError("the result must be of the destination's type");
  return success();
}

ParseResult UnPackOp::parse(OpAsmParser& parser, OperationState& state) {
  OpAsmParser::UnresolvedOperand source;
  if (parser.parseOperand(source)) return failure();
  return parsePackTail(parser, state, source, std::nullopt);
}

void UnPackOp::print(OpAsmPrinter& printer) {
  printer << " " << getSource();
  printPackTail(printer, getOperation(), optionalArray(getOuterDimsPermAttr()), getInnerDimsPos(),
                getStaticInnerTiles(), getInnerTiles(), getSource(), getDest());
}

}  // namespace tesk::linalg
