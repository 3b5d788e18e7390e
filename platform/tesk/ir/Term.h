// The one representation under types, attributes and affine expressions.
//
// A term is a kind with numbers, children and text. The context keeps one copy of each, so equal
// terms are the same pointer. The classes that users see are views that name these parts.
#pragma once

#include "tesk/ir/Support.h"
#include "tesk/ir/TypeID.h"

namespace tesk {

enum class TermKind : uint8_t {
  // Types.
  Index,
  Integer,
  Float,
  Function,
  RankedTensor,
  UnrankedTensor,
  MemRef,
  UnrankedMemRef,
  Vector,
  DialectType,
  // Attributes.
  UnitAttr,
  IntegerAttr,
  FloatAttr,
  StringAttr,
  SymbolRefAttr,
  TypeAttr,
  ArrayAttr,
  DictionaryAttr,
  DenseArrayAttr,
  DenseElementsAttr,
  AffineMapAttr,
  StridedLayoutAttr,
  DialectAttr,
  // Locations, which are attributes too.
  UnknownLoc,
  FileLineColLoc,
  // Affine expressions and maps.
  AffineExpr,
  AffineMap,
};

/// One case of an enumeration and the keyword that spells it.
struct EnumCase {
  uint32_t value;
  StringRef keyword;
};

/// The keyword of `value`; empty when there is no such case.
StringRef findKeyword(ArrayRef<EnumCase> cases, int64_t value);
std::optional<uint32_t> findValue(ArrayRef<EnumCase> cases, StringRef keyword);

/// A class of types or attributes that a dialect adds, written `!name<parameter>` for a type and
/// `#name<parameter>` for an attribute.
struct DialectTerm {
  /// What stands between the angle brackets, which are left out for `None`. A keyword is kept as
  /// the term's one number, a string as its text, a type as its one child.
  enum class Parameter { None, Keyword, String, Type };

  struct Interface {
    TypeID id;
    const void* methods = nullptr;
  };

  TermKind kind;
  StringRef name;
  Parameter parameter = Parameter::None;
  ArrayRef<EnumCase> keywords = {};
  ArrayRef<Interface> interfaces = {};
};

struct Term;

/// What tells one term from another. Children may be null.
struct TermKey {
  TermKind kind;
  ArrayRef<int64_t> numbers = {};
  ArrayRef<const Term*> children = {};
  StringRef text = {};
  const DialectTerm* dialectTerm = nullptr;

  bool operator==(const TermKey&) const = default;
};

struct Term : TermKey {
  TESKContext* context;
  /// How deep the term nests, and roughly how long its text is. Terms share children, so a short
  /// input can describe an enormous one; readers use these to refuse it.
  uint32_t depth;
  uint32_t weight;

  /// The context's one term of that key; a new one each time for a file location, which nothing
  /// looks up by its key.
  static const Term* get(TESKContext* context, const TermKey& key);
};

/// The base of the views. `Family` is the class whose members compare with each other.
template <class Family>
class TermView {
 public:
  constexpr TermView() = default;
  constexpr TermView(std::nullptr_t) {}
  explicit constexpr TermView(const Term* term) : term_(term) {}

  const Term* getImpl() const { return term_; }
  TESKContext* getContext() const { return term_->context; }
  explicit operator bool() const { return term_ != nullptr; }
  bool operator==(const TermView&) const = default;

  bool is(TermKind kind) const { return term_->kind == kind; }
  bool is(const DialectTerm& dialectTerm) const { return term_->dialectTerm == &dialectTerm; }

  /// How this type or attribute implements `Interface`; null when it does not.
  template <class Interface>
  const DialectTerm::Interface* findInterface() const {
    if (!term_->dialectTerm) return nullptr;
    for (const DialectTerm::Interface& interface : term_->dialectTerm->interfaces)
      if (interface.id == TypeID::get<Interface>()) return &interface;
    return nullptr;
  }

 protected:
  template <class View>
  View child(size_t index) const {
    return View(term_->children[index]);
  }
  template <class View>
  ArrayRef<View> children() const {
    return {reinterpret_cast<const View*>(term_->children.data()),
            term_->children.size() * sizeof(Term*) / sizeof(View)};
  }
  template <class View>
  static ArrayRef<const Term*> asChildren(ArrayRef<View> views) {
    return {reinterpret_cast<const Term* const*>(views.data()),
            views.size() * sizeof(View) / sizeof(Term*)};
  }
  /// The text of a term may hold an array of plain elements.
  template <class Element>
  ArrayRef<Element> textAs() const {
    return ArrayRef<Element>(reinterpret_cast<const Element*>(term_->text.data()),
                             term_->text.size() / sizeof(Element));
  }
  template <class Element>
  static StringRef asText(ArrayRef<Element> elements) {
    return {reinterpret_cast<const char*>(elements.data()), elements.size() * sizeof(Element)};
  }

  const Term* term_ = nullptr;
};

}  // namespace tesk
