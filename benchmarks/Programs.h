// The programs the benchmarks run on.
#pragma once

#include <string>

#include "tesk/ir/Support.h"

namespace tesk::host {

/// A function of `count` matrix products in a chain, with the elementwise adds between them that
/// a real program has.
inline std::string makeProgram(int64_t count) {
  std::string text;
  raw_ostream os(text);
  const char* type = "tensor<16x16xf32>";
  os << "func.func @chain(%a: " << type << ", %b: " << type << ") -> " << type << " {\n";
  os << "  %zero = arith.constant 0.0 : f32\n";
  os << "  %init = tensor.empty() : " << type << "\n";
  os << "  %fill = linalg.fill ins(%zero : f32) outs(%init : " << type << ") -> " << type << "\n";
  std::string last = "%a";
  for (int64_t i = 0; i < count; ++i) {
    std::string product = "%p" + std::to_string(i);
    os << "  " << product << " = linalg.matmul ins(" << last << ", %b : " << type << ", " << type
       << ") outs(%fill : " << type << ") -> " << type << "\n";
    last = product;
  }
  os << "  func.return " << last << " : " << type << "\n}\n";
  return text;
}

}  // namespace tesk::host
