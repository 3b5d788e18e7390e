// The three Winograd transform ops, computed from their definitions: each tile multiplied by
// the configuration's matrices on both sides.
#include "Structured.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/Winograd.h"

namespace tesk::eval {
namespace {

using linalg::WinogradMatrices;

linalg::WinogradConv2DFmr fmrOf(Operation* op) {
  return op->getAttrOfType<linalg::WinogradConv2DFmrAttr>("fmr").getValue();
}

double readF(const RValue& value, std::initializer_list<int64_t> index, bool& defined) {
  std::vector<int64_t> at(index);
  return read(value, at.data(), defined).f;
}

void write(const RValue& value, std::initializer_list<int64_t> index, double x, Elem e,
           bool defined) {
  std::vector<int64_t> at(index);
  writeAt(value, at.data(), Bits{.f = roundTo(e.kind, x)}, defined);
}

// U[a][b][c][f] = sum over kh, kw of G_h[a][kh] G_w[b][kw] g[f][kh][kw][c].
void runFilter(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  const RValue& g = *st.ins[0];
  RValue& u = st.outs[0];
  WinogradMatrices h = linalg::getWinogradMatricesAlong(fmrOf(s.op), g.shape[1]);
  WinogradMatrices w = linalg::getWinogradMatricesAlong(fmrOf(s.op), g.shape[2]);
  for (int64_t f = 0; f < g.shape[0]; ++f)
    for (int64_t c = 0; c < g.shape[3]; ++c)
      for (int64_t a = 0; a < h.alpha; ++a)
        for (int64_t b = 0; b < w.alpha; ++b) {
          bool defined = true;
          double sum = 0.0;
          for (int64_t kh = 0; kh < h.r; ++kh)
            for (int64_t kw = 0; kw < w.r; ++kw)
              sum += h.g[a * h.r + kh] * w.g[b * w.r + kw] * readF(g, {f, kh, kw, c}, defined);
          write(u, {a, b, c, f}, sum, st.outElems[0], defined);
        }
  finish(frame, s, st);
}

// V[a][b][th][tw][n][c] = sum over i, j of BT_h[a][i] BT_w[b][j] d[n][th m + i][tw m + j][c],
// elements past the image being 0.
void runInput(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  const RValue& d = *st.ins[0];
  RValue& v = st.outs[0];
  WinogradMatrices h = linalg::getWinogradMatricesAlong(fmrOf(s.op), v.shape[0] == 1 ? 1 : 0);
  WinogradMatrices w = linalg::getWinogradMatricesAlong(fmrOf(s.op), v.shape[1] == 1 ? 1 : 0);
  for (int64_t th = 0; th < v.shape[2]; ++th)
    for (int64_t tw = 0; tw < v.shape[3]; ++tw)
      for (int64_t n = 0; n < v.shape[4]; ++n)
        for (int64_t c = 0; c < v.shape[5]; ++c)
          for (int64_t a = 0; a < h.alpha; ++a)
            for (int64_t b = 0; b < w.alpha; ++b) {
              bool defined = true;
              double sum = 0.0;
              for (int64_t i = 0; i < h.alpha; ++i)
                for (int64_t j = 0; j < w.alpha; ++j) {
                  int64_t row = th * h.m + i, col = tw * w.m + j;
                  if (row >= d.shape[1] || col >= d.shape[2]) continue;
                  sum += h.bt[a * h.alpha + i] * w.bt[b * w.alpha + j] *
                         readF(d, {n, row, col, c}, defined);
                }
              write(v, {a, b, th, tw, n, c}, sum, st.outElems[0], defined);
            }
  finish(frame, s, st);
}

// Y[n][th m + i][tw m + j][f] = init + sum over a, b of AT_h[i][a] AT_w[j][b]
// M[a][b][th][tw][n][f].
void runOutput(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  const RValue& mv = *st.ins[0];
  RValue& y = st.outs[0];
  WinogradMatrices h = linalg::getWinogradMatricesAlong(fmrOf(s.op), mv.shape[0] == 1 ? 1 : 0);
  WinogradMatrices w = linalg::getWinogradMatricesAlong(fmrOf(s.op), mv.shape[1] == 1 ? 1 : 0);
  for (int64_t th = 0; th < mv.shape[2]; ++th)
    for (int64_t tw = 0; tw < mv.shape[3]; ++tw)
      for (int64_t n = 0; n < mv.shape[4]; ++n)
        for (int64_t f = 0; f < mv.shape[5]; ++f)
          for (int64_t i = 0; i < h.m; ++i)
            for (int64_t j = 0; j < w.m; ++j) {
              int64_t row = th * h.m + i, col = tw * w.m + j;
              if (row >= y.shape[1] || col >= y.shape[2]) continue;
              bool defined = true;
              double sum = readF(y, {n, row, col, f}, defined);
              for (int64_t a = 0; a < h.alpha; ++a)
                for (int64_t b = 0; b < w.alpha; ++b)
                  sum += h.at[i * h.alpha + a] * w.at[j * w.alpha + b] *
                         readF(mv, {a, b, th, tw, n, f}, defined);
              write(y, {n, row, col, f}, sum, st.outElems[0], defined);
            }
  finish(frame, s, st);
}

}  // namespace

void addWinogradOps(std::unordered_map<std::string, Compiler>& table) {
  table["linalg.winograd_filter_transform"] = [](Machine&, Step& s) {
    compileStructured(s, runFilter);
  };
  table["linalg.winograd_input_transform"] = [](Machine&, Step& s) {
    compileStructured(s, runInput);
  };
  table["linalg.winograd_output_transform"] = [](Machine&, Step& s) {
    compileStructured(s, runOutput);
  };
}

}  // namespace tesk::eval
