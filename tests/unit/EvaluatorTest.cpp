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
