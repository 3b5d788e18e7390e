// The numbers of an expression's term are its kind, then a leaf's value or position, or a sum's
// constant and factors. Its children are the two sides, or a sum's atoms in the order of `compare`.
#include "tesk/ir/AffineExpr.h"

#include <numeric>

namespace tesk {
namespace {

using Kind = AffineExprKind;
using Summand = AffineExpr::Summand;
using quab::checkedAdd, quab::CheckedInt, quab::checkedMul;

AffineExpr getLeafExpr(Kind kind, int64_t number, TESKContext* context) {
  return AffineExpr(
      Term::get(context, {TermKind::AffineExpr, {static_cast<int64_t>(kind), number}}));
}

// Stores the operands as they are, without folding or reordering; callers use it once
// simplification is done or has been given up.
AffineExpr getBinaryAtom(Kind kind, AffineExpr lhs, AffineExpr rhs) {
  return AffineExpr(Term::get(
      lhs.getContext(),
      {TermKind::AffineExpr, {static_cast<int64_t>(kind)}, {lhs.getImpl(), rhs.getImpl()}}));
}

/// `summands` are in order, and none has the factor 0.
AffineExpr getSum(ArrayRef<Summand> summands, int64_t constant, TESKContext* context) {
  // A sum without atoms is a plain constant, and a lone atom with factor 1 and no constant is that
  // atom. So d0 + 0 yields the term of d0 itself, and equal results keep one shape.
  if (summands.empty()) return getAffineConstantExpr(constant, context);
  if (summands.size() == 1 && summands[0].factor == 1 && constant == 0) return summands[0].atom;
  SmallVector<int64_t> numbers = {static_cast<int64_t>(Kind::Sum), constant};
  SmallVector<const Term*> atoms;
  for (auto [factor, atom] : summands) {
    numbers.push_back(factor);
    atoms.push_back(atom.getImpl());
  }
  return AffineExpr(Term::get(context, {TermKind::AffineExpr, numbers, atoms}));
}

/// An order by structure, so that it is the same in every run.
std::strong_ordering compare(const Term* lhs, const Term* rhs) {
  // Numbers are compared first, and they begin with the kind. Equal numbers imply equally many
  // children: a sum has one factor per child, and a binary term has two children.
  if (lhs == rhs) return std::strong_ordering::equal;
  auto order = std::lexicographical_compare_three_way(lhs->numbers.begin(), lhs->numbers.end(),
                                                      rhs->numbers.begin(), rhs->numbers.end());
  // The loop has no bound of its own. It ends because two distinct terms with equal numbers differ
  // in some child.
  for (size_t i = 0; order == 0; ++i) order = compare(lhs->children[i], rhs->children[i]);
  return order;
}

bool precedes(AffineExpr lhs, AffineExpr rhs) { return compare(lhs.getImpl(), rhs.getImpl()) < 0; }

/// `expr * factor`, or null on overflow.
AffineExpr scale(AffineExpr expr, int64_t factor) {
  // Handled apart because getSum must not be given zero factors. A nonzero factor leaves the atoms
  // and their order unchanged.
  if (factor == 0) return getAffineConstantExpr(0, expr.getContext());
  SmallVector<Summand, 4> summands = expr.getSummands();
  for (Summand& summand : summands) {
    CheckedInt scaled = checkedMul(summand.factor, factor);
    if (!scaled) return nullptr;
    summand.factor = *scaled;
  }
  CheckedInt constant = checkedMul(expr.getConstantOffset(), factor);
  return constant ? getSum(summands, *constant, expr.getContext()) : nullptr;
}

/// `expr` as one factor times the rest.
Summand splitFactor(AffineExpr expr) {
  // 3 * d0 splits into 3 and d0, but d0 + 1 stays whole with factor 1. In that case the atom is
  // itself a sum, so the result suits a product but not getSum.
  SmallVector<Summand, 4> summands = expr.getSummands();
  return summands.size() == 1 && expr.getConstantOffset() == 0 ? summands[0] : Summand{1, expr};
}

// Needs a positive divisor, which both callers ensure. For -7 and 2, floordiv gives -4, ceildiv
// gives -3 and mod gives 1.
int64_t divideNumbers(Kind kind, int64_t dividend, int64_t divisor) {
  if (kind == Kind::Mod) return quab::floorMod(dividend, divisor);
  return (kind == Kind::FloorDiv ? quab::floorDiv : quab::ceilDiv)(dividend, divisor);
}

/// Divides an expression none of whose factors is a multiple of the positive `divisor`.
AffineExpr divideRest(Kind kind, SmallVector<Summand, 4> summands, int64_t constant,
                      int64_t divisor, TESKContext* context) {
  // Reached when every atom went into the whole part: for (8 * d0 + 13) floordiv 4 only 13 is
  // left, which gives 3.
  if (summands.empty())
    return getAffineConstantExpr(divideNumbers(kind, constant, divisor), context);

  // Common factors cancel in a quotient: (4 * d0 + 6) floordiv 8 becomes (2 * d0 + 3) floordiv 4.
  // A remainder would shrink by the same factor, so mod is left alone. The divisor stays above 1,
  // as no factor is a multiple of it.
  if (kind != Kind::Mod) {
    int64_t common = std::gcd(divisor, constant);
    for (const Summand& summand : summands) common = std::gcd(common, summand.factor);
    for (Summand& summand : summands) summand.factor /= common;
    constant /= common;
    divisor /= common;
  }
  AffineExpr rest = getSum(summands, constant, context);

  // (x div a) div b is x div ab, and (x mod ab) mod b is x mod b.
  int64_t inner = rest.getKind() == kind ? rest.getRHS().getConstant().value_or(0) : 0;
  // For example, (d0 mod 12) mod 4 becomes d0 mod 4.
  if (inner > 0 && kind == Kind::Mod && inner % divisor == 0) return rest.getLHS() % divisor;
  // For example, (d0 floordiv 2) floordiv 3 becomes d0 floordiv 6. If the product of the divisors
  // overflows, the nested form is kept.
  if (CheckedInt both = checkedMul(inner, divisor); inner > 0 && kind != Kind::Mod && both)
    return kind == Kind::FloorDiv ? rest.getLHS().floorDiv(*both) : rest.getLHS().ceilDiv(*both);
  return getBinaryAtom(kind, rest, getAffineConstantExpr(divisor, context));
}

class ExprPrinter {
 public:
  ExprPrinter(raw_ostream& os, function_ref<void(AffineExpr)> printLeaf)
      : os_(os), printLeaf_(printLeaf) {}

  /// Whatever is added comes before whatever is subtracted: `13 - d0`, not `-d0 + 13`.
  void print(AffineExpr expr) {
    SmallVector<Summand, 4> summands = expr.getSummands();
    // The partition is stable, so atoms of equal sign keep their order from the term.
    auto added = std::stable_partition(summands.begin(), summands.end(),
                                       [](const Summand& summand) { return summand.factor > 0; });
    if (int64_t constant = expr.getConstantOffset(); constant != 0 || summands.empty()) {
      // A positive constant leads only if no atom has a positive factor. The constant travels as a
      // summand with a null atom, its value in the factor; a lone 0 is added too, so that
      // something is printed.
      bool leads = constant > 0 && added == summands.begin();
      summands.insert(leads ? summands.begin() : summands.end(), {constant, nullptr});
    }
    for (const Summand& summand : summands) printSummand(summand, &summand == summands.begin());
  }

 private:
  void printSummand(const Summand& summand, bool isFirst) {
    bool negative = summand.factor < 0;
    int64_t magnitude = std::abs(summand.factor);
    os_ << (isFirst ? (negative ? "-" : "") : (negative ? " - " : " + "));
    if (!summand.atom) {
      os_ << magnitude;
    } else if (magnitude != 1) {
      printOperand(summand.atom);
      // Parentheses are needed where the sign would otherwise cover only part of the atom: a
      // leading minus gives -(d0 mod 2), and an unfolded sum after a minus gives - (a + b).
      os_ << " * " << magnitude;
    } else if ((isFirst && negative) || summand.atom.getKind() == Kind::UnfoldedSum) {
      printOperand(summand.atom);
    } else {
      printAtom(summand.atom);
    }
  }

  void printAtom(AffineExpr atom) {
    // Indexed by distance from Kind::Product, so the strings must follow the order of the
    // enumerators from there on.
    static constexpr StringRef kOperators[] = {" * ", " floordiv ", " ceildiv ", " mod ", " + "};
    if (atom.isBinary()) {
      printOperand(atom.getLHS());
      os_ << kOperators[static_cast<int>(atom.getKind()) - static_cast<int>(Kind::Product)];
      printOperand(atom.getRHS());
    } else if (printLeaf_) {
      printLeaf_(atom);
    } else {
      os_ << (atom.getKind() == Kind::Dim ? 'd' : 's') << atom.getImpl()->numbers[1];
    }
  }

  void printOperand(AffineExpr expr) {
    if (!expr.isBinary() && expr.getKind() != Kind::Sum) return print(expr);
    os_ << '(';
    // A binary term must go to printAtom directly: print would pass an unfolded sum through
    // printSummand back to this method without end.
    expr.isBinary() ? printAtom(expr) : print(expr);
    os_ << ')';
  }

  raw_ostream& os_;
  function_ref<void(AffineExpr)> printLeaf_;
};

}  // namespace

AffineExpr getAffineConstantExpr(int64_t value, TESKContext* context) {
  // No constant leaf holds INT64_MIN, whose magnitude does not fit in int64_t; it is expressed as
  // a subtraction instead.
  if (value == INT64_MIN) return getAffineConstantExpr(value + 1, context) - 1;
  return getLeafExpr(Kind::Constant, value, context);
}

AffineExpr getAffineDimExpr(unsigned position, TESKContext* context) {
  return getLeafExpr(Kind::Dim, position, context);
}

AffineExpr getAffineSymbolExpr(unsigned position, TESKContext* context) {
  return getLeafExpr(Kind::Symbol, position, context);
}

AffineExpr AffineExpr::constant(int64_t value) const {
  return getAffineConstantExpr(value, getContext());
}

SmallVector<Summand, 4> AffineExpr::getSummands() const {
  // Kinds after Sum are atoms and count as once themselves. A constant has no children and so
  // gives an empty list.
  if (getKind() > Kind::Sum) return {{1, *this}};
  SmallVector<Summand, 4> summands;
  for (size_t i = 0; i < term_->children.size(); ++i)
    summands.push_back({term_->numbers[i + 2], child<AffineExpr>(i)});
  return summands;
}

int64_t AffineExpr::getConstantOffset() const {
  return getKind() > Kind::Sum ? 0 : term_->numbers[1];
}

AffineExpr AffineExpr::operator+(AffineExpr other) const {
  // On overflow here or in a factor below, the partial result is dropped and both operands are
  // kept unfolded.
  CheckedInt offset = checkedAdd(getConstantOffset(), other.getConstantOffset());
  if (!offset) return getBinaryAtom(Kind::UnfoldedSum, *this, other);

  SmallVector<Summand, 4> summands = getSummands();
  for (Summand added : other.getSummands()) {
    // The list stays sorted by atom throughout, which the binary search and getSum both need.
    Summand* place = std::ranges::lower_bound(summands, added.atom, precedes, &Summand::atom);
    if (place == summands.end() || place->atom != added.atom) {
      summands.insert(place, added);
      continue;
    }
    CheckedInt factor = checkedAdd(place->factor, added.factor);
    if (!factor) return getBinaryAtom(Kind::UnfoldedSum, *this, other);
    place->factor = *factor;
    // Opposite terms vanish: d0 + 2 * d1 plus -1 * d0 leaves 2 * d1.
    if (*factor == 0) summands.erase(place);
  }
  return getSum(summands, *offset, getContext());
}

AffineExpr AffineExpr::operator*(AffineExpr other) const {
  if (std::optional<int64_t> factor = other.getConstant()) {
    AffineExpr scaled = scale(*this, *factor);
    return scaled ? scaled : getBinaryAtom(Kind::Product, *this, other);
  }
  // Moves the constant to the right, where the branch above takes it, so this recurses once.
  if (getConstant()) return other * *this;

  // Pulls the factors out in front: (2 * d0) * (3 * d1) becomes (d0 * d1) * 6.
  Summand lhs = splitFactor(*this), rhs = splitFactor(other);
  CheckedInt factor = checkedMul(lhs.factor, rhs.factor);
  if (!factor) return getBinaryAtom(Kind::Product, *this, other);
  // Puts the operands in a fixed order, so that d1 * d0 and d0 * d1 give the same term.
  if (precedes(rhs.atom, lhs.atom)) std::swap(lhs, rhs);
  return getBinaryAtom(Kind::Product, lhs.atom, rhs.atom) * *factor;
}

AffineExpr AffineExpr::divide(Kind kind, AffineExpr divisorExpr) const {
  int64_t divisor = divisorExpr.getConstant().value_or(0);
  // A divisor that is not constant, or not positive, is kept as written.
  if (divisor <= 0) return getBinaryAtom(kind, *this, divisorExpr);

  // Split into whole * divisor + rest: only the rest needs dividing.
  SmallVector<Summand, 4> whole, rest;
  for (auto [factor, atom] : getSummands()) {
    if (factor % divisor == 0) {
      whole.push_back({factor / divisor, atom});
    } else {
      rest.push_back({factor, atom});
    }
  }
  // The offset moves as a whole or not at all. In (8 * d0 + 3 * d1 + 12) floordiv 4 it leaves the
  // rest, giving 2 * d0 + 3 + (3 * d1) floordiv 4; with 13 it stays beside 3 * d1.
  int64_t offset = getConstantOffset(), restOffset = offset % divisor == 0 ? 0 : offset;
  AffineExpr divided = divideRest(kind, rest, restOffset, divisor, getContext());
  // Multiples of the divisor add nothing to a remainder, so the whole part is dropped.
  if (kind == Kind::Mod) return divided;
  return getSum(whole, (offset - restOffset) / divisor, getContext()) + divided;
}

// Rebuilds bottom-up through the folding operators, so a replacement can simplify what surrounds
// it. `replace` sees dims and symbols, not constants.
AffineExpr AffineExpr::replaceLeaves(function_ref<AffineExpr(AffineExpr)> replace) const {
  if (getKind() <= Kind::Sum) {
    AffineExpr sum = constant(getConstantOffset());
    for (auto [factor, atom] : getSummands()) sum = sum + atom.replaceLeaves(replace) * factor;
    return sum;
  }
  if (!isBinary()) return replace(*this);
  AffineExpr lhs = getLHS().replaceLeaves(replace), rhs = getRHS().replaceLeaves(replace);
  if (getKind() == Kind::Product) return lhs * rhs;
  return getKind() == Kind::UnfoldedSum ? lhs + rhs : lhs.divide(getKind(), rhs);
}

// Replacements are not searched again, so d0 and d1 can be swapped in one call. A leaf whose
// position is past the end of its list stays as it is.
AffineExpr AffineExpr::replaceDimsAndSymbols(ArrayRef<AffineExpr> dims,
                                             ArrayRef<AffineExpr> symbols) const {
  return replaceLeaves([&](AffineExpr leaf) {
    ArrayRef<AffineExpr> replacements = leaf.getKind() == Kind::Dim ? dims : symbols;
    size_t position = leaf.term_->numbers[1];
    return position < replacements.size() ? replacements[position] : leaf;
  });
}

// A leaf is visited once per occurrence, so d0 * d0 reports d0 twice.
void AffineExpr::walkLeaves(function_ref<void(AffineExpr)> visit) const {
  if (getKind() == Kind::Dim || getKind() == Kind::Symbol) visit(*this);
  for (AffineExpr part : children<AffineExpr>()) part.walkLeaves(visit);
}

// Looks at the folded form: d0 - d0 has become 0 and no longer depends on d0.
bool AffineExpr::isFunctionOfDim(unsigned position) const {
  return getDimPosition() == position || quab::any_of(children<AffineExpr>(), [&](AffineExpr part) {
           return part.isFunctionOfDim(position);
         });
}

// The lists must cover the positions used, as the indexing is not checked here.
CheckedInt AffineExpr::evaluate(ArrayRef<int64_t> dims, ArrayRef<int64_t> symbols) const {
  ArrayRef<int64_t> numbers = term_->numbers;
  if (getKind() == Kind::Dim) return dims[numbers[1]];
  if (getKind() == Kind::Symbol) return symbols[numbers[1]];
  if (!isBinary()) {
    // Serves constants and sums alike, since a constant has no numbers past its value. For 2 * d0
    // + 5 with d0 = 3 it starts at 5 and adds 2 * 3, giving 11.
    CheckedInt sum = numbers[1];
    for (size_t i = 2; i < numbers.size(); ++i)
      sum =
          checkedAdd(sum, checkedMul(numbers[i], child<AffineExpr>(i - 2).evaluate(dims, symbols)));
    return sum;
  }
  CheckedInt lhs = getLHS().evaluate(dims, symbols), rhs = getRHS().evaluate(dims, symbols);
  if (getKind() == Kind::Product) return checkedMul(lhs, rhs);
  if (getKind() == Kind::UnfoldedSum) return checkedAdd(lhs, rhs);
  // Division has no result for a divisor of zero or less, which may only show once the values are
  // known.
  if (!lhs || !rhs || *rhs <= 0) return std::nullopt;
  return divideNumbers(getKind(), *lhs, *rhs);
}

void AffineExpr::print(raw_ostream& os, function_ref<void(AffineExpr)> printLeaf) const {
  ExprPrinter(os, printLeaf).print(*this);
}

raw_ostream& operator<<(raw_ostream& os, AffineExpr expr) {
  expr.print(os);
  return os;
}

}  // namespace tesk
