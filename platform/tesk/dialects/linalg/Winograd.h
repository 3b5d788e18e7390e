// The matrices of the Winograd configurations, derived from interpolation points.
//
// For F(m, r) with a = m + r - 1, take the a - 1 finite points p_j and the point at infinity.
// With M(x) the product of (x - p_j), M_j(x) = M(x) / (x - p_j) and N_j = M_j(p_j):
//
//   A^T[i][j] = p_j^i,          and 1 at (m - 1, infinity)                 (m x a)
//   G[j][k]   = p_j^k / N_j,    and 1 at (infinity, r - 1)                 (a x r)
//   B^T[j]    = the coefficients of M_j, lowest first; B^T[infinity] those of M   (a x a)
//
// so that the correlation y_i = sum_k g_k d_(i + k) of a tile d is A^T [(G g) . (B^T d)].
#pragma once

#include <cstdint>
#include <vector>

namespace tesk::linalg {

enum class WinogradConv2DFmr : uint32_t;

struct WinogradMatrices {
  int64_t m = 0, r = 0, alpha = 0;
  /// Row-major: `at` is m x alpha, `g` alpha x r, `bt` alpha x alpha.
  std::vector<double> at, g, bt;
};

/// The matrices of `fmr`; F(2,3) uses the points 0, 1, -1 and F(4,3) and F(2,5) the points
/// 0, 1, -1, 2, -2, each with infinity.
WinogradMatrices getWinogradMatrices(WinogradConv2DFmr fmr);

/// The matrices along one image dimension: those of `fmr` when the filter's extent there is
/// `r`, and the 1 x 1 identity (one output per tile, nothing transformed) when it is 1.
WinogradMatrices getWinogradMatricesAlong(WinogradConv2DFmr fmr, int64_t filterExtent);

}  // namespace tesk::linalg
