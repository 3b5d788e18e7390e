/*
 * Writes a random payload as module text. `makeRandomPayload` draws a kind of producer, which
 * writes its ops through a `FunctionWriter` and hands back a `Value`, the name and shape of its
 * result; up to two calls of `consume` then chain further ops onto that value. The writer keeps
 * arguments and body lines apart until `finish` joins them, so an op can ask for a new argument at
 * whatever point it is written. The choices come from the one generator the caller passes, so
 * adding, dropping or reordering draws changes the payload that a seed gives.
 */
#include "RandomPayload.h"

#include <sstream>
#include <vector>

namespace tesk::fuzz {
namespace {

/// An extent of a shape; -1 is dynamic, 13 when evaluated.
using Shape = std::vector<int>;
// Negative, because 0 is a real extent here, the empty one. Arithmetic on extents has to set this
// value apart first, as `padOrPack` does before it rounds up or adds padding.
constexpr int kDynamic = -1;

// Collects the pieces of one function. Names in the function body come from `argument` (`%arg`),
// `dynamicSize` (`%n`) and `fresh` (`%v`); the regions written as text further down use fixed
// names of their own, such as `%x` and `%acc`, and must keep clear of these three.
class FunctionWriter {
 public:
  // Holds the caller's generator by reference, so it must outlive the writer and moves on with
  // each draw. Buffers or tensors, and the element type, are settled here once for the whole
  // function.
  FunctionWriter(std::mt19937_64& rng, bool onBuffers, bool isInteger)
      : rng_(rng), onBuffers_(onBuffers), element_(isInteger ? "i32" : "f32") {}

  // The remainder runs from 0 to 99, so 0 is never true and 100 is always true; a draw is spent in
  // both cases.
  bool chance(unsigned percent) { return rng_() % 100 < percent; }
  // A value listed twice is twice as likely: {1, 1, 2} gives 1 two times in three. The list must
  // not be empty, since its size is the divisor.
  int pick(std::initializer_list<int> values) { return values.begin()[rng_() % values.size()]; }

  /// An extent drawn with a bias towards the ones that break tiling: empty, unit, dynamic, odd.
  int extent() {
    // One roll is held against rising bounds: 0 to 3 gives an empty extent (4 in 100), 4 to 13 a
    // unit one (10), 14 to 27 a dynamic one (14), and the other 72 take a second draw from the
    // list.
    unsigned roll = rng_() % 100;
    if (roll < 4) return 0;
    if (roll < 14) return 1;
    if (roll < 28) return kDynamic;
    return pick({2, 3, 4, 5, 6, 7, 8, 9, 12, 16});
  }

  bool buffers() const { return onBuffers_; }
  bool integer() const { return element_ == "i32"; }
  const std::string& element() const { return element_; }

  // {2, kDynamic} over f32 becomes `tensor<2x?xf32>`, or `memref<2x?xf32>` on buffers. An empty
  // shape leaves no extents and gives `tensor<f32>`.
  std::string type(const Shape& shape) const {
    std::string text = onBuffers_ ? "memref<" : "tensor<";
    for (int e : shape) text += (e == kDynamic ? std::string("?") : std::to_string(e)) + "x";
    return text + element_ + ">";
  }

  // The number is the position in `arguments_`, which counts `%n` too. If `%n` came second, the
  // next name is `%arg2` and `%arg1` is never used; the names stay distinct all the same.
  std::string argument(const Shape& shape) {
    std::string name = "%arg" + std::to_string(arguments_.size());
    arguments_.push_back(name + ": " + type(shape));
    return name;
  }

  /// 13, the evaluator's value of every index argument, for tensor.empty of dynamic extents.
  std::string dynamicSize() {
    // The first call adds the argument and later ones reuse it, so new tensors with dynamic
    // extents share a single `%n`.
    if (size_.empty()) {
      size_ = "%n";
      arguments_.push_back("%n: index");
    }
    return size_;
  }

  // Only reserves a name. The caller must write the line that defines it, and may reserve several
  // before writing the first.
  std::string fresh() { return "%v" + std::to_string(counter_++); }
  void line(const std::string& text) { body_ << "    " << text << "\n"; }

  // Takes both spellings because the element type is known only to the writer: an f32 constant
  // needs a literal like 0.0, an i32 one a plain integer.
  std::string constant(const char* floatValue, const char* intValue) {
    std::string name = fresh();
    line(name + " = arith.constant " + (integer() ? intValue : floatValue) + " : " + element_);
    return name;
  }

  /// A destination of `shape`: an argument, or on tensors sometimes a new tensor, filled when the
  /// op accumulates into it.
  std::string destination(const Shape& shape, bool accumulates) {
    // On buffers the destination has to be an argument, and the test stops before `chance`, so no
    // draw is spent. An op that accumulates into an argument adds to whatever the argument holds.
    if (onBuffers_ || chance(50)) return argument(shape);
    std::string sizes;
    // `tensor.empty` takes one operand for each dynamic extent, in order: {kDynamic, 4, kDynamic}
    // gives `tensor.empty(%n, %n)`, and a static shape gives empty brackets.
    for (int e : shape)
      if (e == kDynamic) sizes += (sizes.empty() ? "" : ", ") + dynamicSize();
    std::string empty = fresh();
    line(empty + " = tensor.empty(" + sizes + ") : " + type(shape));
    // The contents of a `tensor.empty` are unspecified, so only an op that does not read its
    // destination may get it unfilled. An accumulating one goes on to the fill; the others do so
    // in 30 of 100 cases.
    if (!accumulates && chance(70)) return empty;
    std::string zero = constant("0.0", "0"), filled = fresh();
    line(filled + " = linalg.fill ins(" + zero + " : " + element_ + ") outs(" + empty + " : " +
         type(shape) + ") -> " + type(shape));
    return filled;
  }

  /// `ins(...) outs(...)` and the result, for a structured op.
  std::string structured(const std::string& head, const std::vector<std::string>& ins,
                         const std::vector<Shape>& inShapes, const std::string& out,
                         const Shape& outShape, const std::string& body = "") {
    // `ins` and `inShapes` run in parallel and must be equally long: the names are printed first,
    // then the types in the same order.
    std::string text = head + " ins(";
    for (size_t i = 0; i < ins.size(); ++i) text += (i ? ", " : "") + ins[i];
    text += " : ";
    for (size_t i = 0; i < ins.size(); ++i) text += (i ? ", " : "") + type(inShapes[i]);
    text += ") outs(" + out + " : " + type(outShape) + ")";
    // On buffers the op has no result and writes into `out`, so the name of the destination stands
    // for the value and the next op reads that buffer. On tensors the op defines a new value,
    // whose type follows the region.
    if (onBuffers_) {
      line(text + body);
      return out;
    }
    std::string result = fresh();
    line(result + " = " + text + body + " -> " + type(outShape));
    return result;
  }

  // Call it last, after `setReturned`: it prints what has been gathered so far, with the arguments
  // in the order they were asked for.
  std::string finish() {
    std::ostringstream text;
    text << "builtin.module {\n  func.func @payload(";
    for (size_t i = 0; i < arguments_.size(); ++i) text << (i ? ", " : "") << arguments_[i];
    text << ")";
    // A function on buffers returns nothing, as its effect is what it leaves in its argument
    // buffers; a returned value set there is ignored. The signature and the return below must
    // apply the same test, or the types disagree.
    if (!onBuffers_ && !returned_.empty()) text << " -> " << returnedType_;
    text << " {\n" << body_.str();
    if (!onBuffers_ && !returned_.empty())
      text << "    func.return " << returned_ << " : " << returnedType_ << "\n";
    else
      text << "    func.return\n";
    text << "  }\n}\n";
    return text.str();
  }

  void setReturned(const std::string& value, const std::string& type) {
    returned_ = value;
    returnedType_ = type;
  }

 private:
  std::mt19937_64& rng_;
  bool onBuffers_;
  std::string element_;
  // Whole entries of the signature, such as `%arg0: tensor<4xf32>`, not bare names.
  std::vector<std::string> arguments_;
  std::ostringstream body_;
  std::string size_;
  std::string returned_, returnedType_;
  unsigned counter_ = 0;
};

// The shape must be the one the name was defined with, since the type is printed afresh from it
// wherever the value is used.
struct Value {
  std::string name;
  Shape shape;
};

// The region of a contraction: `%x` and `%y` are joined by the op given, and the product is added
// to `%acc`, which is the destination's element. The block arguments follow the operand order,
// inputs first and output last.
std::string binaryBody(FunctionWriter& w, const char* floatOp, const char* intOp) {
  const std::string& t = w.element();
  return " {\n      ^bb0(%x: " + t + ", %y: " + t + ", %acc: " + t +
         "):\n        %m = " + (w.integer() ? intOp : floatOp) + " %x, %y : " + t +
         "\n        %s = " + (w.integer() ? "arith.addi" : "arith.addf") + " %m, %acc : " + t +
         "\n        linalg.yield %s : " + t + "\n    }";
}

Value contraction(FunctionWriter& w) {
  // Each extent is drawn once and used in both operands that share it, so they agree. With k at 0
  // the reduction runs no steps and the destination keeps its values.
  int m = w.extent(), n = w.extent(), k = w.extent();
  // The 0 listed twice makes a plain matmul half of the draws, and leaves a quarter each for the
  // batched and the generic form.
  switch (w.pick({0, 0, 1, 2})) {
    case 0: {
      std::string a = w.argument({m, k}), b = w.argument({k, n});
      std::string c = w.destination({m, n}, true);
      return {w.structured("linalg.matmul", {a, b}, {{m, k}, {k, n}}, c, {m, n}), {m, n}};
    }
    case 1: {
      int batch = w.pick({1, 2, 3});
      std::string a = w.argument({batch, m, k}), b = w.argument({batch, k, n});
      std::string c = w.destination({batch, m, n}, true);
      return {w.structured("linalg.batch_matmul", {a, b}, {{batch, m, k}, {batch, k, n}}, c,
                           {batch, m, n}),
              {batch, m, n}};
    }
    default: {
      // The left operand stored transposed, as a generic op.
      std::string a = w.argument({k, m}), b = w.argument({k, n});
      std::string c = w.destination({m, n}, true);
      // The maps share the loop order m, n, k, and their results must follow the operand shapes:
      // (k, m) for `a` of {k, m}. Loop k is missing from the output map, which is why it is the
      // reduction.
      std::string head =
          "linalg.generic {indexing_maps = [affine_map<(m, n, k) -> (k, m)>, affine_map<(m, n, k) "
          "-> (k, n)>, affine_map<(m, n, k) -> (m, n)>], iterator_types = [\"parallel\", "
          "\"parallel\", \"reduction\"]}";
      return {w.structured(head, {a, b}, {{k, m}, {k, n}}, c, {m, n},
                           binaryBody(w, "arith.mulf", "arith.muli")),
              {m, n}};
    }
  }
}

/// A static extent for convolutions, whose input extents follow from the output's.
int small(FunctionWriter& w) { return w.pick({1, 1, 2, 3, 4, 5}); }

/// A batch, channel or filter extent of a convolution, now and then dynamic: unlike the image
/// extents, none of the input's follows from it.
int outer(FunctionWriter& w, std::initializer_list<int> values) {
  // An extent drawn here goes into each operand that shares it, such as the channels of image and
  // filter, so a dynamic one is meant to be 13 in both.
  return w.chance(12) ? kDynamic : w.pick(values);
}

Value convolution(FunctionWriter& w) {
  int batch = outer(w, {1, 1, 2}), channels = outer(w, {1, 1, 2, 3, 4, 5}),
      filters = outer(w, {1, 1, 2, 3, 4, 5});
  if (w.chance(50)) {
    int ow = small(w), kw = w.pick({1, 2, 3}), stride = w.pick({1, 2, 3}), dil = w.pick({1, 2});
    // The least input that the last window fits in: with ow = 3, kw = 3, stride 2 and dilation 2,
    // that window starts at 4 and reaches 4 further, so iw = 4 + 4 + 1 = 9. Deriving the input
    // from the output keeps the operands consistent for all draws.
    int iw = (ow - 1) * stride + (kw - 1) * dil + 1;
    std::string in = w.argument({batch, iw, channels}), k = w.argument({kw, channels, filters});
    std::string out = w.destination({batch, ow, filters}, true);
    std::string head = "linalg.conv_1d_nwc_wcf {dilations = array<i64: " + std::to_string(dil) +
                       ">, strides = array<i64: " + std::to_string(stride) + ">}";
    return {w.structured(head, {in, k}, {{batch, iw, channels}, {kw, channels, filters}}, out,
                         {batch, ow, filters}),
            {batch, ow, filters}};
  }
  // Unit windows and outputs now and then, and 3x3 windows of stride 1 for Winograd.
  bool winograd = w.chance(50);
  // With stride and dilation 1, as set below, a window of 3 adds 2 to the output, so outputs of 4
  // and 6 take inputs of 6 and 8.
  int oh = winograd ? w.pick({4, 6}) : small(w), ow = winograd ? w.pick({4, 6}) : small(w);
  int kh = winograd ? 3 : w.pick({1, 2, 3}), kw = winograd ? 3 : w.pick({1, 2, 3});
  if (!winograd && w.chance(50)) {
    // A window and output of 1 along one image dimension, which decomposing takes.
    if (w.chance(50))
      kh = oh = 1;
    else
      kw = ow = 1;
  }
  int sh = winograd ? 1 : w.pick({1, 2}), sw = winograd ? 1 : w.pick({1, 2});
  int dh = winograd ? 1 : w.pick({1, 2}), dw = winograd ? 1 : w.pick({1, 2});
  // Comes after the window and output may have been cut to 1, because it needs their final values.
  // Where both are 1 the input extent is 1, whatever the stride and dilation.
  int ih = (oh - 1) * sh + (kh - 1) * dh + 1, iw = (ow - 1) * sw + (kw - 1) * dw + 1;
  // Filters first, or channels last.
  bool filtersFirst = w.chance(winograd ? 80 : 40);
  Shape inShape = {batch, ih, iw, channels};
  // The same flag picks the op name below, and the two must agree: `fhwc` reads the filters from
  // the first dimension, `hwcf` from the last.
  Shape kShape = filtersFirst ? Shape{filters, kh, kw, channels} : Shape{kh, kw, channels, filters};
  Shape outShape = {batch, oh, ow, filters};
  std::string in = w.argument(inShape), k = w.argument(kShape);
  std::string out = w.destination(outShape, true);
  std::string head =
      std::string(filtersFirst ? "linalg.conv_2d_nhwc_fhwc" : "linalg.conv_2d_nhwc_hwcf") +
      " {dilations = array<i64: " + std::to_string(dh) + ", " + std::to_string(dw) +
      ">, strides = array<i64: " + std::to_string(sh) + ", " + std::to_string(sw) + ">}";
  return {w.structured(head, {in, k}, {inShape, kShape}, out, outShape), outShape};
}

/// A windowed op on images other than a convolution over channels last: depthwise, pooling, or
/// channels first; mostly with a window and output of 1 along one image dimension, which
/// decomposing takes.
Value windowed(FunctionWriter& w) {
  int batch = outer(w, {1, 1, 2}), channels = outer(w, {1, 1, 2, 3, 4, 5}),
      filters = outer(w, {1, 1, 2, 3, 4, 5});
  int oh = small(w), ow = small(w), kh = w.pick({1, 2, 3}), kw = w.pick({1, 2, 3});
  if (w.chance(60)) {
    if (w.chance(50))
      kh = oh = 1;
    else
      kw = ow = 1;
  }
  int sh = w.pick({1, 2}), sw = w.pick({1, 2}), dh = w.pick({1, 2}), dw = w.pick({1, 2});
  int ih = (oh - 1) * sh + (kh - 1) * dh + 1, iw = (ow - 1) * sw + (kw - 1) * dw + 1;
  const char* name;
  // Starts as channels last; the two `nchw` cases replace the input and output shapes. `kShape`
  // has no default, so a new case has to set it.
  Shape inShape = {batch, ih, iw, channels}, kShape, outShape = {batch, oh, ow, channels};
  switch (w.pick({0, 1, 2, 3})) {
    case 0:
      name = "linalg.depthwise_conv_2d_nhwc_hwc";
      kShape = {kh, kw, channels};
      break;
    case 1:
      name = "linalg.pooling_nhwc_sum";
      // The window operand of a pooling gives only its shape, so it has no channel or filter
      // extent.
      kShape = {kh, kw};
      break;
    case 2:
      name = w.integer() ? "linalg.pooling_nchw_sum" : "linalg.pooling_nchw_max";
      inShape = {batch, channels, ih, iw};
      kShape = {kh, kw};
      outShape = {batch, channels, oh, ow};
      break;
    default:
      name = "linalg.conv_2d_nchw_fchw";
      inShape = {batch, channels, ih, iw};
      kShape = {filters, channels, kh, kw};
      outShape = {batch, filters, oh, ow};
      break;
  }
  std::string in = w.argument(inShape), k = w.argument(kShape);
  std::string out = w.destination(outShape, true);
  std::string head = std::string(name) + " {dilations = array<i64: " + std::to_string(dh) + ", " +
                     std::to_string(dw) + ">, strides = array<i64: " + std::to_string(sh) + ", " +
                     std::to_string(sw) + ">}";
  return {w.structured(head, {in, k}, {inShape, kShape}, out, outShape), outShape};
}

Value reduction(FunctionWriter& w) {
  int m = w.extent(), n = w.extent();
  std::string x = w.argument({m, n});
  const std::string& t = w.element();
  // Integers skip the draw and always add. The maximum also folds into its destination, so after a
  // zero fill the result is not below 0.
  bool maximum = !w.integer() && w.chance(30);
  std::string combine = w.integer() ? "arith.addi" : maximum ? "arith.maximumf" : "arith.addf";
  std::string out = w.destination({m}, true);
  std::string body = " {\n      ^bb0(%in: " + t + ", %acc: " + t + "):\n        %r = " + combine +
                     " %in, %acc : " + t + "\n        linalg.yield %r : " + t + "\n    }";
  // Half of the time the named `linalg.reduce`, otherwise the same reduction over j as a generic
  // op, with the same body.
  if (w.chance(50))
    return {
        w.structured("linalg.reduce {dimensions = array<i64: 1>}", {x}, {{m, n}}, out, {m}, body),
        {m}};
  std::string head =
      "linalg.generic {indexing_maps = [affine_map<(i, j) -> (i, j)>, affine_map<(i, j) -> (i)>], "
      "iterator_types = [\"parallel\", \"reduction\"]}";
  return {w.structured(head, {x}, {{m, n}}, out, {m}, body), {m}};
}

Value elementwise(FunctionWriter& w) {
  Shape shape;
  // Rank 2 is drawn half of the time, ranks 1 and 3 a quarter each.
  for (unsigned i = 0, rank = w.pick({1, 2, 2, 3}); i < rank; ++i) shape.push_back(w.extent());
  std::string a = w.argument(shape), b = w.argument(shape);
  std::string out = w.destination(shape, false);
  return {
      w.structured(w.integer() ? "linalg.mul" : "linalg.add", {a, b}, {shape, shape}, out, shape),
      shape};
}

/// On tensors only: a pad of constant value, or a pack with padding and sometimes its unpack.
Value padOrPack(FunctionWriter& w) {
  int m = w.extent(), n = w.extent();
  if (w.chance(50)) {
    // The packed shape is worked out in numbers, which a dynamic extent does not have, so a static
    // one takes its place.
    if (m == kDynamic) m = 5;
    if (n == kDynamic) n = 7;
    int tm = w.pick({1, 2, 3, 4}), tn = w.pick({1, 2, 4, 8});
    // Tile counts rounded up, then the tile sizes: m = 5, n = 7 with tiles of 2 and 4 gives {3, 2,
    // 2, 4}, where the padding value fills the rest of the last tiles. An empty extent gives 0
    // tiles.
    Shape packed = {(m + tm - 1) / tm, (n + tn - 1) / tn, tm, tn};
    std::string x = w.argument({m, n}), pad = w.constant("0.5", "3");
    std::string dest = w.fresh(), result = w.fresh();
    w.line(dest + " = tensor.empty() : " + w.type(packed));
    std::string tiles = "inner_dims_pos = [0, 1] inner_tiles = [" + std::to_string(tm) + ", " +
                        std::to_string(tn) + "]";
    w.line(result + " = linalg.pack " + x + " padding_value(" + pad + " : " + w.element() + ") " +
           tiles + " into " + dest + " : " + w.type({m, n}) + " -> " + w.type(packed));
    // The packed value has rank 4, so consumers must cope with more dimensions than the other
    // producers mostly give.
    if (w.chance(50)) return {result, packed};
    std::string back = w.fresh(), unpacked = w.fresh();
    w.line(back + " = tensor.empty() : " + w.type({m, n}));
    w.line(unpacked + " = linalg.unpack " + result + " " + tiles + " into " + back + " : " +
           w.type(packed) + " -> " + w.type({m, n}));
    return {unpacked, {m, n}};
  }
  int l0 = w.pick({0, 1, 2}), h0 = w.pick({0, 1, 3}), l1 = w.pick({0, 1}), h1 = w.pick({0, 2});
  // A dynamic extent stays unpadded: its consumers take it to be 13, as every dynamic extent.
  if (m == kDynamic) l0 = h0 = 0;
  if (n == kDynamic) l1 = h1 = 0;
  std::string x = w.argument({m, n}), value = w.constant("1.5", "7"), result = w.fresh();
  // Only static extents grow: 5 with 1 below and 3 above becomes 9, while kDynamic passes through
  // unchanged.
  auto grown = [](int e, int low, int high) { return e == kDynamic ? e : e + low + high; };
  Shape padded = {grown(m, l0, h0), grown(n, l1, h1)};
  w.line(result + " = tensor.pad " + x + " low[" + std::to_string(l0) + ", " + std::to_string(l1) +
         "] high[" + std::to_string(h0) + ", " + std::to_string(h1) +
         "] {\n      ^bb0(%i: index, %j: index):\n        tensor.yield " + value + " : " +
         w.element() + "\n    } : " + w.type({m, n}) + " to " + w.type(padded));
  return {result, padded};
}

/// On tensors only: a contraction as tiling its reduction and padding its operands leave it, a
/// loop over tiles of the reduction whose operand slices are padded to the tile, which the
/// hoisting of pads aims at.
Value paddedTiles(FunctionWriter& w) {
  // n and k are drawn static and never empty, as the loop bounds and the padded types are written
  // as numbers; m alone may be dynamic or empty.
  int m = w.extent(), n = w.pick({1, 2, 3, 4, 5}), k = w.pick({3, 5, 6, 7, 8}),
      t = w.pick({2, 3, 4});
  std::string a = w.argument({m, k}), b = w.argument({k, n});
  std::string c = w.destination({m, n}, true), zero = w.constant("0.0", "0");
  std::string rows = std::to_string(m), sliceRows = rows;
  std::string c0 = w.fresh(), ck = w.fresh(), ct = w.fresh();
  w.line(c0 + " = arith.constant 0 : index");
  w.line(ck + " = arith.constant " + std::to_string(k) + " : index");
  w.line(ct + " = arith.constant " + std::to_string(t) + " : index");
  // A dynamic row count has no number to print in the slice, so its size is read from `a` before
  // the loop.
  if (m == kDynamic) {
    sliceRows = w.fresh();
    w.line(sliceRows + " = tensor.dim " + a + ", " + c0 + " : " + w.type({m, k}));
  }
  std::string ts = std::to_string(t), ks = std::to_string(k);
  std::string result = w.fresh(), iv = w.fresh(), acc = w.fresh();
  w.line(result + " = scf.for " + iv + " = " + c0 + " to " + ck + " step " + ct + " iter_args(" +
         acc + " = " + c + ") -> (" + w.type({m, n}) + ") {");
  std::string size = w.fresh(), high = w.fresh();
  // The last tile may be short: k = 7 and t = 3 give steps at 0, 3 and 6 with sizes 3, 3 and 1, so
  // the padding above is 0, 0 and 2. Size and padding add up to t, which lets the padded type
  // state t as a static extent.
  w.line("  " + size + " = affine.min affine_map<(d0) -> (" + ts + ", " + ks + " - d0)>(" + iv +
         ")");
  w.line("  " + high + " = affine.apply affine_map<(d0) -> (" + ts + " - d0)>(" + size + ")");
  auto pad = [&](const std::string& slice, const Shape& from, const Shape& to,
                 const std::string& highs) {
    std::string padded = w.fresh();
    // The padding is zero, so the added rows and columns add nothing to the product. `nofold`
    // keeps the pad even where its amounts are zero.
    w.line("  " + padded + " = tensor.pad " + slice + (w.chance(30) ? " nofold" : "") +
           " low [0, 0] high [" + highs + "] {\n      ^bb0(%i: index, %j: index):\n        " +
           "tensor.yield " + zero + " : " + w.element() + "\n      } : " + w.type(from) + " to " +
           w.type(to));
    return padded;
  };
  std::string sa = w.fresh(), sb = w.fresh();
  w.line("  " + sa + " = tensor.extract_slice " + a + "[0, " + iv + "] [" + sliceRows + ", " +
         size + "] [1, 1] : " + w.type({m, k}) + " to " + w.type({m, kDynamic}));
  std::string pa = pad(sa, {m, kDynamic}, {m, t}, "0, " + high);
  w.line("  " + sb + " = tensor.extract_slice " + b + "[" + iv + ", 0] [" + size + ", " +
         std::to_string(n) + "] [1, 1] : " + w.type({k, n}) + " to " + w.type({kDynamic, n}));
  std::string pb = pad(sb, {kDynamic, n}, {t, n}, high + ", 0");
  std::string product = w.fresh();
  // Accumulates into the loop-carried `acc`, so each step adds the share of its tile of k to the
  // result.
  w.line("  " + product + " = linalg.matmul ins(" + pa + ", " + pb + " : " + w.type({m, t}) + ", " +
         w.type({t, n}) + ") outs(" + acc + " : " + w.type({m, n}) + ") -> " + w.type({m, n}));
  w.line("  scf.yield " + product + " : " + w.type({m, n}));
  w.line("}");
  return {result, {m, n}};
}

/// A consumer of `value`: an add of a new operand, an exponential, a clamp at zero, a copy, a
/// transpose of its last two dimensions, or on float tensors a softmax. A chain takes at most
/// one exponential or softmax, as `exponentiated` tells: an exponential of an exponential
/// enlarges the rounding of a reordered sum by the size of its result, past what even double
/// precision can tell from a change of values (a softmax of two near ties of e^30 swings from
/// 0.5 to 0.64 on the last bit).
Value consume(FunctionWriter& w, const Value& value, bool& exponentiated) {
  // A kind that does not apply falls through: a transpose of a rank 1 value becomes a copy, and a
  // softmax or exponential that is ruled out becomes the clamp at the end, which is also kind 2.
  unsigned kind = w.pick({0, 1, 2, 3, 4, 5});
  if (kind == 5 && value.shape.size() >= 2) {
    // The last two dimensions swapped.
    size_t rank = value.shape.size();
    Shape shape = value.shape;
    std::swap(shape[rank - 2], shape[rank - 1]);
    std::string perm;
    // Keeps the leading dimensions and swaps the last two: for rank 3, index 1 gives 6 - 3 - 1 = 2
    // and index 2 gives 1, so the text is "0, 2, 1".
    for (size_t i = 0; i < rank; ++i)
      perm += (i ? ", " : "") + std::to_string(i + 2 < rank ? i : 2 * rank - 3 - i);
    std::string out = w.destination(shape, false);
    return {w.structured("linalg.transpose {permutation = array<i64: " + perm + ">}", {value.name},
                         {value.shape}, out, shape),
            shape};
  }
  std::string out = w.destination(value.shape, false);
  if (kind == 4 || kind == 5)
    return {w.structured("linalg.copy", {value.name}, {value.shape}, out, value.shape),
            value.shape};
  if (kind == 3 && !w.integer() && !w.buffers() && !value.shape.empty() && !exponentiated) {
    exponentiated = true;
    std::string result = w.fresh(), type = w.type(value.shape);
    // The remainder keeps the dimension within the rank: rank 1 gives 0 for each draw, and in rank
    // 2 the draws 0 and 2 both give 0.
    w.line(result + " = linalg.softmax dimension(" +
           std::to_string(w.pick({0, 1, 2}) % value.shape.size()) + ") ins(" + value.name + " : " +
           type + ") outs(" + out + " : " + type + ") -> " + type);
    return {result, value.shape};
  }
  if (kind == 0) {
    std::string other = w.argument(value.shape);
    return {w.structured(w.integer() ? "linalg.add" : "linalg.sub", {value.name, other},
                         {value.shape, value.shape}, out, value.shape),
            value.shape};
  }
  if (kind == 1 && !w.integer() && !exponentiated) {
    exponentiated = true;
    return {w.structured("linalg.exp", {value.name}, {value.shape}, out, value.shape), value.shape};
  }
  std::string maps, iterators;
  // Spells an identity map over the rank, "d0, d1" for rank 2, with one parallel iterator for each
  // dimension. The clamp reads `%in` and not `%o`, so an unfilled destination does no harm.
  for (size_t i = 0; i < value.shape.size(); ++i) {
    maps += (i ? ", d" : "d") + std::to_string(i);
    iterators += std::string(i ? ", " : "") + "\"parallel\"";
  }
  std::string map = "affine_map<(" + maps + ") -> (" + maps + ")>";
  const std::string& t = w.element();
  std::string zero = w.integer() ? "arith.constant 0 : i32" : "arith.constant 0.0 : f32";
  std::string body = " {\n      ^bb0(%in: " + t + ", %o: " + t + "):\n        %z = " + zero +
                     "\n        %r = " + (w.integer() ? "arith.maxsi" : "arith.maximumf") +
                     " %in, %z : " + t + "\n        linalg.yield %r : " + t + "\n    }";
  std::string head = "linalg.generic {indexing_maps = [" + map + ", " + map +
                     "], iterator_types = [" + iterators + "]}";
  return {w.structured(head, {value.name}, {value.shape}, out, value.shape, body), value.shape};
}

}  // namespace

std::string makeRandomPayload(std::mt19937_64& rng) {
  // Kinds 0 and 1 are both contractions, which doubles their share; kind 5 has no case and takes
  // the default, an elementwise op.
  unsigned kind = rng() % 8;
  // Convolutions mostly on float tensors, which Winograd asks for.
  unsigned odds = kind == 2 ? 15 : 30;
  // A pad, a pack and the padded tiles are written in tensor ops, so they are kept off buffers.
  // For convolutions the lower odds, used for buffers and for integers, leave 0.85 * 0.85, about
  // 72 in 100, on float tensors, against 49 for the contractions.
  bool onBuffers = kind != 4 && kind != 6 && rng() % 100 < odds;
  bool isInteger = rng() % 100 < odds;
  FunctionWriter w(rng, onBuffers, isInteger);
  Value value;
  switch (kind) {
    case 0:
    case 1:
      value = contraction(w);
      break;
    case 2:
      value = convolution(w);
      break;
    case 3:
      value = reduction(w);
      break;
    case 4:
      value = padOrPack(w);
      break;
    case 6:
      value = paddedTiles(w);
      break;
    case 7:
      value = windowed(w);
      break;
    default:
      value = elementwise(w);
      break;
  }
  bool exponentiated = false;
  for (unsigned i = 0, count = w.pick({0, 1, 1, 2}); i < count; ++i)
    value = consume(w, value, exponentiated);
  // Must follow the consumers, since it names the end of the chain; what comes before it is then
  // used by the returned value.
  w.setReturned(value.name, w.type(value.shape));
  return w.finish();
}

}  // namespace tesk::fuzz
