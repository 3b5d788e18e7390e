// Everything needed to create an op, gathered before the op exists.
#pragma once

#include <memory>

#include "tesk/ir/Operation.h"

namespace tesk {

class OperationState {
 public:
  OperationState(Location loc, OperationName name) : location(loc), name(name) {}
  OperationState(Location loc, StringRef name)
      : OperationState(loc, OperationName(name, loc.getContext())) {}
  OperationState(const OperationState&) = delete;

  TESKContext* getContext() const { return location.getContext(); }

  void addOperands(ValueRange values) { operands.append(values.begin(), values.end()); }
  void addTypes(TypeRange newTypes) { types.append(newTypes.begin(), newTypes.end()); }
  void addAttribute(StringRef attrName, Attribute value) { attributes.set(attrName, value); }
  void addAttributes(ArrayRef<NamedAttribute> entries) { attributes.append(entries); }
  Region* addRegion();
  void addRegion(std::unique_ptr<Region> region) { regions.push_back(std::move(region)); }

  /// The record the op will get, created all absent on first use. Null for an op without one.
  void* getOrAddRawProperties();
  template <class Properties>
  Properties& getOrAddProperties() {
    return *static_cast<Properties*>(getOrAddRawProperties());
  }
  /// Makes the op copy `record`, which must outlive the state.
  void useProperties(const void* record) { properties = record; }
  const void* getRawProperties() const { return properties; }

  Location location;
  OperationName name;
  SmallVector<Value> operands;
  SmallVector<Type> types;
  NamedAttrList attributes;
  SmallVector<std::unique_ptr<Region>, 1> regions;

 private:
  /// Most records fit in the state itself, which never moves.
  static constexpr size_t kInlineWords = 8;

  const void* properties = nullptr;
  void* ownRecord_ = nullptr;
  int64_t inlineProperties_[kInlineWords];
  std::unique_ptr<int64_t[]> ownedProperties_;
};

}  // namespace tesk
