// Memory effects: what an op does to memory, and what follows from it for dead and free ops.
//
// An op states its effects through `MemoryEffectOpInterface`. An op that does not implement it
// may do anything, unless it carries `RecursiveMemoryEffects`: then its effects are those of the
// ops nested in it, and its own if it also implements the interface.
#pragma once

#include "tesk/ir/OpDefinition.h"

namespace tesk {

namespace SideEffects {

/// What effects act on: memory as a whole by default, or something a family of ops names. There
/// is one object of each resource class.
class Resource {
 public:
  virtual ~Resource() = default;
  Resource(const Resource&) = delete;
  virtual StringRef getName() const = 0;

  template <class Derived>
  class Base;

 protected:
  explicit Resource(TypeID id) : id_(id) {}

 private:
  TypeID id_;
};

template <class Derived>
class Resource::Base : public Resource {
 public:
  static Derived* get() {
    static Derived instance;
    return &instance;
  }

 protected:
  Base() : Resource(TypeID::get<Derived>()) {}
};

/// Memory as a whole.
class DefaultResource : public Resource::Base<DefaultResource> {
 public:
  StringRef getName() const override { return "<Default>"; }
};

/// The stack frame of the nearest op with `AutomaticAllocationScope`.
class AutomaticAllocationScopeResource : public Resource::Base<AutomaticAllocationScopeResource> {
 public:
  StringRef getName() const override { return "AutomaticAllocationScope"; }
};

}  // namespace SideEffects

enum class MemoryEffect : uint8_t { Read, Write, Allocate, Free };

/// One effect, on a value or on a resource as a whole.
class EffectInstance {
 public:
  EffectInstance(MemoryEffect effect,
                 SideEffects::Resource* resource = SideEffects::DefaultResource::get())
      : effect_(effect), resource_(resource) {}
  EffectInstance(MemoryEffect effect, Value value,
                 SideEffects::Resource* resource = SideEffects::DefaultResource::get())
      : effect_(effect), value_(value), resource_(resource) {}

  MemoryEffect getEffect() const { return effect_; }
  bool is(MemoryEffect effect) const { return effect_ == effect; }
  /// Null when the effect is on the resource as a whole.
  Value getValue() const { return value_; }
  SideEffects::Resource* getResource() const { return resource_; }

 private:
  MemoryEffect effect_;
  Value value_;
  SideEffects::Resource* resource_;
};

struct MemoryEffectOpInterfaceMethods {
  /// Appends the effects of the op; nested ops are not asked.
  void (*getEffects)(Operation* op, SmallVectorImpl<EffectInstance>& effects) = nullptr;
};

class MemoryEffectOpInterface
    : public OpInterface<MemoryEffectOpInterface, MemoryEffectOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  /// The methods of an op without effects.
  static const MemoryEffectOpInterfaceMethods& getNoEffectMethods();
  /// The methods of op class `Op`, which has `void getEffects(SmallVectorImpl<EffectInstance>&)`.
  template <class Op>
  static const void* getModel() {
    static const MemoryEffectOpInterfaceMethods methods{
        [](Operation* op, SmallVectorImpl<EffectInstance>& effects) {
          cast<Op>(op).getEffects(effects);
        }};
    return &methods;
  }

  void getEffects(SmallVectorImpl<EffectInstance>& effects) const {
    getMethods()->getEffects(getOperation(), effects);
  }
  /// The effects on `value` alone.
  void getEffectsOn(Value value, SmallVectorImpl<EffectInstance>& effects) const;
  bool hasEffect(MemoryEffect effect) const;
};

/// The model of ops that have no memory effects at all.
struct NoMemoryEffect {
  template <class Op>
  static const void* getModel() {
    return &MemoryEffectOpInterface::getNoEffectMethods();
  }
};

/// Whether `op` leaves memory alone, its nested ops included when it has
/// `RecursiveMemoryEffects`. An op of unknown effects does not.
bool isMemoryEffectFree(Operation* op);

/// Whether `op` could be erased if its results had no uses: it is no terminator, and it and what
/// it holds only read memory or allocate their own results.
bool wouldOpBeTriviallyDead(Operation* op);

/// Whether `op` has no uses and could be erased; see `wouldOpBeTriviallyDead`.
bool isOpTriviallyDead(Operation* op);

}  // namespace tesk
