/*
 * Turns a term key, meaning a kind with its numbers, children and text, into a term of the
 * context, or into a null pointer and a reason. TermChecker::build hands the key to a TermBuilder,
 * which picks a check by kind and indexes numbers and children only after testing their counts.
 * Most keys become terms as they stand, while some attributes and the affine expressions are
 * rebuilt through their own constructors. Building an expression records in the checker how many
 * dimensions and symbols it may use, and building a map later reads those bounds. The describing
 * functions at the end word terms for error messages.
 */
#include "tesk/bytecode/TermChecks.h"

#include <bit>

#include "tesk/bytecode/BytecodeInterfaces.h"
#include "tesk/bytecode/Encoding.h"
#include "tesk/ir/Attributes.h"
#include "tesk/ir/Location.h"

namespace tesk::bytecode {
namespace {

using Kind = TermKind;

// A null child fails here, so code past this check can use the children of an affine key without
// testing them.
bool isExprTerm(const Term* term) { return term && term->kind == Kind::AffineExpr; }

// Zero is a valid size, and the marker for a dynamic size is accepted beside the plain sizes.
bool isDimension(int64_t size) { return size >= 0 || ShapedType::isDynamic(size); }
bool isUnsigned32(int64_t number) { return number >= 0 && number <= UINT32_MAX; }

/// Checks one key and builds its term; `fail` records why it cannot be built.
class TermBuilder {
 public:
  // Keeps references to the key and the reason, so both must outlive the builder. It serves a
  // single key and is dropped after build().
  TermBuilder(TermChecker& checker, TESKContext* context, const TermKey& key, std::string& reason)
      : checker_(checker), context_(context), key_(key), reason_(reason) {}

  const Term* build();

 private:
  // Returns null so that a check can end with `return fail(...)`. The reason is written only here,
  // so a successful build leaves the caller's string as it was.
  const Term* fail(StringRef why) {
    reason_ = why;
    return nullptr;
  }
  /// Whether the key has that many numbers and children, and text only if `text` allows.
  bool hasShape(size_t numbers, size_t children, bool text = false) const {
    return key_.numbers.size() == numbers && key_.children.size() == children &&
           (text || key_.text.empty());
  }
  // Takes the key exactly as given, so it may be called only after every check for its kind. Cases
  // that need a normal form go through the typed constructors instead.
  const Term* get() const { return Term::get(context_, key_); }
  Type childType(size_t index) const { return Type(key_.children[index]); }

  const Term* buildType();
  const Term* buildShaped();
  const Term* buildDialectTerm();
  const Term* buildAttribute();
  const Term* buildDenseElements();
  const Term* buildAffineExpr();
  const Term* buildAffineExprTerm();
  const Term* buildAffineMap();

  TermChecker& checker_;
  TESKContext* context_;
  const TermKey& key_;
  std::string& reason_;
};

// Relies on the order of TermKind: the types come first and end with DialectType. A new type kind
// placed after that would be sent to buildAttribute and refused there.
const Term* TermBuilder::build() {
  if (key_.kind <= Kind::DialectType) return buildType();
  if (key_.kind == Kind::AffineExpr) return buildAffineExpr();
  if (key_.kind == Kind::AffineMap) return buildAffineMap();
  return buildAttribute();
}

const Term* TermBuilder::buildType() {
  ArrayRef<int64_t> numbers = key_.numbers;
  ArrayRef<const Term*> children = key_.children;
  switch (key_.kind) {
    case Kind::Index:
      return hasShape(0, 0) ? get() : fail("index takes no parts");
    case Kind::Integer:
      // The shape test comes first because the tests after it index both numbers. The same order
      // holds in the other cases.
      if (!hasShape(2, 0) || numbers[0] < 1 || numbers[0] > IntegerType::kMaxWidth ||
          numbers[1] < IntegerType::Signless || numbers[1] > IntegerType::Unsigned)
        return fail("an integer type has a width from 1 to 4096 and a signedness");
      return get();
    case Kind::Float:
      if (!hasShape(1, 0) || numbers[0] < FloatType::F16 || numbers[0] > FloatType::F64)
        return fail("unknown float format");
      return get();
    case Kind::Function:
      // The number splits the children into inputs and results: a count of 2 with three children
      // means two inputs and one result. The sign is tested before the cast, since -1 would
      // otherwise become a huge unsigned count. A null child fails isTypeTerm.
      if (numbers.size() != 1 || !key_.text.empty() || numbers[0] < 0 ||
          static_cast<uint64_t>(numbers[0]) > children.size() ||
          !quab::all_of(children, isTypeTerm))
        return fail("a function type holds its input count and types");
      return get();
    case Kind::DialectType:
      return buildDialectTerm();
    default:
      return buildShaped();
  }
}

// Handles tensors, memrefs and vectors, whose first child is the element type and whose numbers
// are the sizes. Vectors are settled first, as they alone carry text and refuse sizes that the
// other shapes accept.
const Term* TermBuilder::buildShaped() {
  ArrayRef<int64_t> numbers = key_.numbers;
  ArrayRef<const Term*> children = key_.children;
  if (children.empty() || !isTypeTerm(children[0])) return fail("missing element type");
  bool hasRank = key_.kind != Kind::UnrankedTensor && key_.kind != Kind::UnrankedMemRef;
  if (!hasRank && !numbers.empty()) return fail("an unranked type has no shape");
  if (key_.kind == Kind::Vector) {
    if (!quab::all_of(numbers, [](int64_t size) { return size > 0; }))
      return fail("vector sizes are static and positive");
    // The flags are raw bytes 0 and 1, not the characters '0' and '1'. A vector of two sizes needs
    // exactly two of them, and a vector without sizes needs empty text.
    if (key_.text.size() != numbers.size() ||
        !quab::all_of(key_.text, [](char flag) { return flag == 0 || flag == 1; }))
      return fail("a vector has one scalable flag per size");
    return children.size() == 1 ? get() : fail("a vector has one part");
  }
  if (!key_.text.empty()) return fail("a shaped type has no text");
  if (!quab::all_of(numbers, isDimension)) return fail("negative size");

  switch (key_.kind) {
    case Kind::RankedTensor:
    case Kind::UnrankedTensor:
      return children.size() == 1 ? get() : fail("a tensor has one part");
    case Kind::MemRef:
    case Kind::UnrankedMemRef: {
      // A memref has an element type, a memory space and a layout; an unranked one has no layout.
      // The last two parts keep their place when absent, as null children, so the count is fixed.
      size_t parts = key_.kind == Kind::MemRef ? 3 : 2;
      if (children.size() != parts) return fail("wrong number of memref parts");
      if (children[1] && !isAttributeTerm(children[1]))
        return fail("a memory space is an attribute");
      if (parts == 3 && children[2]) {
        // A memref of two sizes needs a layout of three numbers: the offset and two strides.
        auto layout = dyn_cast<StridedLayoutAttr>(Attribute(children[2]));
        if (!layout || layout.getValue().strides.size() != numbers.size())
          return fail("a memref layout is a strided layout of one stride per size");
      }
      return get();
    }
    default:
      return fail("unknown type");
  }
}

const Term* TermBuilder::buildDialectTerm() {
  // The kind must match as well, so that a dialect's type cannot be built under an attribute kind
  // or the other way round.
  const DialectTerm* description = key_.dialectTerm;
  if (!description || description->kind != key_.kind) return fail("unknown dialect term");
  switch (description->parameter) {
    case DialectTerm::Parameter::None:
      return hasShape(0, 0) ? get() : fail("the term takes no parameter");
    case DialectTerm::Parameter::Keyword:
      // The number selects a keyword, and an empty lookup result means that no keyword has that
      // number.
      if (!hasShape(1, 0) || findKeyword(description->keywords, key_.numbers[0]).empty())
        return fail("the term takes one of its keywords");
      return get();
    case DialectTerm::Parameter::String:
      return hasShape(0, 0, true) ? get() : fail("the term takes a string");
    case DialectTerm::Parameter::Type:
      if (!hasShape(0, 1) || !isTypeTerm(key_.children[0])) return fail("the term takes a type");
      return get();
  }
  return fail("unknown dialect term parameter");
}

const Term* TermBuilder::buildAttribute() {
  ArrayRef<int64_t> numbers = key_.numbers;
  ArrayRef<const Term*> children = key_.children;
  switch (key_.kind) {
    case Kind::UnitAttr:
    case Kind::UnknownLoc:
      return hasShape(0, 0) ? get() : fail("the attribute takes no parts");
    case Kind::IntegerAttr: {
      if (children.size() != 1 || !key_.text.empty() || !isTypeTerm(children[0]) ||
          !(Type(children[0]).isInteger() || Type(children[0]).isIndex()))
        return fail("an integer attribute has an integer or index type");
      unsigned width = IntegerAttr::getWidth(childType(0));
      // Rounds the width up to whole 64-bit words: widths 1 and 64 take one word, 65 takes two.
      // The max keeps the count at one even for a width of 0.
      if (numbers.size() != std::max(1u, (width + 63) / 64))
        return fail("an integer attribute has one word per 64 bits of its width");
      return IntegerAttr::get(childType(0), quab::APInt(width, numbers)).getImpl();
    }
    case Kind::FloatAttr:
      if (!hasShape(1, 1) || !isTypeTerm(children[0]) || !childType(0).isFloat())
        return fail("a float attribute has a float type and a value");
      // The number is the bit pattern of a double whatever the float type is, so it is
      // reinterpreted and not converted: 1.0 arrives as 0x3FF0000000000000.
      return FloatAttr::get(childType(0), std::bit_cast<double>(numbers[0])).getImpl();
    case Kind::StringAttr:
    case Kind::SymbolRefAttr:
      return hasShape(0, 0, true) ? get() : fail("the attribute holds only text");
    case Kind::TypeAttr:
      if (!hasShape(0, 1) || !isTypeTerm(children[0])) return fail("a type attribute holds a type");
      return get();
    case Kind::ArrayAttr:
      // Passing the key's own child count makes hasShape accept any number of children while still
      // refusing numbers and text.
      if (!hasShape(0, children.size()) || !quab::all_of(children, isAttributeTerm))
        return fail("an array holds attributes");
      return get();
    case Kind::DictionaryAttr: {
      if (!hasShape(0, children.size()) || children.size() % 2 != 0)
        return fail("a dictionary holds names and values");
      NamedAttrList entries;
      bool sorted = true;
      for (size_t i = 0; i < children.size(); i += 2) {
        auto name = dyn_cast<StringAttr>(Attribute(children[i]));
        if (!isAttributeTerm(children[i]) || !name || !isAttributeTerm(children[i + 1]))
          return fail("a dictionary entry is a string and an attribute");
        // The comparison is strict, so a repeated name also counts as unsorted. Names "a", "b"
        // keep the key as it is; "b", "a" and "a", "a" both go through DictionaryAttr::get.
        sorted &= entries.empty() || entries.back().getName() < name.getValue();
        entries.push_back(NamedAttribute(name, Attribute(children[i + 1])));
      }
      // What a writer wrote is sorted already; anything else is sorted as a new dictionary is.
      return sorted ? get() : DictionaryAttr::get(context_, entries).getImpl();
    }
    case Kind::DenseArrayAttr: {
      if (!hasShape(1, 0, true)) return fail("a dense array holds its width and its elements");
      int64_t width = numbers[0];
      // Booleans, and 32-bit and 64-bit integers.
      if (width != 1 && width != 32 && width != 64) return fail("unknown dense array width");
      // Elements are packed bytes: one byte for a boolean, where width / 8 is 0 and the max makes
      // it 1, then four and eight. Twelve bytes are three 32-bit elements but fail for 64-bit
      // ones.
      if (key_.text.size() % std::max<int64_t>(1, width / 8) != 0)
        return fail("a dense array holds whole elements");
      if (width == 1 && !quab::all_of(key_.text, [](char flag) { return flag == 0 || flag == 1; }))
        return fail("a boolean element is 0 or 1");
      return get();
    }
    case Kind::DenseElementsAttr:
      return buildDenseElements();
    case Kind::AffineMapAttr:
      if (!hasShape(0, 1) || !children[0] || children[0]->kind != Kind::AffineMap)
        return fail("an affine map attribute holds a map");
      return get();
    case Kind::StridedLayoutAttr:
      // The first number is required because the offset is always stored; an offset alone is the
      // layout of a shape without sizes.
      if (numbers.empty() || !children.empty() || !key_.text.empty())
        return fail("a strided layout holds an offset and strides");
      return get();
    case Kind::FileLineColLoc:
      // Line and column are kept as 64-bit numbers, so their 32-bit range is checked here.
      if (!hasShape(2, 1) || !isUnsigned32(numbers[0]) || !isUnsigned32(numbers[1]) ||
          !children[0] || children[0]->kind != Kind::StringAttr)
        return fail("a file location holds a file name, a line and a column");
      return get();
    case Kind::DialectAttr:
      return buildDialectTerm();
    default:
      return fail("unknown attribute");
  }
}

const Term* TermBuilder::buildDenseElements() {
  ArrayRef<const Term*> children = key_.children;
  if (!key_.numbers.empty() || !key_.text.empty() || children.empty() || !isTypeTerm(children[0]) ||
      !isa<ShapedType>(childType(0)) || !cast<ShapedType>(childType(0)).hasStaticShape())
    return fail("dense elements have a shaped type of static shape");
  auto type = cast<ShapedType>(childType(0));
  ArrayRef<const Term*> elements = children.drop_front();
  // A single element stands for every position, so a 2x3 shape takes one element or six. A shape
  // with no positions may also have no elements.
  if (elements.size() != 1 && static_cast<int64_t>(elements.size()) != type.getNumElements())
    return fail("dense elements hold one element or one per position");
  SmallVector<Attribute> values;
  for (const Term* element : elements) {
    Attribute value(element);
    if (!isa<IntegerAttr, FloatAttr>(value) ||
        cast<TypedAttr>(value).getType() != type.getElementType())
      return fail("a dense element is a number of the element type");
    values.push_back(value);
  }
  return DenseElementsAttr::get(type, values).getImpl();
}

/// Rebuilt through the arithmetic, which puts the expression in its normal form. The arithmetic
/// brings in no leaves, so the inputs of the parts bound those of the whole.
const Term* TermBuilder::buildAffineExpr() {
  // This must run first: it checks that numbers[0] exists and that the children are expressions,
  // and the code below relies on both.
  const Term* expr = buildAffineExprTerm();
  if (!expr) return nullptr;
  TermChecker::Inputs inputs;
  for (const Term* child : key_.children) {
    TermChecker::Inputs part = checker_.getInputs(child);
    inputs.dims = std::max(inputs.dims, part.dims);
    inputs.symbols = std::max(inputs.symbols, part.symbols);
  }
  auto kind = static_cast<AffineExprKind>(key_.numbers[0]);
  // Bounds are counts and not positions, hence the + 1: a dimension at position 3 needs at least 4
  // dimensions. An operation takes the larger bound of its parts, so d3 + s0 gives 4 dimensions
  // and 1 symbol.
  if (kind == AffineExprKind::Dim) inputs.dims = std::max(inputs.dims, key_.numbers[1] + 1);
  if (kind == AffineExprKind::Symbol)
    inputs.symbols = std::max(inputs.symbols, key_.numbers[1] + 1);
  checker_.addInputs(expr, inputs);
  return expr;
}

const Term* TermBuilder::buildAffineExprTerm() {
  ArrayRef<int64_t> numbers = key_.numbers;
  ArrayRef<const Term*> children = key_.children;
  if (numbers.empty() || !key_.text.empty() || !quab::all_of(children, isExprTerm))
    return fail("an affine expression holds its kind and expressions");
  // The arithmetic keeps the most negative number out of its terms.
  if (quab::is_contained(numbers, INT64_MIN)) return fail("number out of range");
  auto child = [&](size_t index) { return AffineExpr(children[index]); };
  switch (static_cast<AffineExprKind>(numbers[0])) {
    case AffineExprKind::Constant:
      if (!hasShape(2, 0)) return fail("a constant holds its value");
      return getAffineConstantExpr(numbers[1], context_).getImpl();
    case AffineExprKind::Dim:
    case AffineExprKind::Symbol:
      if (!hasShape(2, 0) || numbers[1] < 0 || numbers[1] >= kMaxAffineInputs)
        return fail("a dimension or symbol holds its position");
      return (numbers[0] == static_cast<int64_t>(AffineExprKind::Dim)
                  ? getAffineDimExpr(numbers[1], context_)
                  : getAffineSymbolExpr(numbers[1], context_))
          .getImpl();
    case AffineExprKind::Sum: {
      // The numbers are the kind, the constant and one factor per child. A kind followed by 5, 2,
      // -1 with children d0 and s0 passes, as 4 equals 2 + 2, and builds 5 + d0 * 2 + s0 * -1.
      if (numbers.size() != children.size() + 2) return fail("a sum holds one factor per atom");
      AffineExpr sum = getAffineConstantExpr(numbers[1], context_);
      for (size_t i = 0; i < children.size(); ++i) sum = sum + child(i) * numbers[i + 2];
      return sum.getImpl();
    }
    case AffineExprKind::Product:
    case AffineExprKind::FloorDiv:
    case AffineExprKind::CeilDiv:
    case AffineExprKind::Mod:
    case AffineExprKind::UnfoldedSum: {
      if (!hasShape(1, 2)) return fail("a binary expression holds two sides");
      AffineExpr lhs = child(0), rhs = child(1);
      // The outer switch has already limited the kind to these five, so the default is
      // UnfoldedSum.
      switch (static_cast<AffineExprKind>(numbers[0])) {
        case AffineExprKind::Product:
          return (lhs * rhs).getImpl();
        case AffineExprKind::FloorDiv:
          return lhs.floorDiv(rhs).getImpl();
        case AffineExprKind::CeilDiv:
          return lhs.ceilDiv(rhs).getImpl();
        case AffineExprKind::Mod:
          return (lhs % rhs).getImpl();
        default:
          return (lhs + rhs).getImpl();
      }
    }
  }
  return fail("unknown affine expression kind");
}

const Term* TermBuilder::buildAffineMap() {
  ArrayRef<int64_t> numbers = key_.numbers;
  // The limit itself is allowed here but not for a position: the highest position, 65535, needs a
  // map of 65536 inputs.
  if (!hasShape(2, key_.children.size()) || numbers[0] < 0 || numbers[0] > kMaxAffineInputs ||
      numbers[1] < 0 || numbers[1] > kMaxAffineInputs || !quab::all_of(key_.children, isExprTerm))
    return fail("an affine map holds its input counts and expressions");
  // Compares recorded bounds instead of walking the expressions again. A result using d2 has a
  // bound of 3, so it fits a map of 3 dimensions and fails one of 2.
  bool inRange = quab::all_of(key_.children, [&](const Term* result) {
    TermChecker::Inputs inputs = checker_.getInputs(result);
    return inputs.dims <= numbers[0] && inputs.symbols <= numbers[1];
  });
  return inRange ? get() : fail("a dimension or symbol is past the map's inputs");
}

}  // namespace

// Null is not a type, so callers can use this check on optional children before looking into them.
bool isTypeTerm(const Term* term) { return term && term->kind <= Kind::DialectType; }

namespace {

constexpr StringRef kKindNames[] = {
    "index type",           "integer type",         "float type",        "function type",
    "tensor type",          "unranked tensor type", "memref type",       "unranked memref type",
    "vector type",          "dialect type",         "unit attribute",    "integer attribute",
    "float attribute",      "string attribute",     "symbol reference",  "type attribute",
    "array attribute",      "dictionary attribute", "dense array",       "dense elements",
    "affine map attribute", "strided layout",       "dialect attribute", "unknown location",
    "file location",        "affine expression",    "affine map",
};
// The table is indexed by kind, so its names must follow the order of TermKind. Only the count is
// checked here; a reordered enum still compiles and needs the names moved by hand.
static_assert(std::size(kKindNames) == static_cast<size_t>(Kind::AffineMap) + 1);

/// Terms this small print in a line.
constexpr uint32_t kMaxPrintedWeight = 256;

/// Locations print only where a location belongs.
bool isPrintable(const Term* term) {
  // Null children count as printable because some parts are optional. A location anywhere below
  // the term makes the whole term unprintable.
  return !term || (!isLocationTerm(term) && quab::all_of(term->children, isPrintable));
}

}  // namespace

std::string describeTerm(const Term* term) {
  if (!term) return "nothing";
  std::string text;
  raw_ostream os(text);
  StringRef name = kKindNames[static_cast<size_t>(term->kind)];
  // The weight is tested first, so the recursive isPrintable runs only on small terms. Types,
  // locations, expressions and maps fail isAttributeTerm and get just their kind's name, such as
  // "an integer type" or "a file location".
  if (term->weight > kMaxPrintedWeight || !isAttributeTerm(term) || !isPrintable(term)) {
    os << (quab::is_contained(StringRef("aeiou"), name[0]) ? "an " : "a ") << name;
  } else {
    os << Attribute(term);
  }
  return text;
}

// Rests on the order of TermKind, in which the attributes lie between UnitAttr and DialectAttr.
// Locations come after them, so an array or dictionary cannot hold one directly.
bool isAttributeTerm(const Term* term) {
  return term && term->kind >= Kind::UnitAttr && term->kind <= Kind::DialectAttr;
}

bool isLocationTerm(const Term* term) {
  return term && (term->kind == Kind::UnknownLoc || term->kind == Kind::FileLineColLoc);
}

// The children in the key must be finished terms, since the checks read their kinds. Null means
// the key was refused, and only then is `reason` set.
const Term* TermChecker::build(const TermKey& key, std::string& reason) {
  return TermBuilder(*this, context_, key, reason).build();
}

void TermChecker::addInputs(const Term* expr, Inputs inputs) {
  Inputs& known = inputs_[expr];
  known.dims = std::max(known.dims, inputs.dims);
  known.symbols = std::max(known.symbols, inputs.symbols);
}

}  // namespace tesk::bytecode

namespace tesk::detail {

// Lets code that holds an Attribute, such as the property reader, word its errors like the term
// checks. A null attribute reads as "nothing".
std::string describeAttribute(Attribute attr) { return bytecode::describeTerm(attr.getImpl()); }

}  // namespace tesk::detail
