// The Winograd matrices compute a tile's correlation: A^T [(G g) . (B^T d)] equals
// y_i = sum_k g_k d_(i + k) for every configuration.
#include <gtest/gtest.h>

#include <cmath>

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/Winograd.h"

namespace tesk::linalg {
namespace {

// Inputs and filters are small integers, so the direct sum is exact in double and the tolerance of
// 1e-9 covers only the rounding in the transforms.
TEST(WinogradMatricesTest, EveryConfigurationComputesTheCorrelationOfATile) {
  struct Case {
    WinogradConv2DFmr fmr;
    int64_t m, r;
  };
  for (Case c : {Case{WinogradConv2DFmr::F_2_3, 2, 3}, Case{WinogradConv2DFmr::F_4_3, 4, 3},
                 Case{WinogradConv2DFmr::F_2_5, 2, 5}}) {
    WinogradMatrices w = getWinogradMatrices(c.fmr);
    // These sizes bound every loop and index below, so a mismatch stops the test. A tile has m + r
    // - 1 inputs: F_4_3 needs 4 + 3 - 1 = 6.
    ASSERT_EQ(w.m, c.m);
    ASSERT_EQ(w.r, c.r);
    ASSERT_EQ(w.alpha, c.m + c.r - 1);
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<double> g(w.r), d(w.alpha), u(w.alpha), v(w.alpha);
      // Gives values from -5 to 5 that change with the trial: trial 0 with r = 3 gives -5, 2, -2.
      for (int64_t k = 0; k < w.r; ++k) g[k] = double((k * 7 + trial * 3) % 11) - 5;
      for (int64_t i = 0; i < w.alpha; ++i) d[i] = double((i * 5 + trial * 2) % 9) - 4;
      for (int64_t j = 0; j < w.alpha; ++j) {
        // The matrices are flat and row-major: g is alpha by r, bt is alpha by alpha, at is m by
        // alpha.
        for (int64_t k = 0; k < w.r; ++k) u[j] += w.g[j * w.r + k] * g[k];
        for (int64_t i = 0; i < w.alpha; ++i) v[j] += w.bt[j * w.alpha + i] * d[i];
      }
      for (int64_t i = 0; i < w.m; ++i) {
        double direct = 0.0, winograd = 0.0;
        for (int64_t k = 0; k < w.r; ++k) direct += g[k] * d[i + k];
        for (int64_t j = 0; j < w.alpha; ++j) winograd += w.at[i * w.alpha + j] * u[j] * v[j];
        EXPECT_NEAR(winograd, direct, 1e-9) << "configuration " << int(c.fmr) << ", output " << i;
      }
    }
  }
}

TEST(WinogradMatricesTest, AUnitFilterDimensionIsLeftAlone) {
  // A filter size of 1 gives the 1 by 1 identity, although F_4_3 is asked for.
  WinogradMatrices w = getWinogradMatricesAlong(WinogradConv2DFmr::F_4_3, 1);
  EXPECT_EQ(w.m, 1);
  EXPECT_EQ(w.alpha, 1);
  EXPECT_EQ(w.at, std::vector<double>{1.0});
  EXPECT_EQ(getWinogradMatricesAlong(WinogradConv2DFmr::F_4_3, 3).alpha, 6);
}

}  // namespace
}  // namespace tesk::linalg
