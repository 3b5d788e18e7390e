// Reading bytecode that is truncated, corrupt or hostile: one located error, and nothing built.
#include <gtest/gtest.h>

#include <random>

#include "BytecodeTestDialect.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/ir/Verifier.h"

namespace tesk {
namespace {

using namespace bytecode_test;

/// Assembles bytecode by hand.
struct Bytes {
  std::string data;
  // Writes seven bits a byte, lowest first, with the high bit set on every byte but the last. 1000
  // becomes 0xE8 0x07, and zero still takes one byte.
  Bytes& v(uint64_t value) {
    for (; value >= 0x80; value >>= 7) data.push_back(static_cast<char>(value | 0x80));
    data.push_back(static_cast<char>(value));
    return *this;
  }
  // Adds bytes with no length in front, for callers that have written the length themselves.
  Bytes& raw(StringRef bytes) {
    data.append(bytes);
    return *this;
  }
  // The length goes in front as a number, so `bt.op` takes six bytes.
  Bytes& str(StringRef text) { return v(text.size()).raw(text); }
  Bytes& kind(TermKind kind) {
    data.push_back(static_cast<char>(kind));
    return *this;
  }
};

/// A file of one `bt.op` at an unknown location, with the given parts.
struct MinimalFile {
  // With the defaults the file is 34 bytes long: the magic at 0, the version at 4, the strings at
  // 5, the dialect and op names at 15, the terms at 20, the values at 25 and the op at 27. The
  // offsets in the expected errors follow from this layout, so a change to a default moves them.
  std::string version = Bytes().v(6).data;
  std::string strings = Bytes().v(2).str("bt").str("bt.op").data;
  // A term is its kind, its numbers, its children and its text, and the last three start with a
  // count or length. References to terms count from one, so the op below names this location as 1;
  // strings and values count from zero.
  std::string terms = Bytes().v(1).kind(TermKind::UnknownLoc).v(0).v(0).v(0).data;
  std::string values = Bytes().v(0).data;
  // Name, location, no results, no operands, an empty record, no attributes, no regions.
  std::string op = Bytes().v(0).v(1).v(0).v(0).v(0).v(0).v(0).data;
  // Bytes after the last op, which a valid file does not have.
  std::string tail;

  // Puts the parts in file order. The five numbers after the strings declare one dialect, named by
  // string 0, and one op of that dialect, named by string 1.
  std::string get() const {
    return "TSKB" + version + strings + Bytes().v(1).v(0).v(1).v(0).v(1).data + terms + values +
           Bytes().v(1).data + op + tail;
  }
};

// Gives each test a block with one op in it, so that a failed read can be told from one that left
// ops behind. A test that reads successfully must erase the new op before the next read, or the
// count of ops no longer fits.
class BytecodeRobustnessTest : public ::testing::Test {
 protected:
  BytecodeRobustnessTest() : context_(makeContext()), builder_(context_.get()) {
    // The dialect has to be loaded before `bt.op` is created by name.
    context_->getOrLoadDialect("bt");
    builder_.setInsertionPointToEnd(&holder_);
    makeOp(builder_, builder_.getUnknownLoc(), {}, {});
  }

  /// Reads `bytes` into a block that holds one op already. Returns whether the read succeeded
  /// and checks that a failure reported exactly one error and left the block as it was.
  bool read(StringRef bytes) {
    // Each call starts with an empty list, so callers may look at the errors of the last read.
    errors_.clear();
    bool ok;
    {
      // The handler lives only for the read, so errors of other steps are not counted here.
      ScopedDiagnosticHandler handler(context_.get(), [&](Diagnostic& diag) {
        errors_.push_back(quab::concat(diag.getLocation(), ": ", diag.str()));
      });
      ok = succeeded(readBytecode(bytes, &holder_, context_.get(), "case.teskbc"));
    }
    size_t ops = std::distance(holder_.begin(), holder_.end());
    if (ok) {
      EXPECT_TRUE(errors_.empty());
      EXPECT_GT(ops, 1u);
    } else {
      EXPECT_EQ(errors_.size(), 1u) << quab::concat(errors_);
      EXPECT_EQ(ops, 1u);
    }
    return ok;
  }

  // Uses the default version of the writer. A failed write is recorded as a test failure, and the
  // bytes written so far are still returned.
  std::string writeProgram(Operation* op) {
    std::string bytes;
    raw_ostream os(bytes);
    EXPECT_TRUE(succeeded(writeBytecode(op, os)));
    return bytes;
  }

  // Declared first, so it is built before the builder that needs it and destroyed after the ops in
  // `holder_`, which refer to its types and locations.
  std::unique_ptr<TESKContext> context_;
  OpBuilder builder_;
  Block holder_;
  std::vector<std::string> errors_;
};

// Changes one part of a valid file at a time and compares the whole message, position included.
// The unchanged file is read first, which shows that each later error comes from the change.
TEST_F(BytecodeRobustnessTest, FaultsAreReportedWhereTheyAre) {
  ASSERT_TRUE(read(MinimalFile().get()));
  holder_.back().erase();

  // Each call starts from a fresh file, so changes do not add up.
  auto with = [](auto change) {
    MinimalFile file;
    change(file);
    return file.get();
  };
  std::string minimal = MinimalFile().get();
  // Nine bytes carry 63 bits, so only one bit of the tenth fits into 64. The tenth byte is at
  // offset 4 + 9 = 13, where the error is expected.
  std::string overflow = "TSKB" + std::string(9, '\xff') + "\x7f";
  struct Case {
    std::string bytes;
    StringRef error;
  };
  Case cases[] = {
      {"", "case.teskbc:0:0: not bytecode: the file does not start with the bytecode magic"},
      {"TSKB\x07",
       "case.teskbc:0:4: bytecode version 7 is not supported; versions 5 to 6 can be "
       "read"},
      {overflow, "case.teskbc:0:13: number does not fit in 64 bits"},
      {minimal.substr(0, minimal.size() - 1), "case.teskbc:0:33: unexpected end of the bytecode"},
      {with([](MinimalFile& f) { f.tail = "x"; }),
       "case.teskbc:0:34: unexpected bytes after the last op"},
      {with([](MinimalFile& f) { f.strings = Bytes().v(1000).data; }),
       "case.teskbc:0:5: count of strings (1000) exceeds what the 21 remaining bytes can hold"},
      {with([](MinimalFile& f) { f.strings = Bytes().v(2).str("zz").str("bt.op").data; }),
       "case.teskbc:0:16: dialect 'zz' is not registered"},
      {with([](MinimalFile& f) { f.strings = Bytes().v(2).str("bt").str("bt.no").data; }),
       "case.teskbc:0:18: unknown operation 'bt.no'"},
      {with([](MinimalFile& f) { f.terms = Bytes().v(1).v(200).v(0).v(0).v(0).data; }),
       "case.teskbc:0:21: term #0 has an unknown kind 200"},
      {with([](MinimalFile& f) {
         // No numbers, then one child. The kind is at 21, so the child index 5 is at 24.
         f.terms = Bytes().v(1).kind(TermKind::ArrayAttr).v(0).v(1).v(5).v(0).data;
       }),
       "case.teskbc:0:24: term index 5 is out of range (the table has 1 entries)"},
      {with([](MinimalFile& f) {
         // Two numbers, width 0 and signedness 0. A term that is well formed as bytes but not as a
         // type is reported at its kind.
         f.terms = Bytes().v(1).kind(TermKind::Integer).v(2).v(0).v(0).v(0).v(0).data;
       }),
       "case.teskbc:0:21: term #0 is malformed: an integer type has a width from 1 to 4096 and a "
       "signedness"},
      {with([](MinimalFile& f) {
         // Child 1 is the first term, a location, which an array may not hold. The first term
         // takes 21 to 24, so the faulty one starts at 25.
         f.terms = Bytes()
                       .v(2)
                       .kind(TermKind::UnknownLoc)
                       .v(0)
                       .v(0)
                       .v(0)
                       .kind(TermKind::ArrayAttr)
                       .v(0)
                       .v(1)
                       .v(1)
                       .v(0)
                       .data;
       }),
       "case.teskbc:0:25: term #1 is malformed: an array holds attributes"},
      {with([](MinimalFile& f) {
         f.terms = Bytes().v(1).kind(TermKind::DenseArrayAttr).v(1).v(16).v(0).str("ab").data;
       }),
       "case.teskbc:0:21: term #0 is malformed: unknown dense array width"},
      {with([](MinimalFile& f) {
         // The only term is now a type, and the op still names it as its location, at offset 28.
         f.terms = Bytes().v(1).kind(TermKind::Index).v(0).v(0).v(0).data;
       }),
       "case.teskbc:0:28: expected a location, but found an index type"},
      {with([](MinimalFile& f) {
         // The location stays the first term, so the op remains valid up to its attributes. The
         // second term adds four bytes, which moves the attribute reference from 32 to 36.
         f.terms = Bytes().v(2).kind(TermKind::UnknownLoc).v(0).v(0).v(0).data;
         f.terms += Bytes().kind(TermKind::Index).v(0).v(0).v(0).data;
         f.op = Bytes().v(0).v(1).v(0).v(0).v(0).v(2).v(0).data;
       }),
       "case.teskbc:0:36: expected an attribute, but found an index type"},
      {with([](MinimalFile& f) {
         // Three values are declared, so index 2 is in range, but no op defines it. That is known
         // only once all ops are read, hence the position at the end of the file.
         f.values = Bytes().v(3).data;
         f.op = Bytes().v(0).v(1).v(0).v(1).v(2).v(0).v(0).v(0).data;
       }),
       "case.teskbc:0:35: value #2 is used but never defined"},
      {with([](MinimalFile& f) { f.op = Bytes().v(0).v(1).v(0).v(1).v(0).v(0).v(0).v(0).data; }),
       "case.teskbc:0:31: value index 0 is out of range (the table has 0 entries)"},
      {with([](MinimalFile& f) {
         // `bt.op` has no properties, so the two bytes of its record, which start at 32, are left
         // over.
         f.op = Bytes().v(0).v(1).v(0).v(0).v(2).raw("xy").v(0).v(0).data;
       }),
       "case.teskbc:0:32: the properties of 'bt.op' hold 2 more bytes than they use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(read(c.bytes));
    EXPECT_EQ(quab::concat(errors_), c.error);
  }
}

// Small inputs that would cost deep recursion or huge output must be refused by the reader. The
// writer still accepts them, which is how the files are made here.
TEST_F(BytecodeRobustnessTest, NestingAndSizeHaveLimits) {
  Location loc = builder_.getUnknownLoc();
  OpBuilder builder(context_.get());
  OwningOpRef<> deepOps = makeOp(builder, loc, {}, {}, 1);
  Operation* nested = deepOps.get();
  // Each op is created inside the block just made in the op before it. This gives 301 ops in a
  // chain, past the limit of 256.
  for (int depth = 0; depth < 300; ++depth) {
    builder.createBlock(&nested->getRegion(0));
    nested = makeOp(builder, loc, {}, {}, 1);
  }

  Attribute deepTerm = UnitAttr::get(context_.get());
  for (int i = 0; i < 600; ++i) deepTerm = ArrayAttr::get(context_.get(), {deepTerm});
  // Each level holds the one below twice: a few bytes that would print as a trillion.
  Attribute wideTerm = UnitAttr::get(context_.get());
  // Both children are the same term, so the table grows by one entry a level while the printed
  // form doubles: 2^40 leaves after 40 levels.
  for (int i = 0; i < 40; ++i) wideTerm = ArrayAttr::get(context_.get(), {wideTerm, wideTerm});

  std::string deepOpsBytes = writeProgram(deepOps.get());
  EXPECT_FALSE(read(deepOpsBytes));
  EXPECT_NE(quab::concat(errors_).find("ops nest deeper than 256 levels"), std::string::npos);

  auto withAttr = [&](Attribute attr) {
    OwningOpRef<> op =
        makeOp(builder, loc, {}, {}, 0, DictionaryAttr::get(context_.get(), {{"a", attr}}));
    return writeProgram(op.get());
  };
  EXPECT_FALSE(read(withAttr(deepTerm)));
  EXPECT_NE(quab::concat(errors_).find("nests deeper than 512 levels"), std::string::npos);
  EXPECT_FALSE(read(withAttr(wideTerm)));
  EXPECT_NE(quab::concat(errors_).find("is too large for a file of this size"), std::string::npos);
}

/// Writes every type and attribute of `root` as text, which reads each part of each term.
std::string printTerms(Operation* root) {
  std::string text;
  raw_ostream os(text);
  root->walk([&](Operation* op) {
    os << op->getLoc() << op->getResultTypes() << op->getAttrDictionary();
    // Block arguments belong to no op's results, so their types are printed separately.
    for (Region& region : op->getRegions())
      for (Block& block : region) os << block.getArgumentTypes();
  });
  return text;
}

TEST_F(BytecodeRobustnessTest, TruncatedAndMutatedFilesFailCleanlyOrReadSoundIR) {
  OwningOpRef<> program = makeProgram(context_.get());
  // The seed is fixed and the numbers are used directly, without a library distribution, so the
  // edits are the same on each run.
  std::mt19937 random(20261229);
  // Counts over both versions, out of 4000 mutated files. Without a lower bound the checks after a
  // successful read could silently stop running.
  size_t readable = 0;
  for (int64_t version : {5, 6}) {
    std::string bytes;
    raw_ostream os(bytes);
    ASSERT_TRUE(succeeded(writeBytecode(program.get(), os, version)));

    // Tries each proper prefix, from the empty file up to all bytes but the last.
    for (size_t size = 0; size < bytes.size(); ++size) {
      SCOPED_TRACE(size);
      EXPECT_FALSE(read(StringRef(bytes).substr(0, size)));
    }

    for (int round = 0; round < 2000; ++round) {
      std::string mutated = bytes;
      int edits = 1 + random() % 4;
      for (int i = 0; i < edits; ++i) {
        // At most four bytes are erased and the file is longer than that, so the remainder is
        // never taken by zero.
        size_t at = random() % mutated.size();
        switch (random() % 4) {
          case 0:
            mutated[at] = static_cast<char>(random());
            break;
          case 1:
            mutated[at] ^= static_cast<char>(1 << (random() % 8));
            break;
          case 2:
            mutated.insert(at, 1, static_cast<char>(random()));
            break;
          default:
            mutated.erase(at, 1);
        }
      }
      SCOPED_TRACE(round);
      // A failed read has already been checked by `read`, so there is nothing more to do.
      if (!read(mutated)) continue;

      // What was read is sound: it can be verified, printed, written and read again.
      ++readable;
      // Erases the op when the round ends, also when an assertion returns early, so `holder_` is
      // ready for the next read.
      std::unique_ptr<Operation, void (*)(Operation*)> copy(&holder_.back(),
                                                            [](Operation* op) { op->erase(); });
      {
        // Either result of verifying is accepted, since a mutated file may hold IR that reads but
        // breaks a rule. It only has to run through.
        ScopedDiagnosticHandler quiet(context_.get(), [](Diagnostic&) {});
        (void)verify(copy.get());
      }
      EXPECT_FALSE(printTerms(copy.get()).empty());
      std::string again;
      raw_ostream againOs(again);
      ASSERT_TRUE(succeeded(writeBytecode(copy.get(), againOs, version)));
      ASSERT_TRUE(read(again));
      holder_.back().erase();
    }
  }
  // Many edits land in a string, a number or a location and still read.
  EXPECT_GT(readable, 100u);
}

}  // namespace
}  // namespace tesk
