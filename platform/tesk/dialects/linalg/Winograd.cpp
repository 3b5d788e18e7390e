// Winograd matrices from interpolation points, and the verifiers of the three transform ops.
#include "tesk/dialects/linalg/Winograd.h"

#include "quab/CheckedMath.h"
#include "tesk/dialects/linalg/LinalgOps.h"

namespace tesk::linalg {
namespace {

// Coefficients are stored lowest power first, so the product of terms i and j lands at i + j. Both
// inputs must be non-empty, or the size computed for the result is wrong. For example {0, 1} times
// {-1, 1}, that is x(x - 1), gives {0, -1, 1}.
std::vector<double> multiplyPolynomials(const std::vector<double>& p,
                                        const std::vector<double>& q) {
  std::vector<double> out(p.size() + q.size() - 1, 0.0);
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = 0; j < q.size(); ++j) out[i + j] += p[i] * q[j];
  return out;
}

// Expects exactly m + r - 2 finite points, all different: a repeated point makes norm zero, and an
// extra one makes the product of all factors too long for its row of bt. Index a - 1 stands for
// the point at infinity in all three matrices.
WinogradMatrices derive(int64_t m, int64_t r, const std::vector<double>& points) {
  WinogradMatrices w{m, r, m + r - 1, {}, {}, {}};
  int64_t a = w.alpha;
  w.at.assign(m * a, 0.0);
  w.g.assign(a * r, 0.0);
  w.bt.assign(a * a, 0.0);
  std::vector<double> all{1.0};
  // For the points 0, 1, -1 this ends as x^3 - x, stored as {0, -1, 0, 1}.
  for (double p : points) all = multiplyPolynomials(all, {-p, 1.0});
  for (int64_t j = 0; j + 1 < a; ++j) {
    double p = points[j], norm = 1.0;
    std::vector<double> partial{1.0};
    for (int64_t l = 0; l + 1 < a; ++l) {
      // Leaving out the point's own factor keeps norm from being zero. For point 1 among 0, 1, -1,
      // norm is 1 * 2 = 2 and partial is x(x + 1), stored as {0, 1, 1}.
      if (l == j) continue;
      norm *= p - points[l];
      partial = multiplyPolynomials(partial, {-points[l], 1.0});
    }
    // Starting at 1 gives exponent zero the value 1 even for the point 0, whose later powers are
    // all 0.
    double power = 1.0;
    // One run of powers fills a column of at and a row of g; the two guards stop the shorter of
    // them at its own bound. With r = 3, point 1 and norm 2, the row of g is 0.5, 0.5, 0.5.
    for (int64_t i = 0; i < std::max(m, r); ++i, power *= p) {
      if (i < m) w.at[i * a + j] = power;
      if (i < r) w.g[j * r + i] = power / norm;
    }
    // partial has a - 1 coefficients, one fewer than the row, so the last entry keeps the zero it
    // was assigned above.
    for (size_t i = 0; i < partial.size(); ++i) w.bt[j * a + i] = partial[i];
  }
  // Infinity picks out the highest power alone, hence a single 1 in the last column of at and in
  // the last row of g.
  w.at[(m - 1) * a + a - 1] = 1.0;
  w.g[(a - 1) * r + r - 1] = 1.0;
  for (int64_t i = 0; i < a; ++i) w.bt[(a - 1) * a + i] = all[i];
  return w;
}

/// m and r of each configuration.
struct FmrRow {
  int64_t m, r;
};
// Indexed by the numeric value of WinogradConv2DFmr, so the rows must stay in the order of its
// enumerators.
constexpr FmrRow kFmrRows[] = {{2, 3}, {4, 3}, {2, 5}};

}  // namespace

WinogradMatrices getWinogradMatrices(WinogradConv2DFmr fmr) {
  FmrRow row = kFmrRows[static_cast<uint32_t>(fmr)];
  // A configuration takes a prefix of this list: 3 points for (2, 3), all 5 for (4, 3) and (2, 5).
  // A larger configuration needs more points here, because resize would pad with 0.0 and repeat
  // the first one.
  std::vector<double> points{0.0, 1.0, -1.0, 2.0, -2.0};
  points.resize(row.m + row.r - 2);
  return derive(row.m, row.r, points);
}

// Any extent other than 1 gets the full matrices without being compared with r; the filter
// verifier does that comparison itself.
WinogradMatrices getWinogradMatricesAlong(WinogradConv2DFmr fmr, int64_t filterExtent) {
  if (filterExtent == 1) return WinogradMatrices{1, 1, 1, {1.0}, {1.0}, {1.0}};
  return getWinogradMatrices(fmr);
}

namespace {

/// The checks the three ops share: ranked tensors of one float element type, a result of the
/// init's type, and static extents in the dimensions `inputStatic` of the input and
/// `outputStatic` of the init (filter windows and tiles; the other extents may be dynamic).
LogicalResult verifyOperands(Operation* op, unsigned inputRank, unsigned outputRank,
                             ArrayRef<unsigned> inputStatic, ArrayRef<unsigned> outputStatic) {
  // Operand 0 is the input and operand 1 the init. The ranks are settled first because the later
  // checks, here and in the callers, index dimensions by fixed numbers.
  auto input = dyn_cast<RankedTensorType>(op->getOperand(0).getType());
  auto output = dyn_cast<RankedTensorType>(op->getOperand(1).getType());
  if (!input || !output || input.getRank() != inputRank || output.getRank() != outputRank)
    return op->emitOpError("expected tensors of rank ")
           << inputRank << " and " << outputRank << " as input and init";
  if (!isa<FloatType>(input.getElementType()) || input.getElementType() != output.getElementType())
    return op->emitOpError("expected float elements of one type");
  if (op->getResult(0).getType() != output)
    return op->emitOpError("expected a result of the init's type");
  for (unsigned dim : inputStatic)
    if (input.isDynamicDim(dim)) return op->emitOpError("expected static window and tile extents");
  for (unsigned dim : outputStatic)
    if (output.isDynamicDim(dim)) return op->emitOpError("expected static window and tile extents");
  return success();
}

/// Whether two extents may be the same: equal, or one of them known only at run time.
bool compatible(int64_t a, int64_t b) {
  return a == b || ShapedType::isDynamic(a) || ShapedType::isDynamic(b);
}

}  // namespace

// The filter's window is in dimensions 1 and 2; the init puts the transformed window first, then
// filter dimension 3, then dimension 0. For F(2, 3) a 16x3x3x8 filter needs a 4x4x8x16 init.
LogicalResult WinogradFilterTransformOp::verify() {
  if (failed(verifyOperands(getOperation(), 4, 4, {1, 2}, {0, 1}))) return failure();
  auto filter = cast<RankedTensorType>(getFilter().getType());
  auto output = cast<RankedTensorType>(getOutput().getType());
  WinogradMatrices full = getWinogradMatrices(getFmr());
  int64_t kh = filter.getDimSize(1), kw = filter.getDimSize(2);
  // One window extent may be 1, which leaves that direction untransformed: with F(2, 3), 16x1x3x8
  // gives 1x4x8x16.
  if ((kh != full.r && kh != 1) || (kw != full.r && kw != 1) || (kh == 1 && kw == 1))
    return emitOpError("expected filter dimensions of ") << full.r << " or 1, not both 1";
  SmallVector<int64_t> expected{getWinogradMatricesAlong(getFmr(), kh).alpha,
                                getWinogradMatricesAlong(getFmr(), kw).alpha, filter.getDimSize(3),
                                filter.getDimSize(0)};
  bool fits = true;
  for (unsigned dim = 0; dim < 4; ++dim)
    fits = fits && compatible(output.getDimSize(dim), expected[dim]);
  if (!fits) {
    InFlightDiagnostic error = emitOpError("expected an init of shape ");
    for (unsigned dim = 0; dim < 4; ++dim) {
      if (dim) error << "x";
      if (ShapedType::isDynamic(expected[dim]))
        error << "?";
      else
        error << expected[dim];
    }
    return error;
  }
  return success();
}

// The init is laid out as two tile extents, two tile counts, then the image's dimensions 0 and 3.
// A tile extent of 1 marks a direction that is not transformed.
LogicalResult WinogradInputTransformOp::verify() {
  if (failed(verifyOperands(getOperation(), 4, 6, {}, {0, 1}))) return failure();
  auto input = cast<RankedTensorType>(getInput().getType());
  auto output = cast<RankedTensorType>(getOutput().getType());
  WinogradMatrices full = getWinogradMatrices(getFmr());
  ArrayRef<int64_t> shape = output.getShape();
  for (unsigned dim = 0; dim < 2; ++dim)
    if (shape[dim] != full.alpha && shape[dim] != 1)
      return emitOpError("expected tile extents of ") << full.alpha << " or 1";
  if (shape[0] == 1 && shape[1] == 1) return emitOpError("expected a tile wider than 1x1");
  if (!compatible(shape[4], input.getDimSize(0)) || !compatible(shape[5], input.getDimSize(3)))
    return emitOpError("expected the image's batch and channels last in the init");
  // The tiles must cover the image's outputs, and no tile may start past the image; a count or
  // an image extent known only at run time is taken on trust.
  for (unsigned dim = 0; dim < 2; ++dim) {
    if (ShapedType::isDynamic(shape[2 + dim]) || input.isDynamicDim(1 + dim)) continue;
    // An untransformed direction has one output per tile and a window of 1, so its tile count
    // equals the image extent.
    int64_t m = shape[dim] == 1 ? 1 : full.m, r = shape[dim] == 1 ? 1 : full.r;
    // Positions where the window fits entirely inside the image. With F(2, 3) an extent of 9 gives
    // 7 outputs, and rounding 7 / 2 up gives 4 tiles.
    int64_t outputs = input.getDimSize(1 + dim) - r + 1;
    if (outputs < 1 || shape[2 + dim] != quab::ceilDiv(outputs, m))
      return emitOpError("expected ") << quab::ceilDiv(std::max<int64_t>(outputs, 1), m)
                                      << " tiles along image dimension " << dim + 1;
  }
  return success();
}

// The mirror of the input transform: here the six-dimensional tiles are the input, and the
// image-shaped tensor is the init.
LogicalResult WinogradOutputTransformOp::verify() {
  if (failed(verifyOperands(getOperation(), 6, 4, {0, 1}, {}))) return failure();
  auto value = cast<RankedTensorType>(getValue().getType());
  auto output = cast<RankedTensorType>(getOutput().getType());
  WinogradMatrices full = getWinogradMatrices(getFmr());
  ArrayRef<int64_t> shape = value.getShape();
  for (unsigned dim = 0; dim < 2; ++dim)
    if (shape[dim] != full.alpha && shape[dim] != 1)
      return emitOpError("expected tile extents of ") << full.alpha << " or 1";
  if (shape[0] == 1 && shape[1] == 1) return emitOpError("expected a tile wider than 1x1");
  if (!compatible(shape[4], output.getDimSize(0)) || !compatible(shape[5], output.getDimSize(3)))
    return emitOpError("expected the init's batch and filters last in the input");
  for (unsigned dim = 0; dim < 2; ++dim) {
    if (ShapedType::isDynamic(shape[2 + dim]) || output.isDynamicDim(1 + dim)) continue;
    // Only m is needed, since the init's extents already count outputs. With F(4, 3) an extent of
    // 10 takes 3 tiles.
    int64_t m = shape[dim] == 1 ? 1 : full.m;
    if (shape[2 + dim] != quab::ceilDiv(output.getDimSize(1 + dim), m))
      return emitOpError("expected ") << quab::ceilDiv(output.getDimSize(1 + dim), m)
                                      << " tiles along output dimension " << dim + 1;
  }
  return success();
}

}  // namespace tesk::linalg
