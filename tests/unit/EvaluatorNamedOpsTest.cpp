// Every named op the evaluator knows, checked against plain loops written from its mathematics.
#include <functional>

#include "EvaluatorFixture.h"

namespace tesk::eval {
namespace {

// Rows of the table fill these members by position. The two defaulted members come last so that
// most rows can leave them out; a row that sets the last one must spell out the element type
// before it.
struct NamedCase {
  const char* op;
  // Attribute dictionary in MLIR syntax, pasted into the op by namedOp. The loops cannot read it,
  // so a stride, dilation or permutation changed here must be changed by hand in the reference as
  // well.
  const char* attrs;
  // One shape per ins operand, in operand order. An empty shape makes the operand a scalar such as
  // i32 instead of a tensor, which the fill value and the zero points of the quantized
  // convolutions rely on.
  std::vector<std::vector<int64_t>> inputShapes;
  // Shape of the outs operand and thus of the result. The loop bounds in the reference are
  // literals that have to match it.
  std::vector<int64_t> initShape;
  /// Accumulates into the init from the inputs, as plain loops.
  std::function<void(std::vector<Array>&, Array&)> reference;
  /// The inputs' element type; the init's is i32, so that other inputs are converted.
  const char* inElement = "i32";
  /// Whether the inputs are all positive, for divisions.
  bool positive = false;
};

// For each row, builds seeded inputs and a seeded init, prints them as argument lines, wraps the
// op in a one-op program and compares the evaluator's text with what the reference loops leave in
// a copy of the init.
TEST_F(EvaluatorTest, NamedOpsAgreeWithPlainLoops) {
  const NamedCase cases[] = {
      {"linalg.matmul",
       "",
       {{4, 5}, {5, 3}},
       {4, 3},
       [](auto& in, Array& out) {
         // The sum goes on top of the seeded init instead of starting from zero, so an evaluator
         // that overwrites the init would disagree. The extents 4, 5 and 3 differ, which keeps
         // swapped indices from giving the same answer by accident.
         for (int64_t i = 0; i < 4; ++i)
           for (int64_t j = 0; j < 3; ++j)
             for (int64_t k = 0; k < 5; ++k) out.at({i, j}) += in[0].at({i, k}) * in[1].at({k, j});
       }},
      {"linalg.matmul_transpose_a",
       "",
       {{5, 4}, {5, 3}},
       {4, 3},
       [](auto& in, Array& out) {
         // The left operand is stored as 5x4, so the summed index k comes first in it and the
         // output row i second.
         for (int64_t i = 0; i < 4; ++i)
           for (int64_t j = 0; j < 3; ++j)
             for (int64_t k = 0; k < 5; ++k) out.at({i, j}) += in[0].at({k, i}) * in[1].at({k, j});
       }},
      {"linalg.batch_matmul_transpose_b",
       "",
       {{2, 4, 5}, {2, 3, 5}},
       {2, 4, 3},
       [](auto& in, Array& out) {
         // The batch index leads in all three arrays. The right operand is stored as 2x3x5, so its
         // column index j precedes the summed index k.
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
         // The init has rank 0 and therefore holds a single element, reached as data[0].
         for (int64_t k = 0; k < 6; ++k) out.data[0] += in[0].data[k] * in[1].data[k];
       }},
      {"linalg.vecmat",
       "",
       {{5}, {5, 3}},
       {3},
       [](auto& in, Array& out) {
         // The vector acts as a row on the left: k runs down the 5 matrix rows and j picks one of
         // the 3 columns.
         for (int64_t j = 0; j < 3; ++j)
           for (int64_t k = 0; k < 5; ++k) out.at({j}) += in[0].at({k}) * in[1].at({k, j});
       }},
      // Output rows 0..2 read input rows 0, 2, 4 (stride 2) and kernel rows 0, 1 at dilation 2.
      {"linalg.conv_2d_nhwc_hwcf",
       "{dilations = array<i64: 2, 1>, strides = array<i64: 2, 1>}",
       {{1, 8, 5, 2}, {2, 2, 2, 3}},
       {1, 3, 4, 3},
       [](auto& in, Array& out) {
         // A kernel of 2 rows at dilation 2 spans 3 rows, so 8 input rows at stride 2 give (8 - 3)
         // / 2 + 1 = 3 output rows, rounding down. The last row read is 2 * 2 + 1 * 2 = 6, and row
         // 7 stays unread. In width, 5 - 2 + 1 = 4.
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
         // The kernel is 3 high and 2 wide, so the output is 4 - 3 + 1 = 2 by 4 - 2 + 1 = 3. A
         // mix-up of height and width would change the shape or the values.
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
         // A group g combines just its own input channels with its own kernels; no sum runs over
         // g. The kernel puts f before g while the output puts g before f. Both extents are 2, so
         // a swap would stay in bounds and show up only in the values.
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
         // Stride 3 over 8 elements with a kernel of 2 gives (8 - 2) / 3 + 1 = 3 positions. The
         // last read is at 2 * 3 + 1 = 7, the final element.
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
         // Inputs 2 and 3 are the scalar zero points of the image and the kernel. They are
         // subtracted before the multiplication; subtracting after it would lose the cross terms.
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
         // There is no sum over c: channel c feeds its own 3 outputs, selected by m. The output
         // keeps c and m as separate dimensions, which makes it rank 5 instead of folding them
         // into 6 channels.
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
         // A kernel of 3 at dilation 2 spans 5 elements, so 6 inputs give 2 positions. The last
         // read is at 1 + 2 * 2 = 5.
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
         // The second input gives just the window's 3x3 shape; its values play no part. The
         // maximum starts from the init, so an init element larger than its window survives. At
         // stride 2 the windows cover rows 0 to 2 and 2 to 4, sharing row 2.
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
         // Here too the window operand is used for its size alone, so its seeded values must not
         // scale the sum. A window of 3 over 5 elements gives 3 positions.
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
         // Output dimension d takes its extent from input dimension permutation[d], so 2x3x4
         // becomes 4x2x3. Plain assignment is right here because a transpose replaces the init.
         for (int64_t i = 0; i < 2; ++i)
           for (int64_t j = 0; j < 3; ++j)
             for (int64_t k = 0; k < 4; ++k) out.at({k, i, j}) = in[0].at({i, j, k});
       }},
      {"linalg.broadcast",
       "{dimensions = array<i64: 1>}",
       {{2, 3}},
       {2, 4, 3},
       [](auto& in, Array& out) {
         // The attribute names the dimension of the output that the input lacks. Dimension 1, of
         // extent 4, is the new one, so b does not appear on the input side.
         for (int64_t i = 0; i < 2; ++i)
           for (int64_t b = 0; b < 4; ++b)
             for (int64_t j = 0; j < 3; ++j) out.at({i, b, j}) = in[0].at({i, j});
       }},
      {"linalg.sub",
       "",
       {{3, 2}, {3, 2}},
       {3, 2},
       [](auto& in, Array& out) {
         // Equal shapes allow one flat loop over the 3 * 2 = 6 elements. The order of operands
         // matters: the second is subtracted from the first.
         for (size_t n = 0; n < 6; ++n) out.data[n] = in[0].data[n] - in[1].data[n];
       }},
      {"linalg.elementwise",
       "{kind = \"max\"}",
       {{3, 2}, {3, 2}},
       {3, 2},
       [](auto& in, Array& out) {
         // The kind attribute selects the function, so this row reaches the maximum by another
         // route than linalg.max further down.
         for (size_t n = 0; n < 6; ++n) out.data[n] = std::max(in[0].data[n], in[1].data[n]);
       }},
      {"linalg.matmul",
       "",
       {{3, 4}, {4, 2}},
       {3, 2},
       [](auto& in, Array& out) {
         // The inputs are i8 and the init i32, so the elements have to be widened before they are
         // multiplied. A product formed in i8 would wrap beyond 127, while these loops compute in
         // 64 bits.
         for (int64_t i = 0; i < 3; ++i)
           for (int64_t j = 0; j < 2; ++j)
             for (int64_t k = 0; k < 4; ++k) out.at({i, j}) += in[0].at({i, k}) * in[1].at({k, j});
       },
       "i8"},
      {"linalg.copy", "", {{5}}, {5}, [](auto& in, Array& out) { out.data = in[0].data; }, "i8"},
      {"linalg.fill",
       "",
       {{}},
       {2, 2},
       [](auto& in, Array& out) { out.data.assign(4, in[0].data[0]); },
       "i8"},
      // The contraction of a transposed left operand: out(i, j) += a(k, i) * b(j, k).
      {"linalg.contract",
       "{indexing_maps = [affine_map<(d0, d1, d2) -> (d2, d0)>, affine_map<(d0, d1, d2) -> (d1, "
       "d2)>, affine_map<(d0, d1, d2) -> (d0, d1)>]}",
       {{4, 3}, {2, 4}},
       {3, 2},
       [](auto& in, Array& out) {
         // Reading the maps with d0 = i, d1 = j and d2 = k gives the extents: i = 3 and k = 4 from
         // the first input, j = 2 and again k = 4 from the second. The last map has no d2, so k is
         // summed.
         for (int64_t i = 0; i < 3; ++i)
           for (int64_t j = 0; j < 2; ++j)
             for (int64_t k = 0; k < 4; ++k) out.at({i, j}) += in[0].at({k, i}) * in[1].at({j, k});
       }},
      {"linalg.matmul_transpose_b", "", {{3, 4}, {2, 4}}, {3, 2},
       [](auto& in, Array& out) {
         for (int64_t i = 0; i < 3; ++i)
           for (int64_t j = 0; j < 2; ++j)
             for (int64_t k = 0; k < 4; ++k) out.at({i, j}) += in[0].at({i, k}) * in[1].at({j, k});
       }},
      {"linalg.batch_matmul", "", {{2, 3, 4}, {2, 4, 2}}, {2, 3, 2},
       [](auto& in, Array& out) {
         for (int64_t b = 0; b < 2; ++b)
           for (int64_t i = 0; i < 3; ++i)
             for (int64_t j = 0; j < 2; ++j)
               for (int64_t k = 0; k < 4; ++k)
                 out.at({b, i, j}) += in[0].at({b, i, k}) * in[1].at({b, k, j});
       }},
      {"linalg.batch_matmul_transpose_a", "", {{2, 4, 3}, {2, 4, 2}}, {2, 3, 2},
       [](auto& in, Array& out) {
         for (int64_t b = 0; b < 2; ++b)
           for (int64_t i = 0; i < 3; ++i)
             for (int64_t j = 0; j < 2; ++j)
               for (int64_t k = 0; k < 4; ++k)
                 out.at({b, i, j}) += in[0].at({b, k, i}) * in[1].at({b, k, j});
       }},
      {"linalg.matvec", "", {{3, 4}, {4}}, {3},
       [](auto& in, Array& out) {
         for (int64_t i = 0; i < 3; ++i)
           for (int64_t k = 0; k < 4; ++k) out.at({i}) += in[0].at({i, k}) * in[1].at({k});
       }},
      {"linalg.conv_1d", "", {{7}, {3}}, {5},
       [](auto& in, Array& out) {
         // The kernel is applied without flipping it, at o + k and not o - k. With 7 elements and
         // a kernel of 3 there are 5 positions.
         for (int64_t o = 0; o < 5; ++o)
           for (int64_t k = 0; k < 3; ++k) out.at({o}) += in[0].at({o + k}) * in[1].at({k});
       }},
      {"linalg.conv_2d", "", {{4, 5}, {2, 3}}, {3, 3},
       [](auto& in, Array& out) {
         for (int64_t oh = 0; oh < 3; ++oh)
           for (int64_t ow = 0; ow < 3; ++ow)
             for (int64_t kh = 0; kh < 2; ++kh)
               for (int64_t kw = 0; kw < 3; ++kw)
                 out.at({oh, ow}) += in[0].at({oh + kh, ow + kw}) * in[1].at({kh, kw});
       }},
      {"linalg.conv_1d_nwc_wcf", "{dilations = array<i64: 2>}", {{2, 7, 2}, {3, 2, 3}},
       {2, 3, 3},
       [](auto& in, Array& out) {
         // Dilation 2 stretches the kernel of 3 to 5 elements, leaving 7 - 5 + 1 = 3 positions;
         // the last read is at 2 + 2 * 2 = 6.
         for (int64_t n = 0; n < 2; ++n)
           for (int64_t ow = 0; ow < 3; ++ow)
             for (int64_t f = 0; f < 3; ++f)
               for (int64_t kw = 0; kw < 3; ++kw)
                 for (int64_t c = 0; c < 2; ++c)
                   out.at({n, ow, f}) += in[0].at({n, ow + kw * 2, c}) * in[1].at({kw, c, f});
       }},
      {"linalg.conv_2d_nhwc_fhwc", "{strides = array<i64: 1, 2>}", {{1, 3, 5, 2}, {3, 2, 2, 2}},
       {1, 2, 2, 3},
       [](auto& in, Array& out) {
         // The strides are listed height first, so only the width skips: (5 - 2) / 2 + 1 = 2
         // columns, rounding down. The last column read is 1 * 2 + 1 = 3, and column 4 stays
         // unread.
         for (int64_t oh = 0; oh < 2; ++oh)
           for (int64_t ow = 0; ow < 2; ++ow)
             for (int64_t f = 0; f < 3; ++f)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   for (int64_t c = 0; c < 2; ++c)
                     out.at({0, oh, ow, f}) +=
                         in[0].at({0, oh + kh, ow * 2 + kw, c}) * in[1].at({f, kh, kw, c});
       }},
      {"linalg.conv_2d_nhwc_fhwc_q", "", {{1, 3, 3, 2}, {2, 2, 2, 2}, {}, {}}, {1, 2, 2, 2},
       [](auto& in, Array& out) {
         int64_t zi = in[2].data[0], zf = in[3].data[0];
         for (int64_t oh = 0; oh < 2; ++oh)
           for (int64_t ow = 0; ow < 2; ++ow)
             for (int64_t f = 0; f < 2; ++f)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   for (int64_t c = 0; c < 2; ++c)
                     out.at({0, oh, ow, f}) += (in[0].at({0, oh + kh, ow + kw, c}) - zi) *
                                               (in[1].at({f, kh, kw, c}) - zf);
       }},
      {"linalg.conv_2d_nchw_fchw_q", "", {{1, 2, 3, 3}, {2, 2, 2, 2}, {}, {}}, {1, 2, 2, 2},
       [](auto& in, Array& out) {
         // Same zero points as in the channels-last rows; what differs is that c stands before the
         // spatial indices in both the image and the kernel.
         int64_t zi = in[2].data[0], zf = in[3].data[0];
         for (int64_t f = 0; f < 2; ++f)
           for (int64_t oh = 0; oh < 2; ++oh)
             for (int64_t ow = 0; ow < 2; ++ow)
               for (int64_t c = 0; c < 2; ++c)
                 for (int64_t kh = 0; kh < 2; ++kh)
                   for (int64_t kw = 0; kw < 2; ++kw)
                     out.at({0, f, oh, ow}) += (in[0].at({0, c, oh + kh, ow + kw}) - zi) *
                                               (in[1].at({f, c, kh, kw}) - zf);
       }},
      {"linalg.depthwise_conv_1d_nwc_wc", "{strides = array<i64: 2>}", {{1, 7, 2}, {3, 2}},
       {1, 3, 2},
       [](auto& in, Array& out) {
         // Stride 2 over 7 elements with a window of 3 gives (7 - 3) / 2 + 1 = 3 positions, the
         // last ending exactly at element 6.
         for (int64_t ow = 0; ow < 3; ++ow)
           for (int64_t c = 0; c < 2; ++c)
             for (int64_t kw = 0; kw < 3; ++kw)
               out.at({0, ow, c}) += in[0].at({0, ow * 2 + kw, c}) * in[1].at({kw, c});
       }},
      {"linalg.depthwise_conv_2d_nhwc_hwc", "", {{1, 3, 4, 2}, {2, 2, 2}}, {1, 2, 3, 2},
       [](auto& in, Array& out) {
         for (int64_t oh = 0; oh < 2; ++oh)
           for (int64_t ow = 0; ow < 3; ++ow)
             for (int64_t c = 0; c < 2; ++c)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   out.at({0, oh, ow, c}) += in[0].at({0, oh + kh, ow + kw, c}) * in[1].at({kh, kw, c});
       }},
      {"linalg.depthwise_conv_2d_nchw_chw", "", {{1, 2, 3, 4}, {2, 2, 2}}, {1, 2, 2, 3},
       [](auto& in, Array& out) {
         // The kernel leads with the channel, as the image does after its batch, and one index c
         // walks both.
         for (int64_t c = 0; c < 2; ++c)
           for (int64_t oh = 0; oh < 2; ++oh)
             for (int64_t ow = 0; ow < 3; ++ow)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   out.at({0, c, oh, ow}) += in[0].at({0, c, oh + kh, ow + kw}) * in[1].at({c, kh, kw});
       }},
      {"linalg.depthwise_conv_2d_nhwc_hwc_q", "", {{1, 3, 3, 2}, {2, 2, 2}, {}, {}}, {1, 2, 2, 2},
       [](auto& in, Array& out) {
         int64_t zi = in[2].data[0], zf = in[3].data[0];
         for (int64_t oh = 0; oh < 2; ++oh)
           for (int64_t ow = 0; ow < 2; ++ow)
             for (int64_t c = 0; c < 2; ++c)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   out.at({0, oh, ow, c}) +=
                       (in[0].at({0, oh + kh, ow + kw, c}) - zi) * (in[1].at({kh, kw, c}) - zf);
       }},
      {"linalg.pooling_nhwc_sum", "{dilations = array<i64: 2, 1>}", {{1, 5, 3, 2}, {2, 2}},
       {1, 3, 2, 2},
       [](auto& in, Array& out) {
         // Only the height is dilated: 2 window rows span 3, so 5 rows give 3 positions and the
         // last read is row 2 + 2 = 4. Width gives 3 - 2 + 1 = 2.
         for (int64_t oh = 0; oh < 3; ++oh)
           for (int64_t ow = 0; ow < 2; ++ow)
             for (int64_t c = 0; c < 2; ++c)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   out.at({0, oh, ow, c}) += in[0].at({0, oh + kh * 2, ow + kw, c});
       }},
      {"linalg.pooling_nchw_sum", "", {{1, 2, 3, 3}, {2, 2}}, {1, 2, 2, 2},
       [](auto& in, Array& out) {
         for (int64_t c = 0; c < 2; ++c)
           for (int64_t oh = 0; oh < 2; ++oh)
             for (int64_t ow = 0; ow < 2; ++ow)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   out.at({0, c, oh, ow}) += in[0].at({0, c, oh + kh, ow + kw});
       }},
      {"linalg.pooling_nchw_max", "", {{1, 2, 3, 3}, {2, 2}}, {1, 2, 2, 2},
       [](auto& in, Array& out) {
         for (int64_t c = 0; c < 2; ++c)
           for (int64_t oh = 0; oh < 2; ++oh)
             for (int64_t ow = 0; ow < 2; ++ow)
               for (int64_t kh = 0; kh < 2; ++kh)
                 for (int64_t kw = 0; kw < 2; ++kw)
                   out.at({0, c, oh, ow}) =
                       std::max(out.at({0, c, oh, ow}), in[0].at({0, c, oh + kh, ow + kw}));
       }},
      {"linalg.pooling_nwc_sum", "", {{2, 4, 2}, {2}}, {2, 3, 2},
       [](auto& in, Array& out) {
         for (int64_t n = 0; n < 2; ++n)
           for (int64_t ow = 0; ow < 3; ++ow)
             for (int64_t c = 0; c < 2; ++c)
               for (int64_t kw = 0; kw < 2; ++kw) out.at({n, ow, c}) += in[0].at({n, ow + kw, c});
       }},
      {"linalg.pooling_nwc_max", "{strides = array<i64: 2>}", {{1, 5, 2}, {2}}, {1, 2, 2},
       [](auto& in, Array& out) {
         // Windows start at 0 and 2, so elements 0 to 3 are read and element 4 falls outside both.
         for (int64_t ow = 0; ow < 2; ++ow)
           for (int64_t c = 0; c < 2; ++c)
             for (int64_t kw = 0; kw < 2; ++kw)
               out.at({0, ow, c}) = std::max(out.at({0, ow, c}), in[0].at({0, ow * 2 + kw, c}));
       }},
      {"linalg.pooling_ncw_max", "", {{1, 2, 4}, {3}}, {1, 2, 2},
       [](auto& in, Array& out) {
         for (int64_t c = 0; c < 2; ++c)
           for (int64_t ow = 0; ow < 2; ++ow)
             for (int64_t kw = 0; kw < 3; ++kw)
               out.at({0, c, ow}) = std::max(out.at({0, c, ow}), in[0].at({0, c, ow + kw}));
       }},
      {"linalg.add", "", {{4}, {4}}, {4},
       [](auto& in, Array& out) {
         for (size_t n = 0; n < 4; ++n) out.data[n] = in[0].data[n] + in[1].data[n];
       }},
      {"linalg.mul", "", {{4}, {4}}, {4},
       [](auto& in, Array& out) {
         for (size_t n = 0; n < 4; ++n) out.data[n] = in[0].data[n] * in[1].data[n];
       }},
      {"linalg.min", "", {{4}, {4}}, {4},
       [](auto& in, Array& out) {
         for (size_t n = 0; n < 4; ++n) out.data[n] = std::min(in[0].data[n], in[1].data[n]);
       }},
      {"linalg.max", "", {{4}, {4}}, {4},
       [](auto& in, Array& out) {
         for (size_t n = 0; n < 4; ++n) out.data[n] = std::max(in[0].data[n], in[1].data[n]);
       }},
      {"linalg.div", "", {{4}, {4}}, {4},
       [](auto& in, Array& out) {
         // Integer division truncates toward zero. The trailing flag makes the operands positive,
         // which rules out a zero divisor.
         for (size_t n = 0; n < 4; ++n) out.data[n] = in[0].data[n] / in[1].data[n];
       },
       "i32", true},
      {"linalg.div_unsigned", "", {{4}, {4}}, {4},
       [](auto& in, Array& out) {
         // The signed loop also serves the unsigned op because the flag keeps both operands
         // positive, where the two readings agree. A negative i32 read as unsigned would be a
         // large number and give another quotient.
         for (size_t n = 0; n < 4; ++n) out.data[n] = in[0].data[n] / in[1].data[n];
       },
       "i32", true},
      {"linalg.square", "", {{5}}, {5},
       [](auto& in, Array& out) {
         for (size_t n = 0; n < 5; ++n) out.data[n] = in[0].data[n] * in[0].data[n];
       }},
  };
  for (const NamedCase& c : cases) {
    // The element type is part of the trace because linalg.matmul appears twice in the table, once
    // with i32 and once with i8 inputs.
    SCOPED_TRACE(std::string(c.op) + " on " + c.inElement);
    std::vector<Array> inputs;
    std::vector<std::string> types;
    std::string args;
    for (size_t i = 0; i < c.inputShapes.size(); ++i) {
      // The operand's position is its seed, so inputs of one shape are asked for with different
      // seeds. With equal inputs, linalg.sub would expect nothing but zeros.
      inputs.push_back(Array::seeded(c.inputShapes[i], i));
      // The shift must come before the line is printed, so that the evaluator and the reference
      // see the same numbers. It yields positive values as long as no seeded value is below -5.
      if (c.positive)
        for (int64_t& value : inputs.back().data) value += 6;
      types.push_back(c.inputShapes[i].empty() ? c.inElement
                                               : tensorType(inputs.back(), c.inElement));
      args += inputs.back().line(c.inElement);
    }
    // Seed 7 lies outside the positions used above, which reach 3 at most, in the rows with four
    // inputs.
    Array init = Array::seeded(c.initShape, 7);
    args += init.line();
    // The reference writes into a copy, starting from the same init the program is given. Ops that
    // accumulate need those starting values; ops that assign overwrite them.
    Array expected = init;
    c.reference(inputs, expected);
    // The whole output line is compared, so shape and element type count as well as the values. If
    // the evaluation fails, the error text appears here as the mismatch.
    EXPECT_EQ(result(namedOp(c.op, types, tensorType(init), c.attrs), args), expected.line());
  }
}

}  // namespace
}  // namespace tesk::eval
