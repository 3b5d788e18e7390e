/*
 * Answers what ops do to memory by asking them through their interface. The checks for an op being
 * free of effects or erasable share one walk over the op and what it holds, and differ only in the
 * callback that accepts or refuses each effect. The first refusal ends the walk with false.
 */
#include "tesk/ir/SideEffects.h"

namespace tesk {

const MemoryEffectOpInterfaceMethods& MemoryEffectOpInterface::getNoEffectMethods() {
  static const MemoryEffectOpInterfaceMethods methods{
      .getEffects = [](Operation*, SmallVectorImpl<EffectInstance>&) {}};
  return methods;
}

void MemoryEffectOpInterface::getEffectsOn(Value value,
                                           SmallVectorImpl<EffectInstance>& effects) const {
  SmallVector<EffectInstance, 4> all;
  getEffects(all);
  // An effect on a resource as a whole has a null value and is not reported for a real `value`, so
  // an empty result does not prove that `value` is untouched.
  for (const EffectInstance& effect : all)
    if (effect.getValue() == value) effects.push_back(effect);
}

bool MemoryEffectOpInterface::hasEffect(MemoryEffect effect) const {
  SmallVector<EffectInstance, 4> effects;
  getEffects(effects);
  return quab::any_of(effects, [&](const EffectInstance& each) { return each.is(effect); });
}

namespace {

/// Whether `op` and, when its effects are recursive, everything nested in it pass `allowed` for
/// each effect. An op of unknown effects fails.
bool allEffectsAllowed(Operation* root,
                       function_ref<bool(Operation*, const EffectInstance&)> allowed) {
  SmallVector<Operation*, 8> pending = {root};
  while (!pending.empty()) {
    Operation* op = pending.pop_back_val();
    bool recursive = op->hasTrait<OpTrait::RecursiveMemoryEffects>();
    if (auto effectOp = dyn_cast<MemoryEffectOpInterface>(op)) {
      SmallVector<EffectInstance, 4> effects;
      effectOp.getEffects(effects);
      for (const EffectInstance& effect : effects)
        if (!allowed(op, effect)) return false;
    } else if (!recursive) {
      return false;
    }
    if (!recursive) continue;
    for (Region& region : op->getRegions())
      for (Block& block : region)
        for (Operation& nested : block) pending.push_back(&nested);
  }
  return true;
}

}  // namespace

bool isMemoryEffectFree(Operation* op) {
  return allEffectsAllowed(op, [](Operation*, const EffectInstance&) { return false; });
}

bool wouldOpBeTriviallyDead(Operation* op) {
  // Only the root is tested here; a nested terminator goes through the walk, where having neither
  // the interface nor the trait makes the answer false.
  if (op->hasTrait<OpTrait::IsTerminator>()) return false;
  return allEffectsAllowed(op, [](Operation* owner, const EffectInstance& effect) {
    if (effect.is(MemoryEffect::Read)) return true;
    // An allocation that nobody can reach is no effect.
    if (!effect.is(MemoryEffect::Allocate)) return false;
    // `owner` is the op that stated the effect, perhaps one nested in the root. An allocation that
    // names no value fails.
    Value value = effect.getValue();
    return value && value.getDefiningOp() == owner;
  });
}

bool isOpTriviallyDead(Operation* op) { return op->use_empty() && wouldOpBeTriviallyDead(op); }

}  // namespace tesk
