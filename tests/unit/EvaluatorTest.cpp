// The evaluator judges every transformation, so it is checked here against plain loops written
// from the mathematics of each op, on the faults it promises to catch, and for speed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"

namespace tesk::eval {
namespace {

/// A row-major array of integers and its text as an argument or result line.
struct Array {
  std::vector<int64_t> shape;
  std::vector<int64_t> data;

  static Array zeros(std::vector<int64_t> shape) {
    Array array{shape, {}};
    int64_t count = 1;
    for (int64_t size : shape) count *= size;
    array.data.assign(count, 0);
    return array;
  }
  /// Small values of both signs, different for each `salt`.
  static Array seeded(std::vector<int64_t> shape, int salt) {
    Array array = zeros(shape);
    for (size_t n = 0; n < array.data.size(); ++n)
      array.data[n] = static_cast<int64_t>((n * 7 + salt * 13 + n * n * 3) % 11) - 5;
    return array;
  }
  int64_t& at(std::initializer_list<int64_t> index) {
    int64_t position = 0;
    size_t d = 0;
    for (int64_t i : index) position = position * shape[d++] + i;
    return data[position];
  }
  std::string line(const char* element = "i32") const {
    std::string text;
    for (int64_t size : shape) text += std::to_string(size) + "x";
    text += std::string(element) + ":";
    for (int64_t value : data) text += " " + std::to_string(value);
    return text + "\n";
  }
};

class EvaluatorTest : public ::testing::Test {
 protected:
  Outcome run(const std::string& text, std::optional<std::string> args = std::nullopt,
              uint64_t seed = 1) {
    messages_.clear();
    OwningOpRef<ModuleOp> module = host::readProgram(context_, text, "test.tesk");
    if (!module) return {false, "", messages_.empty() ? "cannot read" : messages_.front()};
    Inputs inputs;
    inputs.seed = seed;
    inputs.args = std::move(args);
    return evaluate(*module, inputs);
  }

  /// The result line of `text` on `args`; the error when there is one.
  std::string result(const std::string& text, const std::string& args) {
    Outcome outcome = run(text, args);
    return outcome.ok ? outcome.text : "error: " + outcome.error;
  }

  TESKContext context_{host::makeRegistry()};
  std::vector<std::string> messages_;
  ScopedDiagnosticHandler handler_{&context_,
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
};

/// A function of one named op on tensors: `ins` and `init` are the operand types.
std::string namedOp(const std::string& op, const std::vector<std::string>& ins,
                    const std::string& init, const std::string& attrs = "") {
  std::string params, names, types;
  for (size_t i = 0; i < ins.size(); ++i) {
    params += "%a" + std::to_string(i) + ": " + ins[i] + ", ";
    names += (i ? ", %a" : "%a") + std::to_string(i);
    types += (i ? ", " : "") + ins[i];
  }
  return "func.func @main(" + params + "%init: " + init + ") -> " + init + " {\n  %r = " + op +
         (attrs.empty() ? "" : " " + attrs) + " ins(" + names + " : " + types +
         ") outs(%init : " + init + ") -> " + init + "\n  func.return %r : " + init + "\n}\n";
}

std::string tensorType(const Array& array, const char* element = "i32") {
  std::string text = "tensor<";
  for (int64_t size : array.shape) text += std::to_string(size) + "x";
  return text + element + ">";
}

struct NamedCase {
  const char* op;
  const char* attrs;
  std::vector<std::vector<int64_t>> inputShapes;
  std::vector<int64_t> initShape;
  /// Accumulates into the init from the inputs, as plain loops.
  std::function<void(std::vector<Array>&, Array&)> reference;
};

TEST_F(EvaluatorTest, NamedOpsAgreeWithPlainLoops) {
  const NamedCase cases[] = {
      {"linalg.matmul",
       "",
       {{4, 5}, {5, 3}},
       {4, 3},
       [](auto& in, Array& out) {
         for (int64_t i = 0; i < 4; ++i)
           for (int64_t j = 0; j < 3; ++j)
             for (int64_t k = 0; k < 5; ++k) out.at({i, j}) += in[0].at({i, k}) * in[1].at({k, j});
       }},
      {"linalg.matmul_transpose_a",
       "",
       {{5, 4}, {5, 3}},
       {4, 3},
       [](auto& in, Array& out) {
         for (int64_t i = 0; i < 4; ++i)
           for (int64_t j = 0; j < 3; ++j)
             for (int64_t k = 0; k < 5; ++k) out.at({i, j}) += in[0].at({k, i}) * in[1].at({k, j});
       }},
      {"linalg.batch_matmul_transpose_b",
       "",
       {{2, 4, 5}, {2, 3, 5}},
       {2, 4, 3},
       [](auto& in, Array& out) {
         for (int64_t b = 0; b < 2; ++b)
           for (int64_t i = 0; i < 4; ++i)
             for (int64_t j = 0; j < 3; ++j)
               for (int64_t k = 0; k < 5; ++k)
                 out.at({b, i, j}) += in[0].at({b, i, k}) * in[1].at({b, j, k});
       }},
      {"linalg.dot",
       "",
       {{6}, {6}},
       {},
       [](auto& in, Array& out) {
         for (int64_t k = 0; k < 6; ++k) out.data[0] += in[0].data[k] * in[1].data[k];
       }},
      {"linalg.vecmat",
       "",
       {{5}, {5, 3}},
       {3},
       [](auto& in, Array& out) {
         for (int64_t j = 0; j < 3; ++j)
           for (int64_t k = 0; k < 5; ++k) out.at({j}) += in[0].at({k}) * in[1].at({k, j});
       }},
      // Output rows 0..2 read input rows 0, 2, 4 (stride 2) and kernel rows 0, 1 at dilation 2.
      {"linalg.conv_2d_nhwc_hwcf",
       "{dilations = array<i64: 2, 1>, strides = array<i64: 2, 1>}",
       {{1, 8, 5, 2}, {2, 2, 2, 3}},
       {1, 3, 4, 3},
       [](auto& in, Array& out) {
         for (int64_t oh = 0; oh < 3; ++oh)
           for (int64_t ow = 0; ow < 4; ++ow)
             for (int64_t f = 0; f < 3; ++f)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   for (int64_t c = 0; c < 2; ++c)
                     out.at({0, oh, ow, f}) +=
                         in[0].at({0, oh * 2 + kh * 2, ow + kw, c}) * in[1].at({kh, kw, c, f});
       }},
      {"linalg.conv_2d_nchw_fchw",
       "",
       {{2, 2, 4, 4}, {3, 2, 3, 2}},
       {2, 3, 2, 3},
       [](auto& in, Array& out) {
         for (int64_t n = 0; n < 2; ++n)
           for (int64_t f = 0; f < 3; ++f)
             for (int64_t oh = 0; oh < 2; ++oh)
               for (int64_t ow = 0; ow < 3; ++ow)
                 for (int64_t c = 0; c < 2; ++c)
                   for (int64_t kh = 0; kh < 3; ++kh)
                     for (int64_t kw = 0; kw < 2; ++kw)
                       out.at({n, f, oh, ow}) +=
                           in[0].at({n, c, oh + kh, ow + kw}) * in[1].at({f, c, kh, kw});
       }},
      {"linalg.conv_2d_ngchw_fgchw",
       "",
       {{1, 2, 2, 3, 3}, {2, 2, 2, 2, 2}},
       {1, 2, 2, 2, 2},
       [](auto& in, Array& out) {
         for (int64_t g = 0; g < 2; ++g)
           for (int64_t f = 0; f < 2; ++f)
             for (int64_t oh = 0; oh < 2; ++oh)
               for (int64_t ow = 0; ow < 2; ++ow)
                 for (int64_t c = 0; c < 2; ++c)
                   for (int64_t kh = 0; kh < 2; ++kh)
                     for (int64_t kw = 0; kw < 2; ++kw)
                       out.at({0, g, f, oh, ow}) +=
                           in[0].at({0, g, c, oh + kh, ow + kw}) * in[1].at({f, g, c, kh, kw});
       }},
      {"linalg.conv_1d_ncw_fcw",
       "{strides = array<i64: 3>}",
       {{1, 2, 8}, {2, 2, 2}},
       {1, 2, 3},
       [](auto& in, Array& out) {
         for (int64_t f = 0; f < 2; ++f)
           for (int64_t ow = 0; ow < 3; ++ow)
             for (int64_t c = 0; c < 2; ++c)
               for (int64_t kw = 0; kw < 2; ++kw)
                 out.at({0, f, ow}) += in[0].at({0, c, ow * 3 + kw}) * in[1].at({f, c, kw});
       }},
      {"linalg.conv_2d_nhwc_hwcf_q",
       "",
       {{1, 3, 3, 2}, {2, 2, 2, 2}, {}, {}},
       {1, 2, 2, 2},
       [](auto& in, Array& out) {
         int64_t zi = in[2].data[0], zf = in[3].data[0];
         for (int64_t oh = 0; oh < 2; ++oh)
           for (int64_t ow = 0; ow < 2; ++ow)
             for (int64_t f = 0; f < 2; ++f)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   for (int64_t c = 0; c < 2; ++c)
                     out.at({0, oh, ow, f}) += (in[0].at({0, oh + kh, ow + kw, c}) - zi) *
                                               (in[1].at({kh, kw, c, f}) - zf);
       }},
      {"linalg.depthwise_conv_2d_nhwc_hwcm",
       "",
       {{1, 3, 4, 2}, {2, 2, 2, 3}},
       {1, 2, 3, 2, 3},
       [](auto& in, Array& out) {
         for (int64_t oh = 0; oh < 2; ++oh)
           for (int64_t ow = 0; ow < 3; ++ow)
             for (int64_t c = 0; c < 2; ++c)
               for (int64_t m = 0; m < 3; ++m)
                 for (int64_t kh = 0; kh < 2; ++kh)
                   for (int64_t kw = 0; kw < 2; ++kw)
                     out.at({0, oh, ow, c, m}) +=
                         in[0].at({0, oh + kh, ow + kw, c}) * in[1].at({kh, kw, c, m});
       }},
      {"linalg.depthwise_conv_1d_ncw_cw",
       "{dilations = array<i64: 2>}",
       {{1, 2, 6}, {2, 3}},
       {1, 2, 2},
       [](auto& in, Array& out) {
         for (int64_t c = 0; c < 2; ++c)
           for (int64_t ow = 0; ow < 2; ++ow)
             for (int64_t kw = 0; kw < 3; ++kw)
               out.at({0, c, ow}) += in[0].at({0, c, ow + kw * 2}) * in[1].at({c, kw});
       }},
      {"linalg.pooling_nhwc_max",
       "{strides = array<i64: 2, 2>}",
       {{1, 5, 5, 2}, {3, 3}},
       {1, 2, 2, 2},
       [](auto& in, Array& out) {
         for (int64_t oh = 0; oh < 2; ++oh)
           for (int64_t ow = 0; ow < 2; ++ow)
             for (int64_t c = 0; c < 2; ++c)
               for (int64_t kh = 0; kh < 3; ++kh)
                 for (int64_t kw = 0; kw < 3; ++kw)
                   out.at({0, oh, ow, c}) =
                       std::max(out.at({0, oh, ow, c}), in[0].at({0, oh * 2 + kh, ow * 2 + kw, c}));
       }},
      {"linalg.pooling_ncw_sum",
       "",
       {{2, 2, 5}, {3}},
       {2, 2, 3},
       [](auto& in, Array& out) {
         for (int64_t n = 0; n < 2; ++n)
           for (int64_t c = 0; c < 2; ++c)
             for (int64_t ow = 0; ow < 3; ++ow)
               for (int64_t kw = 0; kw < 3; ++kw) out.at({n, c, ow}) += in[0].at({n, c, ow + kw});
       }},
      {"linalg.transpose",
       "{permutation = array<i64: 2, 0, 1>}",
       {{2, 3, 4}},
       {4, 2, 3},
       [](auto& in, Array& out) {
         for (int64_t i = 0; i < 2; ++i)
           for (int64_t j = 0; j < 3; ++j)
             for (int64_t k = 0; k < 4; ++k) out.at({k, i, j}) = in[0].at({i, j, k});
       }},
      {"linalg.broadcast",
       "{dimensions = array<i64: 1>}",
       {{2, 3}},
       {2, 4, 3},
       [](auto& in, Array& out) {
         for (int64_t i = 0; i < 2; ++i)
           for (int64_t b = 0; b < 4; ++b)
             for (int64_t j = 0; j < 3; ++j) out.at({i, b, j}) = in[0].at({i, j});
       }},
      {"linalg.sub",
       "",
       {{3, 2}, {3, 2}},
       {3, 2},
       [](auto& in, Array& out) {
         for (size_t n = 0; n < 6; ++n) out.data[n] = in[0].data[n] - in[1].data[n];
       }},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.op);
    std::vector<Array> inputs;
    std::vector<std::string> types;
    std::string args;
    for (size_t i = 0; i < c.inputShapes.size(); ++i) {
      inputs.push_back(Array::seeded(c.inputShapes[i], i));
      types.push_back(c.inputShapes[i].empty() ? "i32" : tensorType(inputs.back()));
      args += inputs.back().line();
    }
    Array init = Array::seeded(c.initShape, 7);
    args += init.line();
    Array expected = init;
    c.reference(inputs, expected);
    EXPECT_EQ(result(namedOp(c.op, types, tensorType(init), c.attrs), args), expected.line());
  }
}

}  // namespace
}  // namespace tesk::eval

namespace tesk::eval {
namespace {

TEST_F(EvaluatorTest, ReportsEachFaultItPromisesToCatch) {
  struct Case {
    const char* fault;
    const char* program;
    const char* error;
  };
  const Case cases[] = {
      {"access out of bounds",
       "func.func @main(%m: memref<4xi32>, %i: index) -> i32 {\n"
       "  %v = memref.load %m[%i] : memref<4xi32>\n  func.return %v : i32\n}",
       "access out of bounds: [13] of 4"},
      {"access after deallocation",
       "func.func @main(%v: i32) -> i32 {\n  %c0 = arith.constant 0 : index\n"
       "  %m = memref.alloc() : memref<2xi32>\n  memref.store %v, %m[%c0] : memref<2xi32>\n"
       "  memref.dealloc %m : memref<2xi32>\n  %r = memref.load %m[%c0] : memref<2xi32>\n"
       "  func.return %r : i32\n}",
       "access to a buffer after its deallocation"},
      {"shape mismatch of a cast",
       "func.func @main(%t: tensor<?xi32>) -> tensor<4xi32> {\n"
       "  %r = tensor.cast %t : tensor<?xi32> to tensor<4xi32>\n  func.return %r : "
       "tensor<4xi32>\n}",
       "shape mismatch in tensor.cast: a value of 13 where 'tensor<4xi32>' is expected"},
      {"shape mismatch of structured operands",
       "func.func @main(%a: tensor<?x4xi32>, %b: tensor<4x?xi32>, %c: tensor<3x3xi32>) -> "
       "tensor<3x3xi32> {\n  %r = linalg.matmul ins(%a, %b : tensor<?x4xi32>, tensor<4x?xi32>) "
       "outs(%c : tensor<3x3xi32>) -> tensor<3x3xi32>\n  func.return %r : tensor<3x3xi32>\n}",
       "shape mismatch: dimension 1 of the second input is 13 where 3 is expected"},
      {"two iterations writing one element",
       "func.func @main(%init: tensor<4xi32>) -> tensor<4xi32> {\n"
       "  %r = scf.forall (%i) in (2) shared_outs(%o = %init) -> (tensor<4xi32>) {\n"
       "    %s = tensor.extract_slice %o[1] [3] [1] : tensor<4xi32> to tensor<3xi32>\n"
       "    scf.forall.in_parallel {\n"
       "      tensor.parallel_insert_slice %s into %o[%i] [3] [1] : tensor<3xi32> into "
       "tensor<4xi32>\n    }\n  }\n  func.return %r : tensor<4xi32>\n}",
       "two scf.forall iterations write element 1 of shared output #0"},
      {"an empty tensor reaching a result",
       "func.func @main() -> tensor<2xi32> {\n  %e = tensor.empty() : tensor<2xi32>\n"
       "  func.return %e : tensor<2xi32>\n}",
       "an undefined element (number 0) reaches result #0"},
      {"an allocation reaching a result through a load",
       "func.func @main() -> i32 {\n  %c1 = arith.constant 1 : index\n"
       "  %m = memref.alloc() : memref<2xi32>\n  %v = memref.load %m[%c1] : memref<2xi32>\n"
       "  %w = arith.addi %v, %v : i32\n  func.return %w : i32\n}",
       "an undefined value reaches result #0"},
      {"poison reaching a result",
       "func.func @main() -> tensor<?xf32> {\n  %p = ub.poison : tensor<?xf32>\n"
       "  func.return %p : tensor<?xf32>\n}",
       "an undefined value reaches result #0"},
      {"a step that is not positive",
       "func.func @main(%n: index) -> index {\n  %c0 = arith.constant 0 : index\n"
       "  %z = arith.subi %n, %n : index\n  scf.for %i = %c0 to %n step %z {\n  }\n"
       "  func.return %n : index\n}",
       "scf.for with a step that is not positive: 0"},
      {"a division by zero",
       "func.func @main(%a: i8) -> i8 {\n  %z = arith.subi %a, %a : i8\n"
       "  %q = arith.divsi %a, %z : i8\n  func.return %q : i8\n}",
       "division by zero"},
      {"a slice out of bounds",
       "func.func @main(%t: tensor<?xi32>, %i: index) -> tensor<4xi32> {\n"
       "  %s = tensor.extract_slice %t[%i] [4] [1] : tensor<?xi32> to tensor<4xi32>\n"
       "  func.return %s : tensor<4xi32>\n}",
       "slice out of bounds: dimension 0 from 13 of size 4 by 1 in 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Outcome outcome = run(c.program);
    EXPECT_FALSE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.error, c.error);
  }
}

TEST_F(EvaluatorTest, RefusesArgumentsThatDoNotFitTheSignature) {
  const char* program =
      "func.func @main(%t: tensor<2x?xi32>) -> tensor<2x?xi32> {\n"
      "  func.return %t : tensor<2x?xi32>\n}";
  EXPECT_EQ(result(program, "2x3xi32: 1 2 3 4 5 6\n"), "2x3xi32: 1 2 3 4 5 6\n");
  EXPECT_EQ(result(program, "3x3xi32: 1 2 3 4 5 6 7 8 9\n"),
            "error: shape mismatch: argument size 3 of dimension 0 where the type has 2");
  EXPECT_EQ(result(program, "2x3xi32: 1 2 3\n"),
            "error: an argument with 3 values where its shape has 6");
  EXPECT_EQ(result(program, "2x3xf32: 1 2 3 4 5 6\n"),
            "error: an argument of element type 'f32' where 'i32' is expected");
  EXPECT_EQ(result(program, ""), "error: fewer argument lines than the function's 1 arguments");
}

}  // namespace
}  // namespace tesk::eval
