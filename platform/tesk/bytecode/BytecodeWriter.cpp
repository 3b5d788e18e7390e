// Writes the bytecode of an op and everything nested in it.
//
// The form, version 6 (version 5 differs only in the property records of segmented ops):
//
//   file       := "TSKB" version strings dialects opNames terms valueCount ops
//   strings    := count (length byte*)*
//   dialects   := count string*
//   opNames    := count (dialect string)*
//   terms      := count term*
//   term       := kind:byte [dialect string] count number* count ref* length byte*
//   ops        := count op*
//   op         := opName location:ref count type:ref* count value* [properties]
//                 attributes:ref count region*
//   properties := length byte*
//   region     := count block*
//   block      := count (type:ref location:ref)* count op*
//
// Every number is an unsigned LEB128 varint of at most ten bytes: seven bits a byte, the least
// significant first, the high bit set on all bytes but the last. Signed numbers (a term's numbers,
// signed varints of records) are zigzagged first. `string`, `dialect` and `opName` are positions in
// their tables. A `ref` is a position in the term table plus one; 0 stands for none.
//
// A term is any type, attribute, location, affine expression or map, stored as it is kept in the
// context: its kind, its numbers, its children and its text. Its children come before it in the
// table. A term that a dialect adds (kind `DialectType` or `DialectAttr`) names the dialect and the
// term's name.
//
// Values are numbered in the order they are defined: the results of an op, then, region by region
// and block by block, the arguments of each block before its ops. An operand is the number of its
// value, which may be defined further on. `valueCount` is how many values there are.
//
// `properties` is present for every op of a registered class, empty when the class has no record;
// the record's own code writes it (see Properties.h). Its sparse arrays are their size shifted left
// by one and then every entry, or, with the low bit set, the count of non-zero entries and their
// (position, entry) pairs. `attributes` is the dictionary of discardable attributes. The output
// depends only on the IR: tables list their entries in the order they are first met.
#include <deque>

#include "tesk/bytecode/Bytecode.h"
#include "tesk/bytecode/BytecodeInterfaces.h"
#include "tesk/bytecode/Encoding.h"
#include "tesk/bytecode/Properties.h"
#include "tesk/ir/Context.h"

namespace tesk {
namespace {

using namespace bytecode;

void appendVarInt(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void appendBytes(std::string& out, StringRef bytes) {
  appendVarInt(out, bytes.size());
  out.append(bytes);
}

class Writer : public DialectBytecodeWriter {
 public:
  Writer(TESKContext* context, int64_t version) : context_(context), version_(version) {}

  LogicalResult write(Operation* root, raw_ostream& os);

  // The services that property records use. They write to the current op's buffer.
  void writeAttribute(Attribute attr) override { writeRef(attr.getImpl()); }
  void writeOptionalAttribute(Attribute attr) override { writeRef(attr.getImpl()); }
  void writeType(Type type) override { writeRef(type.getImpl()); }
  void writeVarInt(uint64_t value) override { appendVarInt(*out_, value); }
  void writeSignedVarInt(int64_t value) override { appendVarInt(*out_, zigzag(value)); }
  void writeSparseArray(ArrayRef<int32_t> values) override;
  void writeOwnedString(StringRef text) override { appendVarInt(*out_, internString(text)); }
  int64_t getBytecodeVersion() const override { return version_; }

 private:
  void numberValues(Operation* op);
  LogicalResult writeOp(Operation* op);
  void writeRef(const Term* term) { appendVarInt(*out_, internTerm(term)); }

  uint64_t internTerm(const Term* term);
  uint64_t internString(StringRef text);
  uint64_t internDialect(StringRef name);
  uint64_t internOpName(OperationName name);
  StringRef getDialectOf(const DialectTerm* term);
  void writeTerm(std::string& out, const Term* term);

  TESKContext* context_;
  int64_t version_;
  std::string* out_ = nullptr;

  std::deque<std::string> ownedStrings_;
  std::vector<StringRef> strings_;
  DenseMap<StringRef, uint64_t> stringIndex_;
  std::vector<uint64_t> dialects_;
  DenseMap<StringRef, uint64_t> dialectIndex_;
  std::vector<std::pair<uint64_t, uint64_t>> opNames_;
  DenseMap<detail::OperationNameImpl*, uint64_t> opNameIndex_;
  std::vector<const Term*> terms_;
  DenseMap<const Term*, uint64_t> termIndex_;
  DenseMap<const DialectTerm*, StringRef> dialectOfTerm_;
  bool dialectsMapped_ = false;
  DenseMap<detail::ValueImpl*, uint64_t> valueNumbers_;
  uint64_t numValues_ = 0;
  bool failed_ = false;
};

void Writer::writeSparseArray(ArrayRef<int32_t> values) {
  size_t nonZero = std::ranges::count_if(values, [](int32_t value) { return value != 0; });
  bool sparse = 2 * nonZero < values.size();
  appendVarInt(*out_, values.size() << 1 | (sparse ? kSparseFlag : 0));
  if (!sparse) {
    for (int32_t value : values) writeSignedVarInt(value);
    return;
  }
  appendVarInt(*out_, nonZero);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == 0) continue;
    appendVarInt(*out_, i);
    writeSignedVarInt(values[i]);
  }
}

uint64_t Writer::internString(StringRef text) {
  if (const uint64_t* found = stringIndex_.find(text)) return *found;
  // Strings of records need not outlive the call; those of the IR live in the context.
  StringRef kept = ownedStrings_.emplace_back(text);
  strings_.push_back(kept);
  return stringIndex_[kept] = strings_.size() - 1;
}

uint64_t Writer::internDialect(StringRef name) {
  if (const uint64_t* found = dialectIndex_.find(name)) return *found;
  dialects_.push_back(internString(name));
  return dialectIndex_[strings_[dialects_.back()]] = dialects_.size() - 1;
}

uint64_t Writer::internOpName(OperationName name) {
  if (const uint64_t* found = opNameIndex_.find(name.getImpl())) return *found;
  StringRef dialect =
      name.getDialect() ? name.getDialect()->getNamespace() : name.getDialectNamespace();
  opNames_.push_back({internDialect(dialect), internString(name.getStringRef())});
  return opNameIndex_[name.getImpl()] = opNames_.size() - 1;
}

StringRef Writer::getDialectOf(const DialectTerm* term) {
  if (!dialectsMapped_) {
    dialectsMapped_ = true;
    for (Dialect* dialect : context_->getLoadedDialects())
      for (const DialectTerm* added : dialect->getTerms())
        dialectOfTerm_[added] = dialect->getNamespace();
  }
  return dialectOfTerm_.lookup(term);
}

/// Children first, so that the table can be read front to back.
uint64_t Writer::internTerm(const Term* term) {
  if (!term) return 0;
  if (const uint64_t* found = termIndex_.find(term)) return *found;
  for (const Term* child : term->children) internTerm(child);
  if (term->dialectTerm) {
    StringRef dialect = getDialectOf(term->dialectTerm);
    if (dialect.empty()) {
      failed_ = true;
    } else {
      internDialect(dialect);
      internString(term->dialectTerm->name);
    }
  }
  terms_.push_back(term);
  return termIndex_[term] = terms_.size();
}

void Writer::writeTerm(std::string& out, const Term* term) {
  out.push_back(static_cast<char>(term->kind));
  if (term->dialectTerm) {
    appendVarInt(out, *dialectIndex_.find(getDialectOf(term->dialectTerm)));
    appendVarInt(out, *stringIndex_.find(term->dialectTerm->name));
  }
  appendVarInt(out, term->numbers.size());
  for (int64_t number : term->numbers) appendVarInt(out, zigzag(number));
  appendVarInt(out, term->children.size());
  for (const Term* child : term->children) appendVarInt(out, child ? *termIndex_.find(child) : 0);
  appendBytes(out, term->text);
}

/// In the order the reader meets the definitions.
void Writer::numberValues(Operation* op) {
  for (Value value : op->getResults()) valueNumbers_[value.getImpl()] = numValues_++;
  for (Region& region : op->getRegions()) {
    for (Block& block : region) {
      for (BlockArgument argument : block.getArguments())
        valueNumbers_[argument.getImpl()] = numValues_++;
      for (Operation& nested : block) numberValues(&nested);
    }
  }
}

LogicalResult Writer::writeOp(Operation* op) {
  std::string& out = *out_;
  appendVarInt(out, internOpName(op->getName()));
  writeRef(op->getLoc().getImpl());
  appendVarInt(out, op->getNumResults());
  for (Value result : op->getResults()) writeRef(result.getType().getImpl());
  appendVarInt(out, op->getNumOperands());
  for (unsigned i = 0; i < op->getNumOperands(); ++i) {
    Value operand = op->getOperand(i);
    const uint64_t* number = operand ? valueNumbers_.find(operand.getImpl()) : nullptr;
    if (!number)
      return op->emitOpError() << "operand #" << i
                               << (operand ? " is defined outside the op being written"
                                           : " is null");
    appendVarInt(out, *number);
  }
  if (op->getDescription()) {
    std::string record;
    out_ = &record;
    writeProperties(*this, op);
    out_ = &out;
    appendBytes(out, record);
  }
  writeRef(op->getDiscardableAttrDictionary().getImpl());

  appendVarInt(out, op->getNumRegions());
  for (Region& region : op->getRegions()) {
    appendVarInt(out, region.getNumBlocks());
    for (Block& block : region) {
      appendVarInt(out, block.getNumArguments());
      for (BlockArgument argument : block.getArguments()) {
        writeRef(argument.getType().getImpl());
        writeRef(argument.getLoc().getImpl());
      }
      size_t numOps = std::distance(block.begin(), block.end());
      appendVarInt(out, numOps);
      for (Operation& nested : block)
        if (failed(writeOp(&nested))) return failure();
    }
  }
  return success();
}

LogicalResult Writer::write(Operation* root, raw_ostream& os) {
  if (version_ < kOldestBytecodeVersion || version_ > kCurrentBytecodeVersion)
    return root->emitError() << "cannot write bytecode version " << version_ << "; versions "
                             << kOldestBytecodeVersion << " to " << kCurrentBytecodeVersion
                             << " can be written";
  numberValues(root);

  std::string body;
  out_ = &body;
  appendVarInt(body, 1);
  if (failed(writeOp(root))) return failure();
  if (failed_)
    return root->emitError() << "cannot write a type or attribute of a dialect that is not loaded";

  std::string terms;
  appendVarInt(terms, terms_.size());
  for (const Term* term : terms_) writeTerm(terms, term);

  std::string& out = os.str();
  out.append(kMagic);
  appendVarInt(out, version_);
  appendVarInt(out, strings_.size());
  for (StringRef text : strings_) appendBytes(out, text);
  appendVarInt(out, dialects_.size());
  for (uint64_t name : dialects_) appendVarInt(out, name);
  appendVarInt(out, opNames_.size());
  for (auto [dialect, name] : opNames_) {
    appendVarInt(out, dialect);
    appendVarInt(out, name);
  }
  out.append(terms);
  appendVarInt(out, numValues_);
  out.append(body);
  return success();
}

}  // namespace

bool isBytecode(StringRef bytes) { return bytes.starts_with(kMagic); }

LogicalResult writeBytecode(Operation* op, raw_ostream& os, int64_t version) {
  return Writer(op->getContext(), version).write(op, os);
}

}  // namespace tesk
