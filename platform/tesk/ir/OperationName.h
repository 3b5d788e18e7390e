// The name of an op, with what its registration says about it.
#pragma once

#include <vector>

#include "tesk/ir/OpDescription.h"

namespace tesk {

class Dialect;

namespace detail {

struct OperationNameImpl {
  std::string name;
  TESKContext* context = nullptr;
  Dialect* dialect = nullptr;
  /// Null while the name is not registered.
  const OpDescription* description = nullptr;
  /// The description's interfaces, and those attached later.
  std::vector<InterfaceEntry> interfaces;
  /// The inherent attribute names in record order, then the segment sizes' name.
  std::vector<StringRef> attributeNames;
};

}  // namespace detail

class OperationName {
 public:
  explicit OperationName(detail::OperationNameImpl* impl = nullptr) : impl_(impl) {}
  /// The context's entry of that name, created unregistered if there is none.
  OperationName(StringRef name, TESKContext* context);

  StringRef getStringRef() const { return impl_->name; }
  TESKContext* getContext() const { return impl_->context; }
  /// The part before the first dot.
  StringRef getDialectNamespace() const;
  Dialect* getDialect() const { return impl_->dialect; }
  bool isRegistered() const { return impl_->description != nullptr; }
  const OpDescription* getDescription() const { return impl_->description; }
  /// The identity of the op class; none for an unregistered name.
  TypeID getTypeID() const { return isRegistered() ? impl_->description->typeID : TypeID(); }

  bool hasTrait(TypeID id) const { return isRegistered() && impl_->description->hasTrait(id); }
  template <class Trait>
  bool hasTrait() const {
    return hasTrait(TypeID::get<Trait>());
  }
  /// The methods of an interface this op implements; null when it does not.
  const void* getInterface(TypeID id) const;
  template <class Interface>
  bool hasInterface() const {
    return getInterface(TypeID::get<Interface>()) != nullptr;
  }
  /// Adds or replaces how this op implements an interface.
  void attachInterface(TypeID id, const void* methods);
  ArrayRef<StringRef> getAttributeNames() const { return impl_->attributeNames; }

  detail::OperationNameImpl* getImpl() const { return impl_; }
  bool operator==(const OperationName&) const = default;

 private:
  detail::OperationNameImpl* impl_;
};

inline raw_ostream& operator<<(raw_ostream& os, OperationName name) {
  return os << name.getStringRef();
}

/// A registered op name.
class RegisteredOperationName : public OperationName {
 public:
  using OperationName::OperationName;
  /// The registered name, if `name` is one.
  static std::optional<RegisteredOperationName> lookup(StringRef name, TESKContext* context);
  /// The op class of that identity, if one is registered.
  static std::optional<RegisteredOperationName> lookup(TypeID id, TESKContext* context);
};

}  // namespace tesk
