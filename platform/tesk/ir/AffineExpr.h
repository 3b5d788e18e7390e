// Integer expressions over dimensions (d0, d1, ...) and symbols (s0, s1, ...).
//
// Every expression is kept in one normal form, a constant plus multiples of distinct atoms:
//
//   (d0 + 2) * 4 - d0 + (d1 * 8 + s0) floordiv 4   is   d0 * 3 + d1 * 2 + s0 floordiv 4 + 8
//
// So building an expression simplifies it, and what cancels is gone. Folding never overflows: a
// sum or product whose numbers would is left as an atom.
#pragma once

#include "tesk/ir/Term.h"

namespace tesk {

enum class AffineExprKind {
  Constant,
  /// Two or more summands, or one with a factor or a constant.
  Sum,
  // The atoms. Those from `Product` on have a left and a right side.
  Dim,
  Symbol,
  Product,
  FloorDiv,
  CeilDiv,
  Mod,
  /// An addition that would overflow if it were folded.
  UnfoldedSum,
};

class AffineExpr : public TermView<AffineExpr> {
 public:
  using TermView::TermView;
  struct Summand;

  AffineExprKind getKind() const { return static_cast<AffineExprKind>(term_->numbers[0]); }
  /// The number or the position, if the expression is just that.
  std::optional<int64_t> getConstant() const { return getLeaf(AffineExprKind::Constant); }
  std::optional<unsigned> getDimPosition() const { return getLeaf(AffineExprKind::Dim); }
  std::optional<unsigned> getSymbolPosition() const { return getLeaf(AffineExprKind::Symbol); }
  bool isBinary() const { return getKind() >= AffineExprKind::Product; }
  AffineExpr getLHS() const { return child<AffineExpr>(0); }
  AffineExpr getRHS() const { return child<AffineExpr>(1); }

  /// Any expression is `getConstantOffset()` plus the sum of `factor * atom` over its summands.
  SmallVector<Summand, 4> getSummands() const;
  int64_t getConstantOffset() const;

  AffineExpr operator+(AffineExpr other) const;
  AffineExpr operator-(AffineExpr other) const { return *this + -other; }
  AffineExpr operator*(AffineExpr other) const;
  AffineExpr operator%(AffineExpr other) const { return divide(AffineExprKind::Mod, other); }
  AffineExpr floorDiv(AffineExpr other) const { return divide(AffineExprKind::FloorDiv, other); }
  AffineExpr ceilDiv(AffineExpr other) const { return divide(AffineExprKind::CeilDiv, other); }
  AffineExpr operator-() const { return *this * -1; }
  AffineExpr operator+(int64_t other) const { return *this + constant(other); }
  AffineExpr operator-(int64_t other) const { return *this - constant(other); }
  AffineExpr operator*(int64_t other) const { return *this * constant(other); }
  AffineExpr operator%(int64_t other) const { return *this % constant(other); }
  AffineExpr floorDiv(int64_t other) const { return floorDiv(constant(other)); }
  AffineExpr ceilDiv(int64_t other) const { return ceilDiv(constant(other)); }

  /// Puts what `replace` gives in the place of each dimension and symbol.
  AffineExpr replaceLeaves(function_ref<AffineExpr(AffineExpr)> replace) const;
  /// The same from lists by position. Those past the end of their list stay.
  AffineExpr replaceDimsAndSymbols(ArrayRef<AffineExpr> dims,
                                   ArrayRef<AffineExpr> symbols = {}) const;
  /// Calls `visit` on each occurrence of a dimension or symbol.
  void walkLeaves(function_ref<void(AffineExpr)> visit) const;
  bool isFunctionOfDim(unsigned position) const;

  /// The value; nothing on overflow or for a divisor that is not positive.
  quab::CheckedInt evaluate(ArrayRef<int64_t> dims, ArrayRef<int64_t> symbols = {}) const;

  /// Writes the expression; `printLeaf`, if given, writes the dimensions and symbols.
  void print(raw_ostream& os, function_ref<void(AffineExpr)> printLeaf = nullptr) const;

 private:
  std::optional<int64_t> getLeaf(AffineExprKind kind) const {
    return getKind() == kind ? std::optional(term_->numbers[1]) : std::nullopt;
  }
  AffineExpr constant(int64_t value) const;
  AffineExpr divide(AffineExprKind kind, AffineExpr divisor) const;
};

struct AffineExpr::Summand {
  int64_t factor;
  AffineExpr atom;
};

AffineExpr getAffineConstantExpr(int64_t value, TESKContext* context);
AffineExpr getAffineDimExpr(unsigned position, TESKContext* context);
AffineExpr getAffineSymbolExpr(unsigned position, TESKContext* context);

raw_ostream& operator<<(raw_ostream& os, AffineExpr expr);

}  // namespace tesk
