// Writing programs to bytecode and reading them back, and the bytecode form of property records.
#include <gtest/gtest.h>

#include "BytecodeTestDialect.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/bytecode/Properties.h"

namespace tesk {
namespace {

using namespace bytecode_test;

/// Whether two ops of one context are the same IR: names, locations, types, attributes, records,
/// regions, and operands that refer to corresponding values.
class StructuralEquality {
 public:
  ::testing::AssertionResult equal(Operation* lhs, Operation* rhs) {
    // The whole tree is paired before anything is compared, because an op may use a value defined
    // further on, as `early` does in `makeProgram`. Use a new object for each comparison: the
    // pairs and the message stay in it.
    map(lhs, rhs);
    return compare(lhs, rhs) ? ::testing::AssertionSuccess() : std::move(failure_);
  }

 private:
  /// Values correspond by definition order, so they can be paired before the uses are compared.
  void map(Operation* lhs, Operation* rhs) {
    // Where the two sides differ in number, only the common part is paired. `compare` reports the
    // difference afterwards.
    for (unsigned i = 0; i < std::min(lhs->getNumResults(), rhs->getNumResults()); ++i)
      values_[lhs->getResult(i).getImpl()] = rhs->getResult(i).getImpl();
    for (unsigned r = 0; r < std::min(lhs->getNumRegions(), rhs->getNumRegions()); ++r) {
      Region &left = lhs->getRegion(r), &right = rhs->getRegion(r);
      for (auto a = left.begin(), b = right.begin(); a != left.end() && b != right.end();
           ++a, ++b) {
        for (unsigned i = 0; i < std::min(a->getNumArguments(), b->getNumArguments()); ++i)
          values_[a->getArgument(i).getImpl()] = b->getArgument(i).getImpl();
        for (auto x = a->begin(), y = b->begin(); x != a->end() && y != b->end(); ++x, ++y)
          map(&*x, &*y);
      }
    }
  }

  // Returns false so that a caller can report and leave in one statement. The callers pass it
  // straight up, so the message names only the first difference.
  bool fail(Operation* op, StringRef what) {
    failure_ << "'" << op->getName().getStringRef() << "' differs in " << what;
    return false;
  }

  bool compare(Operation* lhs, Operation* rhs) {
    // The name comes first because the description of `lhs` is used below to read the records of
    // both ops, which is only right if they are the same op.
    if (lhs->getName() != rhs->getName()) return fail(lhs, "name");
    // Locations, types and attributes are unique within a context, so comparing handles is enough.
    // Across two contexts this would fail for equal IR.
    if (lhs->getLoc() != rhs->getLoc()) return fail(lhs, "location");
    if (!std::ranges::equal(lhs->getResultTypes(), rhs->getResultTypes()))
      return fail(lhs, "result types");
    // Properties are not part of this dictionary; they are compared next through the description.
    if (lhs->getDiscardableAttrDictionary() != rhs->getDiscardableAttrDictionary())
      return fail(lhs, "attributes");
    if (const OpDescription* description = lhs->getDescription();
        description &&
        !properties::equal(*description, lhs->getPropertiesStorage(), rhs->getPropertiesStorage()))
      return fail(lhs, "properties");
    // The counts must agree before the loop, which indexes both ops by the operands of `lhs`.
    if (lhs->getNumOperands() != rhs->getNumOperands()) return fail(lhs, "operand count");
    // Operands are compared through the pairing, not directly, since the two programs have
    // different values.
    for (unsigned i = 0; i < lhs->getNumOperands(); ++i)
      if (values_.lookup(lhs->getOperand(i).getImpl()) != rhs->getOperand(i).getImpl())
        return fail(lhs, "operands");
    if (lhs->getNumRegions() != rhs->getNumRegions()) return fail(lhs, "region count");
    for (unsigned r = 0; r < lhs->getNumRegions(); ++r) {
      Region &left = lhs->getRegion(r), &right = rhs->getRegion(r);
      // With equal block counts the loop below needs to test only one of its two iterators.
      if (left.getNumBlocks() != right.getNumBlocks()) return fail(lhs, "block count");
      for (auto a = left.begin(), b = right.begin(); a != left.end(); ++a, ++b) {
        if (a->getArgumentTypes() != b->getArgumentTypes()) return fail(lhs, "argument types");
        for (unsigned i = 0; i < a->getNumArguments(); ++i)
          if (a->getArgument(i).getLoc() != b->getArgument(i).getLoc())
            return fail(lhs, "argument locations");
        // Also lets the next loop advance both iterators while testing one.
        if (std::distance(a->begin(), a->end()) != std::distance(b->begin(), b->end()))
          return fail(lhs, "op count");
        for (auto x = a->begin(), y = b->begin(); x != a->end(); ++x, ++y)
          if (!compare(&*x, &*y)) return false;
      }
    }
    return true;
  }

  // Maps each result and block argument of the left program to its counterpart on the right.
  DenseMap<detail::ValueImpl*, detail::ValueImpl*> values_;
  ::testing::AssertionResult failure_ = ::testing::AssertionFailure();
};

// A failed write is recorded but does not stop the test, so the result may then be incomplete.
std::string write(Operation* op, int64_t version = kCurrentBytecodeVersion) {
  std::string bytes;
  raw_ostream os(bytes);
  EXPECT_TRUE(succeeded(writeBytecode(op, os, version)));
  return bytes;
}

/// Reads `bytes`, which must hold one op, and keeps it alive in `holder`.
Operation* read(StringRef bytes, TESKContext* context, Block& holder) {
  // Returns null when reading fails, with the messages in the test failure, so callers assert on
  // the result before they use it. `holder` must be empty, because the count below covers the
  // whole block.
  std::string errors;
  ScopedDiagnosticHandler handler(context, [&](Diagnostic& diag) { errors += diag.str(); });
  if (failed(readBytecode(bytes, &holder, context, "test.teskbc"))) {
    ADD_FAILURE() << errors;
    return nullptr;
  }
  EXPECT_EQ(errors, "");
  EXPECT_EQ(std::distance(holder.begin(), holder.end()), 1);
  return &holder.back();
}

// Checks a round trip in two ways: the copy is the same IR, and writing it again gives the same
// bytes.
TEST(BytecodeTest, ProgramsRoundTripInBothVersions) {
  auto context = makeContext();
  context->getOrLoadDialect("bt");
  OwningOpRef<> program = makeProgram(context.get());
  for (int64_t version : {5, 6}) {
    SCOPED_TRACE(version);
    std::string bytes = write(program.get(), version);
    EXPECT_TRUE(isBytecode(bytes));
    // A new block for each version, so the copy of the last round is gone before the next is read.
    Block holder;
    Operation* copy = read(bytes, context.get(), holder);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(StructuralEquality().equal(program.get(), copy));
    // Catches what comparing IR cannot, such as tables whose order depends on how the IR was
    // built.
    EXPECT_EQ(write(copy, version), bytes);
  }
}

TEST(BytecodeTest, BytesDependOnlyOnTheIR) {
  // A second context lays its terms out elsewhere and meets the dialect only through the file.
  auto context = makeContext();
  context->getOrLoadDialect("bt");
  OwningOpRef<> program = makeProgram(context.get());
  std::string bytes = write(program.get());
  EXPECT_EQ(write(program.get()), bytes);

  auto other = makeContext();
  // Declared after the context, so the ops it holds are destroyed before the types and locations
  // they refer to.
  Block holder;
  Operation* copy = read(bytes, other.get(), holder);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(write(copy), bytes);
}

// Both refusals are reported through the context, and the exact text and order of the messages are
// checked.
TEST(BytecodeTest, WritingRefusesWhatTheFormCannotHold) {
  auto context = makeContext();
  context->getOrLoadDialect("bt");
  OpBuilder builder(context.get());
  OwningOpRef<> outside = makeOp(builder, builder.getUnknownLoc(), {}, {builder.getI32Type()});
  // Declared after `outside`, whose result it uses, so it is destroyed first and no use outlives
  // its value.
  OwningOpRef<> user = makeOp(builder, builder.getUnknownLoc(), {outside->getResult(0)}, {});
  std::string messages, bytes;
  ScopedDiagnosticHandler handler(context.get(),
                                  [&](Diagnostic& diag) { messages += diag.str() + "\n"; });
  raw_ostream os(bytes);
  // Only `user` is written, so the value of its operand would have no definition in the file.
  EXPECT_TRUE(failed(writeBytecode(user.get(), os)));
  // This op has no operands and can be written in a supported version, so the version alone causes
  // the failure.
  EXPECT_TRUE(failed(writeBytecode(outside.get(), os, 7)));
  EXPECT_EQ(messages,
            "'bt.op' op operand #0 is defined outside the op being written\n"
            "cannot write bytecode version 7; versions 5 to 6 can be written\n");
}

/// Records the calls that write a property record.
class RecordingWriter : public DialectBytecodeWriter {
 public:
  // The version decides which form of the segment sizes the code under test writes.
  explicit RecordingWriter(int64_t version) : version_(version) {}
  void writeAttribute(Attribute attr) override { log("attr", attr); }
  void writeOptionalAttribute(Attribute attr) override { log("optional", attr); }
  void writeType(Type type) override { calls += quab::concat("type ", type, "; "); }
  void writeVarInt(uint64_t value) override { calls += quab::concat("varint ", value, "; "); }
  void writeSignedVarInt(int64_t value) override { calls += quab::concat("signed ", value, "; "); }
  // Logs the full list, zeros included, and not the sparse encoding of it.
  void writeSparseArray(ArrayRef<int32_t> values) override {
    calls += quab::concat("sparse [", values, "]; ");
  }
  void writeOwnedString(StringRef text) override { calls += quab::concat("string ", text, "; "); }
  int64_t getBytecodeVersion() const override { return version_; }

  // One entry for each call, in order, and each entry ends with a semicolon and a space.
  std::string calls;

 private:
  // A null attribute is logged as a word, so an absent optional property still shows up as a call.
  void log(StringRef how, Attribute attr) {
    calls += quab::concat(how, " ");
    if (attr) {
      raw_ostream os(calls);
      os << attr;
    } else {
      calls += "null";
    }
    calls += "; ";
  }
  int64_t version_;
};

/// Reads a record from a list of attributes, as a file would hold them.
class ListReader : public DialectBytecodeReader {
 public:
  // `attrs` are handed out in order, one for each attribute read, whether required or optional.
  // `sparse` answers a sparse array read and is not used up by it.
  ListReader(TESKContext* context, int64_t version, std::vector<Attribute> attrs,
             std::vector<int32_t> sparse = {})
      : context_(context), version_(version), attrs_(std::move(attrs)), sparse_(sparse) {}

  InFlightDiagnostic emitError(StringRef message) override {
    return tesk::emitError(UnknownLoc::get(context_)) << message;
  }
  // Takes the next attribute even when it is null and therefore refused. This override hides the
  // typed overloads of the base class, which the using declarations below bring back.
  LogicalResult readAttribute(Attribute& result) override {
    if (failed(readOptionalAttribute(result))) return failure();
    return result ? success() : LogicalResult(emitError("expected an attribute"));
  }
  LogicalResult readOptionalAttribute(Attribute& result) override {
    // A record that reads more attributes than the test supplied gets an error, not an access past
    // the end.
    if (next_ == attrs_.size()) return emitError("out of attributes");
    result = attrs_[next_++];
    return success();
  }
  // The reads that these records do not need fail without a message. `readRecord` turns that into
  // `silent failure`, so an unexpected call is noticed.
  LogicalResult readType(Type&) override { return failure(); }
  LogicalResult readVarInt(uint64_t&) override { return failure(); }
  LogicalResult readSignedVarInt(int64_t&) override { return failure(); }
  LogicalResult readSparseArray(MutableArrayRef<int32_t> values) override {
    // The caller fixes how many sizes it wants; a list of another length is an error and leaves
    // them as they were.
    if (values.size() != sparse_.size()) return emitError("wrong sparse size");
    std::copy(sparse_.begin(), sparse_.end(), values.begin());
    return success();
  }
  LogicalResult readString(StringRef&) override { return failure(); }
  int64_t getBytecodeVersion() const override { return version_; }
  using DialectBytecodeReader::readAttribute;
  using DialectBytecodeReader::readOptionalAttribute;

 private:
  TESKContext* context_;
  int64_t version_;
  std::vector<Attribute> attrs_;
  std::vector<int32_t> sparse_;
  // Index of the attribute to hand out next.
  size_t next_ = 0;
};

class PropertiesBytecodeTest : public ::testing::Test {
 protected:
  PropertiesBytecodeTest() : context_(makeContext()), builder_(context_.get()) {
    context_->getOrLoadDialect("bt");
  }

  /// Reads a record with `reader`; returns the messages, and the segment sizes in `segments`.
  std::string readRecord(ListReader reader, SmallVector<int32_t>* segments = nullptr,
                         ArrayRef<int32_t> before = {9, 9, 9}) {
    // The reader is taken by value because it keeps a position; each call starts with its own.
    std::string messages;
    ScopedDiagnosticHandler handler(context_.get(),
                                    [&](Diagnostic& diag) { messages += diag.str(); });
    OperationState state(builder_.getUnknownLoc(), "bt.segmented");
    // Points into the record held by `state`, so the sizes can be set before the read and looked
    // at after it.
    int32_t* sizes =
        properties::getSegments(getSegmentedDescription(), state.getOrAddRawProperties());
    // The values set here show which sizes the read leaves alone. `before` may hold at most three.
    std::copy(before.begin(), before.end(), sizes);
    // The read has to come first in the condition, because it is what fills `messages`.
    if (failed(readProperties(reader, state)) && messages.empty()) messages = "silent failure";
    if (segments) segments->assign(sizes, sizes + 3);
    return messages;
  }

  std::unique_ptr<TESKContext> context_;
  OpBuilder builder_;
};

// Version 5 writes the sizes as an attribute at their place among the properties, after `mode`.
// Version 6 writes them last, as a sparse array.
TEST_F(PropertiesBytecodeTest, SegmentSizesMoveBetweenVersions) {
  OwningOpRef<> block = makeOp(builder_, builder_.getUnknownLoc(), {}, {}, 1);
  builder_.createBlock(&block->getRegion(0), nullptr, {builder_.getI32Type()});
  // The block argument serves as every operand, so the written program uses no value from outside.
  Value value = block->getRegion(0).front().getArgument(0);
  // One target, two sizes and no extra give the segment sizes 1, 2, 0. Of the properties only
  // `mode` is set; the other two must be written as null.
  Operation* op = makeSegmentedOp(builder_, value, {value, value}, nullptr,
                                  {nullptr, builder_.getI64IntegerAttr(7), nullptr});

  RecordingWriter old(5), current(6);
  writeProperties(old, op);
  writeProperties(current, op);
  EXPECT_EQ(old.calls, "optional null; attr 7; attr array<i32: 1, 2, 0>; optional null; ");
  EXPECT_EQ(current.calls, "optional null; attr 7; optional null; sparse [1, 2, 0]; ");

  // Both forms read back into the record they came from.
  std::string bytes5 = write(block.get(), 5), bytes6 = write(block.get(), 6);
  EXPECT_NE(bytes5, bytes6);
  for (const std::string& bytes : {bytes5, bytes6}) {
    Block holder;
    Operation* copy = read(bytes, context_.get(), holder);
    ASSERT_NE(copy, nullptr);
    // The segmented op is the only op in the only block of the outer one.
    Operation& segmented = copy->getRegion(0).front().front();
    EXPECT_TRUE(properties::equal(getSegmentedDescription(), op->getPropertiesStorage(),
                                  segmented.getPropertiesStorage()));
  }
}

TEST_F(PropertiesBytecodeTest, ReadingChecksKindsAndOldSegmentSizes) {
  Attribute unit = UnitAttr::get(context_.get()), mode = builder_.getI64IntegerAttr(1);
  // Builds the attribute that holds the segment sizes in version 5.
  auto sizes = [&](ArrayRef<int32_t> values) -> Attribute {
    return DenseI32ArrayAttr::get(context_.get(), values);
  };
  SmallVector<int32_t> segments;

  // Four sizes do not fit three groups. The read stops there, so no fourth attribute is needed.
  EXPECT_EQ(readRecord(ListReader(context_.get(), 5, {unit, mode, sizes({1, 2, 3, 4})})),
            "size mismatch for operand/result_segment_size");
  // A shorter array fills the first sizes and leaves the others.
  EXPECT_EQ(
      readRecord(ListReader(context_.get(), 5, {unit, mode, sizes({1, 2}), nullptr}), &segments),
      "");
  // The last size still has the 9 that `readRecord` put there before the read.
  EXPECT_EQ(segments, (SmallVector<int32_t>{1, 2, 9}));
  EXPECT_EQ(
      readRecord(ListReader(context_.get(), 6, {nullptr, mode, nullptr}, {1, 0, 1}), &segments),
      "");
  EXPECT_EQ(segments, (SmallVector<int32_t>{1, 0, 1}));

  struct Case {
    int64_t version;
    std::vector<Attribute> attrs;
    StringRef message;
  };
  // In order: a wrong kind for an optional property, null for a required one, a wrong kind where
  // version 5 keeps the sizes, and an empty sparse list where three sizes are wanted.
  Case cases[] = {
      {6, {mode}, "expected tesk::UnitAttr for property 'apply_cleanup', but got 1"},
      {6, {nullptr, nullptr}, "expected an attribute"},
      {5,
       {nullptr, mode, unit},
       "expected a dense i32 array of operand segment sizes, but got unit"},
      {6, {nullptr, mode, nullptr}, "wrong sparse size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(readRecord(ListReader(context_.get(), c.version, c.attrs)), c.message);
  }

  // The typed reads name the class they expected.
  std::string messages;
  ScopedDiagnosticHandler handler(context_.get(),
                                  [&](Diagnostic& diag) { messages += diag.str(); });
  // The first read fails on the unit attribute but moves past it, so the optional read that
  // follows gets the null and succeeds.
  ListReader reader(context_.get(), 6, {unit, nullptr});
  ArrayAttr array;
  EXPECT_TRUE(failed(reader.readAttribute(array)));
  EXPECT_EQ(messages, "expected tesk::ArrayAttr, but got unit");
  EXPECT_TRUE(succeeded(reader.readOptionalAttribute(array)));
  EXPECT_FALSE(array);
}

}  // namespace
}  // namespace tesk
