// Dialects: named groups of ops, types and attributes, loaded into a context on demand, and the
// registry that says which dialects and extensions a context may load.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tesk/ir/OpDescription.h"

namespace tesk {

class DialectExtensionBase;
class OpBuilder;

class Dialect {
 public:
  Dialect(StringRef name, TESKContext* context, TypeID id)
      : name_(name), context_(context), id_(id) {}
  virtual ~Dialect() = default;

  StringRef getNamespace() const { return name_; }
  TESKContext* getContext() const { return context_; }
  TypeID getTypeID() const { return id_; }

  /// The classes of types and attributes that this dialect adds, found by name when parsing.
  ArrayRef<const DialectTerm*> getTerms() const { return terms_; }

  /// Makes one op of this dialect that yields the constant `value` of type `type`, at the
  /// builder's insertion point; null when the dialect has no such op.
  virtual Operation* materializeConstant(OpBuilder& /*builder*/, Attribute /*value*/, Type /*type*/,
                                         Location /*loc*/) {
    return nullptr;
  }

 protected:
  /// Registers op classes; each has a static `getDescription()`.
  template <class... Ops>
  void addOperations() {
    (addOperation(Ops::getDescription()), ...);
  }
  void addOperation(const OpDescription& description);
  void addTerm(const DialectTerm& term) { terms_.push_back(&term); }

 private:
  StringRef name_;
  TESKContext* context_;
  TypeID id_;
  std::vector<const DialectTerm*> terms_;
};

/// Code that runs when all of its dialects are loaded: to attach interfaces, register more ops
/// or load further dialects.
class DialectExtensionBase {
 public:
  DialectExtensionBase(TypeID id, std::vector<std::string> requiredDialects)
      : id_(id), requiredDialects_(std::move(requiredDialects)) {}
  virtual ~DialectExtensionBase() = default;

  TypeID getTypeID() const { return id_; }
  ArrayRef<std::string> getRequiredDialects() const { return requiredDialects_; }
  /// `dialects` are the required ones, in the order they were named.
  virtual void apply(TESKContext* context, ArrayRef<Dialect*> dialects) const = 0;

 private:
  TypeID id_;
  std::vector<std::string> requiredDialects_;
};

/// An extension given by a function.
class FunctionDialectExtension : public DialectExtensionBase {
 public:
  using Function = std::function<void(TESKContext*, ArrayRef<Dialect*>)>;
  FunctionDialectExtension(TypeID id, std::vector<std::string> dialects, Function function)
      : DialectExtensionBase(id, std::move(dialects)), function_(std::move(function)) {}
  void apply(TESKContext* context, ArrayRef<Dialect*> dialects) const override {
    function_(context, dialects);
  }

 private:
  Function function_;
};

class DialectRegistry {
 public:
  using Constructor = std::function<std::unique_ptr<Dialect>(TESKContext*)>;

  /// Registers `DialectTy`, which has a static `getDialectNamespace()` and a constructor from the
  /// context.
  template <class... DialectTy>
  void insert() {
    (insert(TypeID::get<DialectTy>(), DialectTy::getDialectNamespace(),
            [](TESKContext* context) -> std::unique_ptr<Dialect> {
              return std::make_unique<DialectTy>(context);
            }),
     ...);
  }
  void insert(TypeID id, StringRef name, Constructor constructor);

  /// Adds an extension, unless one of the same identity is there already.
  void addExtension(std::unique_ptr<DialectExtensionBase> extension);
  void addExtension(TypeID id, std::vector<std::string> dialects,
                    FunctionDialectExtension::Function function) {
    addExtension(
        std::make_unique<FunctionDialectExtension>(id, std::move(dialects), std::move(function)));
  }

  const Constructor* findConstructor(StringRef name) const;
  ArrayRef<std::shared_ptr<DialectExtensionBase>> getExtensions() const { return extensions_; }
  /// Adds what `other` has and this registry lacks.
  void appendTo(DialectRegistry& other) const;

 private:
  struct Entry {
    TypeID id;
    std::string name;
    Constructor constructor;
  };
  std::vector<Entry> dialects_;
  std::vector<std::shared_ptr<DialectExtensionBase>> extensions_;
};

}  // namespace tesk
