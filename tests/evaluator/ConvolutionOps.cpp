// Products, convolutions and pooling, each modelled from its mathematics: every operand dimension
// is a loop, or for a spatial dimension of a convolution input, `output position * stride +
// window position * dilation`.
#include "Structured.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {
namespace {

// How a loop point updates its output element. Each kind starts from the value already in the
// init, so the init is a term of the sum or a candidate of the maximum.
enum class Combine { MulAdd, QuantizedMulAdd, Sum, Max };

// One named op as a row of `kPatterns`. `addConvolutionOps` stores the row's position in the step,
// and `runPattern` reads it back from there.
struct Pattern {
  const char* name;
  /// The dimensions of input, filter (or window) and output, one letter each. Lower-case letters
  /// are loops; `Y` stands for `y * stride + h * dilation` and `X` for `x * stride + w *
  /// dilation`. An empty output is a scalar.
  const char* input;
  // For the pooling rows this operand gives only the extents of the window loops. Its elements are
  // not read.
  const char* filter;
  const char* output;
  Combine combine;
};

// clang-format off
const Pattern kPatterns[] = {
  {"linalg.dot", "k", "k", "", Combine::MulAdd},
  {"linalg.matvec", "mk", "k", "m", Combine::MulAdd},
  {"linalg.vecmat", "k", "kn", "n", Combine::MulAdd},
  {"linalg.matmul", "mk", "kn", "mn", Combine::MulAdd},
  {"linalg.matmul_transpose_a", "km", "kn", "mn", Combine::MulAdd},
  {"linalg.matmul_transpose_b", "mk", "nk", "mn", Combine::MulAdd},
  {"linalg.batch_matmul", "bmk", "bkn", "bmn", Combine::MulAdd},
  {"linalg.batch_matmul_transpose_a", "bkm", "bkn", "bmn", Combine::MulAdd},
  {"linalg.batch_matmul_transpose_b", "bmk", "bnk", "bmn", Combine::MulAdd},
  {"linalg.conv_1d", "X", "w", "x", Combine::MulAdd},
  {"linalg.conv_2d", "YX", "hw", "yx", Combine::MulAdd},
  {"linalg.conv_1d_nwc_wcf", "nXc", "wcf", "nxf", Combine::MulAdd},
  {"linalg.conv_1d_ncw_fcw", "ncX", "fcw", "nfx", Combine::MulAdd},
  {"linalg.conv_2d_nhwc_hwcf", "nYXc", "hwcf", "nyxf", Combine::MulAdd},
  {"linalg.conv_2d_nhwc_fhwc", "nYXc", "fhwc", "nyxf", Combine::MulAdd},
  {"linalg.conv_2d_nchw_fchw", "ncYX", "fchw", "nfyx", Combine::MulAdd},
  {"linalg.conv_2d_ngchw_fgchw", "ngcYX", "fgchw", "ngfyx", Combine::MulAdd},
  {"linalg.conv_2d_nhwc_hwcf_q", "nYXc", "hwcf", "nyxf", Combine::QuantizedMulAdd},
  {"linalg.conv_2d_nhwc_fhwc_q", "nYXc", "fhwc", "nyxf", Combine::QuantizedMulAdd},
  {"linalg.conv_2d_nchw_fchw_q", "ncYX", "fchw", "nfyx", Combine::QuantizedMulAdd},
  {"linalg.depthwise_conv_1d_nwc_wc", "nXc", "wc", "nxc", Combine::MulAdd},
  {"linalg.depthwise_conv_1d_ncw_cw", "ncX", "cw", "ncx", Combine::MulAdd},
  {"linalg.depthwise_conv_2d_nhwc_hwc", "nYXc", "hwc", "nyxc", Combine::MulAdd},
  {"linalg.depthwise_conv_2d_nchw_chw", "ncYX", "chw", "ncyx", Combine::MulAdd},
  {"linalg.depthwise_conv_2d_nhwc_hwc_q", "nYXc", "hwc", "nyxc", Combine::QuantizedMulAdd},
  {"linalg.depthwise_conv_2d_nhwc_hwcm", "nYXc", "hwcm", "nyxcm", Combine::MulAdd},
  {"linalg.pooling_nhwc_sum", "nYXc", "hw", "nyxc", Combine::Sum},
  {"linalg.pooling_nhwc_max", "nYXc", "hw", "nyxc", Combine::Max},
  {"linalg.pooling_nchw_sum", "ncYX", "hw", "ncyx", Combine::Sum},
  {"linalg.pooling_nchw_max", "ncYX", "hw", "ncyx", Combine::Max},
  {"linalg.pooling_nwc_sum", "nXc", "w", "nxc", Combine::Sum},
  {"linalg.pooling_nwc_max", "nXc", "w", "nxc", Combine::Max},
  {"linalg.pooling_ncw_sum", "ncX", "w", "ncx", Combine::Sum},
  {"linalg.pooling_ncw_max", "ncX", "w", "ncx", Combine::Max},
};
// clang-format on

/// One operand dimension: `loop * scale` plus, for a window dimension, `window * dilation`.
struct Term {
  // An index into `PatternLoops::names`, and so into the extents and the loop point.
  int loop;
  int64_t scale;
  // -1 marks a dimension that is one whole loop. `learn`, the bounds check and `place` all branch
  // on this.
  int window = -1;
  int64_t dilation = 0;
};

// Numbers the loops in the order their letters are first met. `find` adds a letter it has not
// seen, so looking one up can grow the list.
struct PatternLoops {
  std::vector<char> names;
  int find(char name) {
    auto at = std::find(names.begin(), names.end(), name);
    if (at != names.end()) return at - names.begin();
    names.push_back(name);
    return names.size() - 1;
  }
};

// Runs one row of `kPatterns`: turns its letters into terms, learns each loop's extent from the
// operand shapes, checks that the windows fit, then visits each loop point and folds it into the
// init.
void runPattern(Machine&, Frame& frame, const Step& s) {
  const Pattern& pattern = kPatterns[s.variant];
  Structured st = prepare(frame, s);
  if (st.outs.size() != 1) fail("a named op with other than one init");
  RValue& out = st.outs[0];
  const RValue& input = *st.ins.at(0);
  const RValue& filter = *st.ins.at(1);
  // The spatial dimensions in order: y then x, or x alone.
  std::string spatial;
  // For `nYXc` this gives `YX`, so entry 0 of the strides and dilations belongs to y and entry 1
  // to x. For `nXc` entry 0 is x.
  for (const char* c = pattern.input; *c; ++c)
    if (*c == 'Y' || *c == 'X') spatial += *c;
  // An op without the attribute keeps a stride or dilation of 1.
  std::vector<int64_t> strides(spatial.size(), 1), dilations(spatial.size(), 1);
  for (auto [name, list] : {std::pair{"strides", &strides}, std::pair{"dilations", &dilations}}) {
    auto attr = s.op->getAttrOfType<DenseI64ArrayAttr>(name);
    if (!attr) continue;
    if (attr.getValue().size() != spatial.size())
      fail(std::string("a convolution with the wrong number of ") + name);
    list->assign(attr.getValue().begin(), attr.getValue().end());
  }
  // Positive factors make the input index grow with both loops, which is why the check below need
  // only look at the last position.
  for (size_t k = 0; k < spatial.size(); ++k)
    if (strides[k] <= 0 || dilations[k] <= 0) fail("a stride or dilation that is not positive");
  PatternLoops loops;
  // Translates a row's letters into one term per operand dimension, using the strides and
  // dilations read above, so it can run only after them.
  auto terms = [&](const char* dims) {
    std::vector<Term> list;
    for (const char* c = dims; *c; ++c) {
      if (*c == 'Y' || *c == 'X') {
        size_t k = spatial.find(*c);
        list.push_back({loops.find(*c == 'Y' ? 'y' : 'x'), strides[k],
                        loops.find(*c == 'Y' ? 'h' : 'w'), dilations[k]});
      } else {
        list.push_back({loops.find(*c), 1});
      }
    }
    return list;
  };
  // All three lists are built before the extents are sized, since building them is what numbers
  // the loops. For `linalg.matmul` the output gives m = 0 and n = 1, the filter adds k = 2, and
  // the input adds nothing.
  std::vector<Term> outTerms = terms(pattern.output);
  std::vector<Term> filterTerms = terms(pattern.filter);
  std::vector<Term> inTerms = terms(pattern.input);
  // Every loop is a whole dimension of the output, the filter or the input, in that order.
  std::vector<int64_t> extents(loops.names.size(), -1);
  // Takes loop extents from an operand's shape, or checks them where an earlier operand has set
  // them. With a 4x5 init and a 3x5 second input, matmul learns m = 4, n = 5 and k = 3, and a
  // first input of 4x3 then agrees.
  auto learn = [&](const std::vector<Term>& list, const RValue& value, const char* what) {
    if (value.shape.size() != list.size())
      fail(std::string("shape mismatch: ") + what + " of rank " +
           std::to_string(value.shape.size()) + " where rank " + std::to_string(list.size()) +
           " is expected");
    for (size_t d = 0; d < list.size(); ++d) {
      // The size of a window dimension is no loop's extent. It is checked on its own below.
      if (list[d].window >= 0) continue;
      int64_t& extent = extents[list[d].loop];
      if (extent >= 0 && extent != value.shape[d])
        fail(std::string("shape mismatch: dimension ") + std::to_string(d) + " of the " + what +
             " is " + std::to_string(value.shape[d]) + " where " + std::to_string(extent) +
             " is expected");
      extent = value.shape[d];
    }
  };
  learn(outTerms, out, "init");
  learn(filterTerms, filter, "second input");
  learn(inTerms, input, "first input");
  // The last input element touched must lie inside. With stride 2, dilation 1 and a window of 3,
  // an output of 3 reaches index 2 * 2 + 2 * 1 = 6, which fits an input of 7, while an output of 4
  // reaches 8 and is refused. An input larger than needed is accepted. An empty loop has no last
  // position, so it is not checked.
  for (size_t d = 0; d < inTerms.size(); ++d) {
    const Term& t = inTerms[d];
    if (t.window < 0) continue;
    if (extents[t.loop] > 0 && extents[t.window] > 0 &&
        (extents[t.loop] - 1) * t.scale + (extents[t.window] - 1) * t.dilation >= input.shape[d])
      fail("shape mismatch: the windows of the output leave input dimension " + std::to_string(d) +
           " of size " + std::to_string(input.shape[d]));
  }
  Bits zeroIn{0}, zeroFilter{0};
  Elem e = st.outElems[0];
  // The zero points are inputs 2 and 3, scalars read once and converted to the init's element
  // type, the type in which they are subtracted.
  if (pattern.combine == Combine::QuantizedMulAdd) {
    if (st.ins.size() != 4) fail("a quantized convolution needs two zero points");
    bool defined = true;
    zeroIn = convert(read(*st.ins[2], nullptr, defined), st.inElems[2], e);
    zeroFilter = convert(read(*st.ins[3], nullptr, defined), st.inElems[3], e);
    if (!defined) fail("an undefined zero point");
  } else if (st.ins.size() != 2) {
    fail("a named op with the wrong number of inputs");
  }
  // Eight entries are enough because the widest rows have five dimensions and `learn` has matched
  // each operand's rank to its row. A row of more than eight letters would need larger arrays.
  int64_t inIndex[8], filterIndex[8], outIndex[8];
  // Maps a loop point to an operand index. With stride 2 and dilation 3, x = 2 and w = 1 give 2 *
  // 2 + 1 * 3 = 7.
  auto place = [](const std::vector<Term>& list, const int64_t* point, int64_t* index) {
    for (size_t d = 0; d < list.size(); ++d) {
      const Term& t = list[d];
      index[d] = point[t.loop] * t.scale + (t.window >= 0 ? point[t.window] * t.dilation : 0);
    }
  };
  forEachIndex(extents, [&](const int64_t* point, int64_t) {
    place(outTerms, point, outIndex);
    place(inTerms, point, inIndex);
    // One flag gathers the definedness of every element read for this point and goes with the
    // result into the output.
    bool defined = true;
    Bits acc = read(out, outIndex, defined);
    // Converted before the arithmetic, so products are formed in the init's type: two i8 values of
    // 100 give 10000 in an i32 init. The accumulator already has that type.
    Bits x = convert(read(input, inIndex, defined), st.inElems[0], e);
    Bits result;
    switch (pattern.combine) {
      case Combine::Sum:
        result = apply(Fn::Add, e, acc, x);
        break;
      case Combine::Max:
        result = apply(Fn::Max, e, acc, x);
        break;
      // Both multiply-add kinds land here, the only place where filter elements are read.
      default: {
        place(filterTerms, point, filterIndex);
        Bits y = convert(read(filter, filterIndex, defined), st.inElems[1], e);
        if (pattern.combine == Combine::QuantizedMulAdd) {
          // The zero points come off before the product: x = 5 and y = 4 with zero points 3 and 1
          // add 2 * 3 = 6.
          x = apply(Fn::Sub, e, x, zeroIn);
          y = apply(Fn::Sub, e, y, zeroFilter);
        }
        result = apply(Fn::Add, e, acc, apply(Fn::Mul, e, x, y));
      }
    }
    writeAt(out, outIndex, result, defined);
  });
  finish(frame, s, st);
}

}  // namespace

// Registers one compiler per row, all running `runPattern`. A new op of this family needs only a
// new row, provided its letters follow the rules of `Pattern`.
void addConvolutionOps(std::unordered_map<std::string, Compiler>& table) {
  for (const Pattern& pattern : kPatterns)
    table[pattern.name] = [](Machine&, Step& s) {
      // The lambda captures nothing, so it finds its row again by the op's name. The search has no
      // end test: it relies on being registered only under names taken from `kPatterns`.
      StringRef name = s.op->getName().getStringRef();
      size_t row = 0;
      while (name != kPatterns[row].name) ++row;
      compileStructured(s, runPattern);
      s.variant = static_cast<int64_t>(row);
    };
}

}  // namespace tesk::eval
