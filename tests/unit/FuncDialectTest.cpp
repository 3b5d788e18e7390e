// Functions, calls and returns; poison; the math functions; the index dialect.
#include "ScalarDialectsFixture.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/dialects/func/FuncDialect.h"
#include "tesk/dialects/math/MathDialect.h"
#include "tesk/dialects/ub/UBDialect.h"
#include "tesk/ir/Folding.h"
#include "tesk/ir/OwningOpRef.h"
#include "tesk/ir/Verifier.h"

namespace tesk::test {
namespace {

using FuncTest = ScalarDialectsTest;

TEST_F(FuncTest, ProgramsReadAndWriteInEveryForm) {
  std::string printed = expectRoundTrips(R"(
builtin.module {
  func.func private @softplus(f32) -> f32
  func.func @main(%x: f32, %t: tensor<?xf32>) -> (f32, tensor<?xf32>) attributes {llvm.emit_c_interface} {
    %0 = func.call @softplus(%x) : (f32) -> f32
    %1 = math.exp %0 : f32
    %2 = math.powf %1, %x : f32
    %3 = math.erf %2 : f32
    %4 = ub.poison : tensor<?xf32>
    func.return %3, %4 : f32, tensor<?xf32>
  }
  func.func nested @nothing() {
    func.return
  }
}
)");
  // Each expected line is searched for on its own, with its indentation and line break, so nesting
  // depth is checked too. The names `%x` and `%t` come back as `%arg0` and `%arg1`, while results
  // are numbered in order: the poison is the fifth, hence `%4`.
  for (const char* line :
       {"  func.func private @softplus(f32) -> f32\n",
        "  func.func @main(%arg0: f32, %arg1: tensor<?xf32>) -> (f32, tensor<?xf32>) attributes "
        "{llvm.emit_c_interface} {\n",
        "    %0 = func.call @softplus(%arg0) : (f32) -> f32\n",
        "    %4 = ub.poison : tensor<?xf32>\n", "    func.return %3, %4 : f32, tensor<?xf32>\n",
        "  func.func nested @nothing() {\n"})
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
}

// Runs a table of malformed programs through `firstError`. The cases cover returns, calls,
// duplicate symbols, syntax and the generic form, which can spell functions that the custom syntax
// would not produce, such as an entry block whose argument type differs from the function type.
TEST_F(FuncTest, ChecksRejectWhatDoesNotMatchTheFunction) {
  struct Case {
    const char* text;
    // Matched as a substring, so the reported error may carry more text around it.
    const char* error;
  } cases[] = {
      {"func.func @f(%a: i32) -> i32 {\n  func.return\n}",
       "'func.return' op returns 0 values, but @f returns 1"},
      {"func.func @f(%a: i32) -> f32 {\n  func.return %a : i32\n}",
       "'func.return' op value #0 is of type i32, but @f returns f32"},
      {"%c = arith.constant 1 : i32\nfunc.return %c : i32",
       "'func.return' op expects parent op 'func.func'"},
      {"builtin.module {\n  func.func private @g(i32) -> i32\n  func.func @f(%a: f32) {\n"
       "    %0 = func.call @g(%a) : (f32) -> i32\n    func.return\n  }\n}",
       "'func.call' op operand #0 is of type f32, but @g takes i32"},
      {"builtin.module {\n  func.func private @g(i32) -> i32\n  func.func @f(%a: i32) {\n"
       "    func.call @g(%a, %a) : (i32, i32) -> ()\n    func.return\n  }\n}",
       "'func.call' op passes 2 operands, but @g takes 1"},
      {"builtin.module {\n  func.func private @g(i32) -> i32\n  func.func @f(%a: i32) {\n"
       "    %0 = func.call @g(%a) : (i32) -> f32\n    func.return\n  }\n}",
       "'func.call' op result #0 is of type f32, but @g returns i32"},
      {"builtin.module {\n  func.func private @g()\n  func.func private @g()\n}",
       "redefinition of symbol named 'g'"},
      {"func.func private @f(%a: i32)", "a function with named arguments needs a body"},
      {"func.func hidden @f()", "expected symbol name"},
      {"\"func.func\"() <{function_type = (i32) -> (), sym_name = \"f\"}> ({\n^bb0(%a: f32):\n"
       "  func.return\n}) : () -> ()",
       "'func.func' op type of entry block argument #0 (f32) does not match the function type's "
       "input i32"},
      {"\"func.func\"() <{function_type = (i32) -> (), sym_name = \"f\", sym_visibility = "
       "\"hidden\"}> ({\n^bb0(%a: i32):\n  func.return\n}) : () -> ()",
       "'func.func' op visibility must be public, private or nested, not 'hidden'"},
      {"\"func.func\"() <{function_type = i32, sym_name = \"f\"}> ({\n}) : () -> ()",
       "attribute 'function_type' failed to satisfy constraint: type attribute of function type"},
      // A callee without a type must not be read as having one.
      {"builtin.module {\n  \"func.call\"() <{callee = @g}> : () -> ()\n"
       "  \"func.func\"() <{sym_name = \"g\"}> ({\n  }) : () -> ()\n}",
       "'func.func' op requires attribute 'function_type'"},
      {"%c = arith.constant 1 : i32\nfunc.func @f() -> i32 {\n  func.return %c : i32\n}",
       "use of undeclared SSA value name"},
  };
  for (const Case& c : cases) {
    // Only the first error counts, so a case must trip the intended check before any other one.
    std::string error = firstError(c.text);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n  gave: " << error;
  }
  // A callee that is not there is some other unit's business.
  EXPECT_EQ(firstError("func.func @f(%a: i32) {\n  %0 = func.call @elsewhere(%a) : (i32) -> f32\n"
                       "  func.return\n}"),
            "");
}

// Builds `twice`, which adds its argument to itself, and `main`, which calls it, without going
// through the parser. The insertion point decides where each op lands, so it is moved before every
// change of nesting level.
TEST_F(FuncTest, BuildersMakeFunctionsAndCallsThatVerify) {
  OpBuilder builder(context_.get());
  Location loc = builder.getUnknownLoc();
  OwningOpRef<ModuleOp> module(ModuleOp::create(loc));
  builder.setInsertionPointToEnd(module->getBody());
  Type i32 = builder.getI32Type();
  auto callee =
      func::FuncOp::create(builder, loc, "twice", FunctionType::get(context_.get(), {i32}, {i32}));
  // A function has no body right after `create`, which makes it a declaration; `addEntryBlock`
  // below turns it into a definition and supplies the argument that `getArgument(0)` reads.
  EXPECT_TRUE(callee.isDeclaration());
  Block* body = callee.addEntryBlock();
  builder.setInsertionPointToEnd(body);
  Value sum =
      arith::AddIOp::create(builder, loc, callee.getArgument(0), callee.getArgument(0)).getResult();
  func::ReturnOp::create(builder, loc, ValueRange{sum});

  // Back to the module's block. Without this, `main` would be created inside the body of `twice`,
  // after its return.
  builder.setInsertionPointToEnd(module->getBody());
  auto caller =
      func::FuncOp::create(builder, loc, "main", FunctionType::get(context_.get(), {i32}, {i32}));
  builder.setInsertionPointToEnd(caller.addEntryBlock());
  auto call = func::CallOp::create(builder, loc, callee, ValueRange{caller.getArgument(0)});
  // Both functions have the type (i32) -> i32, so the call's results can be returned as they are
  // and still match the signature of `main`.
  func::ReturnOp::create(builder, loc, ValueRange{call.getResults()});
  // Verifies the whole module, so the call is checked against its callee as well. `errors_` is
  // tested for emptiness because `front()` on an empty vector is undefined.
  EXPECT_TRUE(succeeded(verify(*module))) << (errors_.empty() ? "" : errors_.front());
  // The lookup starts from the call, nested inside `main`, and still has to reach the sibling
  // function `twice`. The second check uses a name that no function has, and expects a result that
  // converts to false.
  EXPECT_EQ(func::lookupFunction(call, "twice"), callee);
  EXPECT_FALSE(func::lookupFunction(call, "main2"));
}

// Follows poison from attribute to op and back, then checks how folding treats unused ops.
TEST_F(FuncTest, PoisonIsAConstantThatAnyValueMayReplace) {
  Attribute poison = parseAttribute("#ub.poison", context_.get());
  ASSERT_TRUE(poison);
  EXPECT_TRUE(isa<ub::PoisonAttrInterface>(poison));
  // The parsed attribute and the one built in code must compare equal, so the two ways of
  // obtaining poison are interchangeable.
  EXPECT_EQ(poison, ub::PoisonAttr::get(context_.get()));
  // The counterexample: a unit attribute must not pass as poison, otherwise the check above would
  // prove nothing.
  EXPECT_FALSE(isa<ub::PoisonAttrInterface>(Attribute(UnitAttr::get(context_.get()))));

  OpBuilder builder(context_.get());
  Block block;
  builder.setInsertionPointToEnd(&block);
  Type f32 = builder.getF32Type();
  // Goes through the dialect's generic hook, not `PoisonOp::create`, to check that a bare
  // attribute and a type are enough to get an op. The type has to be passed because `#ub.poison`
  // does not carry one.
  Operation* made = context_->getOrLoadDialect("ub")->materializeConstant(builder, poison, f32,
                                                                          builder.getUnknownLoc());
  ASSERT_TRUE(isa<ub::PoisonOp>(made));
  EXPECT_EQ(made->getResult(0).getType(), f32);
  // Closes the circle: reading the constant back from the new op yields the attribute it was made
  // from.
  EXPECT_EQ(getConstantValue(made), poison);
  made->erase();

  // Unused pure ops go; a call, which may have effects, stays.
  std::string folded = fold(R"(
func.func private @g() -> f32
func.func @f(%x: f32) -> f32 {
  %p = ub.poison : f32
  %e = math.tanh %x : f32
  %c = func.call @g() : () -> f32
  func.return %x : f32
}
)");
  // `npos` means the text is gone. Neither `%p` nor `%e` has a use, and both ops are pure, so both
  // must disappear.
  EXPECT_EQ(folded.find("ub.poison"), std::string::npos) << folded;
  EXPECT_EQ(folded.find("math.tanh"), std::string::npos) << folded;
  // The result `%c` is unused as well, yet the call must remain. Searching for `func.call @g()`
  // rather than `@g()` matters, since the declaration of `@g` also contains the shorter text.
  EXPECT_NE(folded.find("func.call @g()"), std::string::npos) << folded;
}

// Loads each dialect by name, then checks what operand types the math functions accept.
TEST_F(FuncTest, EveryPayloadDialectOfTheseLoads) {
  for (StringRef name : {"arith", "func", "index", "math", "ub"}) {
    Dialect* dialect = context_->getOrLoadDialect(name);
    // Stops the test on a null dialect, which the next line would otherwise dereference.
    ASSERT_TRUE(dialect) << name;
    EXPECT_EQ(dialect->getNamespace(), name);
  }
  // An empty string from `firstError` means the program was accepted, so its size of 0 is what
  // `EXPECT_FALSE` wants. The case shows that a vector of floats is as good an operand as a scalar
  // float.
  EXPECT_FALSE(
      firstError("func.func @f(%x: vector<4xf16>) -> vector<4xf16> {\n"
                 "  %r = math.rsqrt %x : vector<4xf16>\n  func.return %r : vector<4xf16>\n}")
          .size());
  // The opposite case: an i32 operand is refused even though the result type matches it, and the
  // message names the operand and the type it got.
  EXPECT_NE(firstError("func.func @f(%x: i32) -> i32 {\n  %r = math.sqrt %x : i32\n"
                       "  func.return %r : i32\n}")
                .find("'math.sqrt' op operand #0 must be floating-point-like, but got i32"),
            std::string::npos);
}

}  // namespace
}  // namespace tesk::test
