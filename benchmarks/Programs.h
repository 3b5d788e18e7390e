// The programs the benchmarks run on.
#pragma once

#include <string>

#include "tesk/ir/Support.h"

namespace tesk::host {

/// Writes one link of a chain: the ops that compute link `index` from `last`, the value of the
/// link before (`%a` for the first); returns the link's value.
using WriteLink = function_ref<std::string(raw_ostream& os, int64_t index, const std::string& last,
                                           const char* type)>;

/// A function of `count` links on 16x16 f32 tensors, from %a and %b, whose ops share a zero
/// fill `%fill` of the empty tensor `%init`; it returns the last link.
inline std::string makeChain(int64_t count, WriteLink writeLink) {
  std::string text;
  raw_ostream os(text);
  const char* type = "tensor<16x16xf32>";
  os << "func.func @chain(%a: " << type << ", %b: " << type << ") -> " << type << " {\n";
  os << "  %zero = arith.constant 0.0 : f32\n";
  os << "  %init = tensor.empty() : " << type << "\n";
  os << "  %fill = linalg.fill ins(%zero : f32) outs(%init : " << type << ") -> " << type << "\n";
  std::string last = "%a";
  for (int64_t i = 0; i < count; ++i) last = writeLink(os, i, last, type);
  os << "  func.return " << last << " : " << type << "\n}\n";
  return text;
}

/// A chain of `count` matrix products, each into the shared fill.
inline std::string makeProgram(int64_t count) {
  return makeChain(count,
                   [](raw_ostream& os, int64_t i, const std::string& last, const char* type) {
                     std::string product = "%p" + std::to_string(i);
                     os << "  " << product << " = linalg.matmul ins(" << last << ", %b : " << type
                        << ", " << type << ") outs(%fill : " << type << ") -> " << type << "\n";
                     return product;
                   });
}

/// `count` links of x = exp(x) + b, each addition written into the shared fill.
inline std::string makeFusionProgram(int64_t count) {
  return makeChain(count,
                   [](raw_ostream& os, int64_t i, const std::string& last, const char* type) {
                     std::string exp = "%e" + std::to_string(i), sum = "%s" + std::to_string(i);
                     os << "  " << exp << " = linalg.exp ins(" << last << " : " << type
                        << ") outs(%init : " << type << ") -> " << type << "\n";
                     os << "  " << sum << " = linalg.add ins(" << exp << ", %b : " << type << ", "
                        << type << ") outs(%fill : " << type << ") -> " << type << "\n";
                     return sum;
                   });
}

}  // namespace tesk::host
