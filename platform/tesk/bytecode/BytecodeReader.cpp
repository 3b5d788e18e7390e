// Reads bytecode back into ops; the form is described at the top of the writer.
//
// Nothing here trusts the file. Every count is checked against the bytes that are left before
// anything is reserved for it, every index against its table, and every term is checked to have
// the shape that its kind's constructor gives it, so that the IR built is always sound. The first
// fault is reported, at `buffer:0:offset`, and nothing more.

#include "tesk/bytecode/Bytecode.h"
#include "tesk/bytecode/BytecodeInterfaces.h"
#include "tesk/bytecode/Encoding.h"
#include "tesk/bytecode/Properties.h"
#include "tesk/bytecode/TermChecks.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/OperationState.h"

namespace tesk {
namespace {

using namespace bytecode;

// Decodes bytecode front to back in one pass: the header, tables of strings, dialects, op names
// and terms, then the ops with their nested regions. Later sections refer to the earlier tables by
// index, with `readCount` and `readIndex` checking the bounds. The methods share the cursor `pos_`
// and the limit `end_`, which is pulled in while an op's properties are read through the public
// interface. Values are numbered in order of definition, and a use that comes earlier gets a
// placeholder. A failure ends the reading, so an object serves for one `read`.
class Reader final : public DialectBytecodeReader {
 public:
  // `maxWeight_` keeps what terms unfold to in proportion to the input: 1000 bytes allow 16 * 1000
  // + 65536 = 81536.
  Reader(StringRef bytes, TESKContext* context, StringRef bufferName)
      : context_(context),
        bufferName_(bufferName),
        begin_(reinterpret_cast<const uint8_t*>(bytes.data())),
        pos_(begin_),
        end_(begin_ + bytes.size()),
        maxWeight_(16 * bytes.size() + 65536),
        checker_(context) {}

  LogicalResult read(Block* into);

  InFlightDiagnostic emitError(StringRef message = {}) override;
  LogicalResult readAttribute(Attribute& result) override;
  LogicalResult readOptionalAttribute(Attribute& result) override;
  LogicalResult readType(Type& result) override;
  LogicalResult readVarInt(uint64_t& result) override {
    // Most numbers take one byte.
    if (pos_ != end_ && *pos_ < 0x80) {
      result = *pos_++;
      return success();
    }
    return readLongVarInt(result);
  }
  LogicalResult readSignedVarInt(int64_t& result) override;
  LogicalResult readSparseArray(MutableArrayRef<int32_t> values) override;
  LogicalResult readString(StringRef& result) override;
  int64_t getBytecodeVersion() const override { return version_; }
  using DialectBytecodeReader::readAttribute;
  using DialectBytecodeReader::readOptionalAttribute;

 private:
  // Measured up to `end_`, so inside a properties record a count is bounded by the record, not by
  // the whole input.
  size_t remaining() const { return end_ - pos_; }
  LogicalResult readLongVarInt(uint64_t& result);
  /// A count of things that take at least `minBytes` bytes each.
  LogicalResult readCount(uint64_t& count, StringRef what, size_t minBytes = 1);
  /// A position in a table of `size` entries.
  LogicalResult readIndex(uint64_t& index, size_t size, StringRef table);
  LogicalResult readBytes(StringRef& bytes);
  LogicalResult readRef(const Term*& term);
  LogicalResult readLocation(Location& loc);

  LogicalResult readHeader();
  LogicalResult readStrings();
  LogicalResult readDialects();
  LogicalResult readOpNames();
  LogicalResult readTerms();
  LogicalResult readTerm(size_t index);
  LogicalResult readOp(Block* parent, unsigned depth);
  LogicalResult readRegion(Region& region, unsigned depth);
  LogicalResult readOperand(Value& value);
  LogicalResult defineValue(Value value);
  LogicalResult readPropertiesRecord(OperationState& state);

  TESKContext* context_;
  StringRef bufferName_;
  // Must stay declared before `pos_` and `end_`, which the constructor computes from it.
  const uint8_t* begin_;
  // Methods such as `readIndex` set this back to the start of an item they reject, so that the
  // error points there and not behind it.
  const uint8_t* pos_;
  const uint8_t* end_;
  uint64_t maxWeight_;
  TermChecker checker_;
  int64_t version_ = kCurrentBytecodeVersion;
  bool reported_ = false;

  // Views into the input, which must therefore outlive the reader's work.
  std::vector<StringRef> strings_;
  std::vector<Dialect*> dialects_;
  std::vector<OperationName> opNames_;
  std::vector<const Term*> terms_;

  // Sized to the declared count before any op is read; the entries below `numDefined_` are the
  // ones set.
  std::vector<Value> values_;
  uint64_t numDefined_ = 0;
  /// Values used before their definition stand in as arguments of this block until defined.
  Block forwardRefs_;
  DenseMap<uint64_t, Value> placeholders_;
  // Holds each number used early once, in order of first use.
  std::vector<uint64_t> forwardNumbers_;
};

InFlightDiagnostic Reader::emitError(StringRef message) {
  // Only the first call reports; later ones return an empty diagnostic. A caller can thus add a
  // broader message after any failure without causing a second report.
  if (std::exchange(reported_, true)) return InFlightDiagnostic();
  // The offset goes where a column would, clamped to 32 bits.
  uint64_t offset = std::min<uint64_t>(pos_ - begin_, UINT32_MAX);
  return tesk::emitError(FileLineColLoc::get(context_, bufferName_, 0, offset)) << message;
}

// Each byte carries seven bits, lowest first, and its top bit says that more follow: 0xAC 0x02 is
// 0x2C + (2 << 7) = 300.
LogicalResult Reader::readLongVarInt(uint64_t& result) {
  result = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (pos_ == end_) return emitError("unexpected end of the bytecode");
    uint8_t byte = *pos_;
    // The tenth byte has room for bit 63 alone. Anything above 1 is refused, a set top bit
    // included, so the loop ends here at the latest and the shift stays below 64.
    if (shift == 63 && byte > 1) return emitError("number does not fit in 64 bits");
    ++pos_;
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return success();
  }
}

LogicalResult Reader::readSignedVarInt(int64_t& result) {
  uint64_t raw;
  if (failed(readVarInt(raw))) return failure();
  result = unzigzag(raw);
  return success();
}

LogicalResult Reader::readCount(uint64_t& count, StringRef what, size_t minBytes) {
  const uint8_t* start = pos_;
  if (failed(readVarInt(count))) return failure();
  // Divides, because multiplying a huge count could overflow. With 10 bytes left and `minBytes` 4,
  // a count of 2 passes and 3 fails.
  if (count <= remaining() / minBytes) return success();
  pos_ = start;
  return emitError() << "count of " << what << " (" << count << ") exceeds what the " << remaining()
                     << " remaining bytes can hold";
}

LogicalResult Reader::readIndex(uint64_t& index, size_t size, StringRef table) {
  const uint8_t* start = pos_;
  if (failed(readVarInt(index))) return failure();
  // An empty table refuses every index.
  if (index < size) return success();
  pos_ = start;
  return emitError() << table << " index " << index << " is out of range (the table has " << size
                     << " entries)";
}

LogicalResult Reader::readBytes(StringRef& bytes) {
  uint64_t size;
  if (failed(readCount(size, "bytes"))) return failure();
  // A view of the input, not a copy.
  bytes = StringRef(reinterpret_cast<const char*>(pos_), size);
  pos_ += size;
  return success();
}

// Reference 0 means none and n means `terms_[n - 1]`, hence the bound of size + 1. While the terms
// are being read the table holds just the earlier ones, so a term cannot refer to itself or
// forward, and no cycle can arise.
LogicalResult Reader::readRef(const Term*& term) {
  uint64_t index;
  if (failed(readIndex(index, terms_.size() + 1, "term"))) return failure();
  term = index ? terms_[index - 1] : nullptr;
  return success();
}

LogicalResult Reader::readOptionalAttribute(Attribute& result) {
  const uint8_t* start = pos_;
  const Term* term;
  if (failed(readRef(term))) return failure();
  if (term && !isAttributeTerm(term)) {
    pos_ = start;
    return emitError() << "expected an attribute, but found " << describeTerm(term);
  }
  result = Attribute(term);
  return success();
}

LogicalResult Reader::readAttribute(Attribute& result) {
  const uint8_t* start = pos_;
  if (failed(readOptionalAttribute(result))) return failure();
  if (result) return success();
  // The reference has been consumed by now, so the cursor goes back for the error.
  pos_ = start;
  return emitError("expected an attribute, but found none");
}

LogicalResult Reader::readType(Type& result) {
  const uint8_t* start = pos_;
  const Term* term;
  if (failed(readRef(term))) return failure();
  if (!term || !isTypeTerm(term)) {
    pos_ = start;
    return emitError() << "expected a type, but found " << describeTerm(term);
  }
  result = Type(term);
  return success();
}

LogicalResult Reader::readLocation(Location& loc) {
  const uint8_t* start = pos_;
  const Term* term;
  if (failed(readRef(term))) return failure();
  if (isLocationTerm(term)) {
    loc = Location(term);
    return success();
  }
  pos_ = start;
  return emitError() << "expected a location, but found " << describeTerm(term);
}

LogicalResult Reader::readString(StringRef& result) {
  uint64_t index;
  if (failed(readIndex(index, strings_.size(), "string"))) return failure();
  // `strings_` points into the input, which may go away; the attribute's text belongs to the
  // context.
  result = StringAttr::get(context_, strings_[index]).getValue();
  return success();
}

// The header holds the size above its lowest bit and a flag for the form. The dense form lists all
// entries. The sparse form lists pairs of position and value, the rest being 0: for size 4, the
// pairs 1, 5 and 3, -2 give 0, 5, 0, -2.
LogicalResult Reader::readSparseArray(MutableArrayRef<int32_t> values) {
  const uint8_t* start = pos_;
  uint64_t header;
  if (failed(readVarInt(header))) return failure();
  uint64_t size = header >> 1;
  // Checked before any entry is written, as `values` is the caller's storage and cannot grow.
  if (size != values.size()) {
    pos_ = start;
    return emitError() << "expected an array of " << values.size() << " entries, but found "
                       << size;
  }
  auto readEntry = [&](int32_t& entry) {
    int64_t value;
    const uint8_t* at = pos_;
    if (failed(readSignedVarInt(value))) return failure();
    if (value < INT32_MIN || value > INT32_MAX) {
      pos_ = at;
      // The conversion is needed because the lambda's return type is deduced, and so must be the
      // same at each return.
      return LogicalResult(emitError() << "array entry " << value << " does not fit in 32 bits");
    }
    entry = static_cast<int32_t>(value);
    return success();
  };
  if (!(header & kSparseFlag)) {
    for (int32_t& entry : values)
      if (failed(readEntry(entry))) return failure();
    return success();
  }
  uint64_t count;
  // A pair takes at least one byte for its position and one for its value.
  if (failed(readCount(count, "array entries", 2))) return failure();
  std::fill(values.begin(), values.end(), 0);
  uint64_t next = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* at = pos_;
    uint64_t position;
    if (failed(readVarInt(position))) return failure();
    // `next` is one past the last position, so positions must rise strictly: after 3, another 3 is
    // refused just as 2 is. The second test keeps the write below within `values`.
    if (position < next || position >= size) {
      pos_ = at;
      return emitError() << "array position " << position << " is out of order or range";
    }
    next = position + 1;
    if (failed(readEntry(values[position]))) return failure();
  }
  return success();
}

LogicalResult Reader::readHeader() {
  if (!isBytecode(StringRef(reinterpret_cast<const char*>(begin_), remaining())))
    return emitError("not bytecode: the file does not start with the bytecode magic");
  pos_ += kMagic.size();
  const uint8_t* start = pos_;
  uint64_t version;
  if (failed(readVarInt(version))) return failure();
  if (version >= kOldestBytecodeVersion && version <= kCurrentBytecodeVersion) {
    // Kept for `getBytecodeVersion`, through which code that reads records can tell the accepted
    // versions apart.
    version_ = version;
    return success();
  }
  pos_ = start;
  return emitError() << "bytecode version " << version << " is not supported; versions "
                     << kOldestBytecodeVersion << " to " << kCurrentBytecodeVersion
                     << " can be read";
}

LogicalResult Reader::readStrings() {
  uint64_t count;
  if (failed(readCount(count, "strings"))) return failure();
  // Each string takes at least the byte of its length, so the checked count keeps this allocation
  // in proportion to the input.
  strings_.resize(count);
  for (StringRef& text : strings_)
    if (failed(readBytes(text))) return failure();
  return success();
}

LogicalResult Reader::readDialects() {
  uint64_t count;
  if (failed(readCount(count, "dialects"))) return failure();
  dialects_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* start = pos_;
    uint64_t name;
    if (failed(readIndex(name, strings_.size(), "string"))) return failure();
    Dialect* dialect = context_->getOrLoadDialect(strings_[name]);
    if (!dialect) {
      pos_ = start;
      return emitError() << "dialect '" << strings_[name] << "' is not registered";
    }
    // Kept in file order, since terms name a dialect by its index here.
    dialects_.push_back(dialect);
  }
  return success();
}

LogicalResult Reader::readOpNames() {
  uint64_t count;
  if (failed(readCount(count, "op names", 2))) return failure();
  opNames_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* start = pos_;
    uint64_t dialect, name;
    if (failed(readIndex(dialect, dialects_.size(), "dialect")) ||
        failed(readIndex(name, strings_.size(), "string")))
      return failure();
    std::optional<RegisteredOperationName> opName =
        RegisteredOperationName::lookup(strings_[name], context_);
    if (!opName) {
      pos_ = start;
      return emitError() << "unknown operation '" << strings_[name] << "'";
    }
    opNames_.push_back(*opName);
  }
  return success();
}

LogicalResult Reader::readTerms() {
  // A term takes at least its kind and three counts.
  uint64_t count;
  if (failed(readCount(count, "terms", 4))) return failure();
  terms_.reserve(count);
  for (uint64_t i = 0; i < count; ++i)
    if (failed(readTerm(i))) return failure();
  return success();
}

// A term is a kind byte, a dialect and a name if the kind calls for them, then numbers, children
// and text. The limits on depth and weight are checked before `checker_` builds anything. Errors
// about the term as a whole point at its kind byte.
LogicalResult Reader::readTerm(size_t index) {
  const uint8_t* start = pos_;
  if (pos_ == end_) return emitError("unexpected end of the bytecode");
  uint8_t kind = *pos_++;
  // Must come before the cast, so that no number above the last accepted kind becomes a
  // `TermKind`.
  if (kind > static_cast<uint8_t>(TermKind::AffineMap)) {
    pos_ = start;
    return emitError() << "term #" << index << " has an unknown kind " << int(kind);
  }
  TermKey key{static_cast<TermKind>(kind)};

  if (key.kind == TermKind::DialectType || key.kind == TermKind::DialectAttr) {
    uint64_t dialect, name;
    if (failed(readIndex(dialect, dialects_.size(), "dialect")) ||
        failed(readIndex(name, strings_.size(), "string")))
      return failure();
    for (const DialectTerm* added : dialects_[dialect]->getTerms())
      if (added->kind == key.kind && added->name == strings_[name]) key.dialectTerm = added;
    if (!key.dialectTerm) {
      pos_ = start;
      return emitError() << "dialect '" << dialects_[dialect]->getNamespace() << "' has no "
                         << (key.kind == TermKind::DialectType ? "type" : "attribute") << " '"
                         << strings_[name] << "'";
    }
  }

  uint64_t numNumbers, numChildren;
  if (failed(readCount(numNumbers, "numbers"))) return failure();
  SmallVector<int64_t> numbers(numNumbers);
  for (int64_t& number : numbers)
    if (failed(readSignedVarInt(number))) return failure();
  if (failed(readCount(numChildren, "children"))) return failure();
  SmallVector<const Term*> children(numChildren);
  // A child counts once for each reference, as if nothing were shared: two numbers, a text of two
  // bytes and one child of weight 5 used twice give 1 + 2 + 2 + 10 = 15. Without a limit, a chain
  // of terms that each use the one before twice would double in weight with every few bytes.
  uint64_t weight = 1 + numNumbers;
  unsigned depth = 1;
  for (const Term*& child : children) {
    if (failed(readRef(child))) return failure();
    // An absent child stays in the list as null and adds neither weight nor depth.
    if (!child) continue;
    weight += child->weight;
    depth = std::max(depth, child->depth + 1);
  }
  if (failed(readBytes(key.text))) return failure();
  weight += key.text.size();

  if (depth > kMaxTermDepth) {
    pos_ = start;
    return emitError() << "term #" << index << " nests deeper than " << kMaxTermDepth << " levels";
  }
  if (weight > maxWeight_) {
    pos_ = start;
    return emitError() << "term #" << index << " is too large for a file of this size";
  }
  key.numbers = numbers;
  key.children = children;
  std::string reason;
  const Term* term = checker_.build(key, reason);
  if (!term) {
    pos_ = start;
    return emitError() << "term #" << index << " is malformed: " << reason;
  }
  // Appended only once built, so the position in the table is the term's number and later terms
  // can refer to it.
  terms_.push_back(term);
  return success();
}

// A value's number is not stored in the bytes but follows from the order of these calls: an op's
// results, then for each block its arguments and its ops. Changing that order would make operands
// name other values.
LogicalResult Reader::defineValue(Value value) {
  if (numDefined_ == values_.size())
    return emitError("more values are defined than the bytecode declares");
  uint64_t number = numDefined_++;
  values_[number] = value;
  // Operands read before this point hold the placeholder and are switched to the real value here.
  if (Value* placeholder = placeholders_.find(number)) placeholder->replaceAllUsesWith(value);
  return success();
}

// A number below `numDefined_` is ready to use. With values 0 to 4 defined, operand 7 gets a
// placeholder, and a second use of 7 gets the same one.
LogicalResult Reader::readOperand(Value& value) {
  uint64_t number;
  if (failed(readIndex(number, values_.size(), "value"))) return failure();
  if (number < numDefined_) {
    value = values_[number];
    return success();
  }
  Value& placeholder = placeholders_[number];
  if (!placeholder) {
    // The real type is unknown until the definition is read, so the index type fills in.
    placeholder = forwardRefs_.addArgument(IndexType::get(context_), UnknownLoc::get(context_));
    forwardNumbers_.push_back(number);
  }
  value = placeholder;
  return success();
}

// Hands this same reader to `readProperties`, with `end_` pulled in so that reads cannot run on
// into the op's next fields.
LogicalResult Reader::readPropertiesRecord(OperationState& state) {
  StringRef record;
  if (failed(readBytes(record))) return failure();
  const uint8_t* end = end_;
  // `readBytes` has left the cursor at the record's end, which becomes the limit before the cursor
  // returns to the record's start.
  end_ = pos_;
  pos_ -= record.size();
  LogicalResult result = readProperties(*this, state);
  if (succeeded(result) && pos_ != end_)
    result = emitError() << "the properties of '" << state.name.getStringRef() << "' hold "
                         << end_ - pos_ << " more bytes than they use";
  // Reaches the user only if `readProperties` failed without reporting anything. `end_` stays
  // pulled in here, which does no harm as a failure ends the reading.
  if (failed(result))
    return emitError() << "cannot read the properties of '" << state.name.getStringRef() << "'";
  end_ = end;
  return success();
}

// Creates the op once its operands, properties and attributes are known, then fills its regions in
// place. `depth` is 0 for a top-level op and limits the recursion through `readRegion`.
LogicalResult Reader::readOp(Block* parent, unsigned depth) {
  if (depth > kMaxOpNesting)
    return emitError() << "ops nest deeper than " << kMaxOpNesting << " levels";
  uint64_t name;
  if (failed(readIndex(name, opNames_.size(), "op name"))) return failure();
  Location loc;
  if (failed(readLocation(loc))) return failure();
  OperationState state(loc, opNames_[name]);

  uint64_t numResults, numOperands;
  if (failed(readCount(numResults, "results"))) return failure();
  state.types.resize(numResults);
  for (Type& type : state.types)
    if (failed(readType(type))) return failure();
  if (failed(readCount(numOperands, "operands"))) return failure();
  state.operands.resize(numOperands);
  for (Value& operand : state.operands)
    if (failed(readOperand(operand))) return failure();
  // The bytes do not mark whether a record follows; the op's name decides it.
  if (state.name.getDescription() && failed(readPropertiesRecord(state))) return failure();

  const uint8_t* attrsStart = pos_;
  Attribute attrs;
  if (failed(readOptionalAttribute(attrs))) return failure();
  if (attrs && !isa<DictionaryAttr>(attrs)) {
    pos_ = attrsStart;
    return emitError() << "expected a dictionary of attributes, but found "
                       << describeTerm(attrs.getImpl());
  }
  uint64_t numRegions;
  if (failed(readCount(numRegions, "regions"))) return failure();

  Operation* op =
      Operation::create(loc, state.name, state.types, state.operands,
                        dyn_cast<DictionaryAttr>(attrs), state.getRawProperties(), numRegions);
  // Attached before the next step that can fail, so that an op with half-read regions still hangs
  // from the staging block and is discarded with it.
  parent->push_back(op);
  // Results are numbered before anything in the regions, so nested ops can use them without
  // placeholders.
  for (Value result : op->getResults())
    if (failed(defineValue(result))) return failure();
  for (Region& region : op->getRegions())
    if (failed(readRegion(region, depth))) return failure();
  return success();
}

LogicalResult Reader::readRegion(Region& region, unsigned depth) {
  uint64_t numBlocks;
  // A block takes at least its two counts.
  if (failed(readCount(numBlocks, "blocks", 2))) return failure();
  for (uint64_t i = 0; i < numBlocks; ++i) {
    Block* block = new Block();
    // Attached while still empty, so a failure further down does not leave it without an owner.
    region.push_back(block);
    uint64_t numArguments, numOps;
    // An argument takes at least a byte each for its type and its location.
    if (failed(readCount(numArguments, "block arguments", 2))) return failure();
    block->reserveArguments(numArguments);
    for (uint64_t j = 0; j < numArguments; ++j) {
      Type type;
      Location loc;
      // The argument is added only after both reads succeed, and gets its number at once.
      if (failed(readType(type)) || failed(readLocation(loc)) ||
          failed(defineValue(block->addArgument(type, loc))))
        return failure();
    }
    if (failed(readCount(numOps, "ops"))) return failure();
    for (uint64_t j = 0; j < numOps; ++j)
      if (failed(readOp(block, depth + 1))) return failure();
  }
  return success();
}

LogicalResult Reader::read(Block* into) {
  if (failed(readHeader()) || failed(readStrings()) || failed(readDialects()) ||
      failed(readOpNames()) || failed(readTerms()))
    return failure();
  uint64_t numValues, numOps;
  if (failed(readCount(numValues, "values"))) return failure();
  // Sized before the ops because `readOperand` bounds numbers by it, even those of values not yet
  // defined.
  values_.resize(numValues);

  // Ops are built here, so that a failure leaves `into` as it was.
  Block staging;
  auto discard = [&] {
    // Ops may use each other's results and the placeholders, so all uses are cut before any of
    // these values is destroyed.
    staging.dropAllReferences();
    return failure();
  };
  if (failed(readCount(numOps, "ops"))) return discard();
  for (uint64_t i = 0; i < numOps; ++i)
    if (failed(readOp(&staging, 0))) return discard();
  if (pos_ != end_) {
    emitError() << "unexpected bytes after the last op";
    return discard();
  }
  // Waits until the end, as a definition may follow its use at any distance. Numbers are handed
  // out without gaps, so one comparison is enough: with 5 values defined, 0 to 4 exist and 5 does
  // not.
  for (uint64_t number : forwardNumbers_) {
    if (number < numDefined_) continue;
    emitError() << "value #" << number << " is used but never defined";
    return discard();
  }
  // The one step that changes `into`, taken when no check is left to fail. By now no op uses a
  // placeholder, so nothing spliced depends on this reader's own block.
  into->splice(nullptr, &staging);
  return success();
}

}  // namespace

LogicalResult readBytecode(StringRef bytes, Block* into, TESKContext* context,
                           StringRef bufferName) {
  // A fresh reader for each call, since the cursor, the tables and `reported_` are never reset.
  return Reader(bytes, context, bufferName).read(into);
}

}  // namespace tesk
