// The transform dialect: script ops and handle types, and the extensions that add ops to it.
#pragma once

#include <functional>

#include "tesk/interpreter/TransformOps.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Dialect.h"

namespace tesk::transform {

class TransformDialect : public Dialect {
 public:
  explicit TransformDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "transform"; }

  /// Registers each op class unless a class of the same identity is registered already; a name
  /// registered under another identity is reported and ends the process.
  template <class... OpTys>
  void addOperationsChecked() {
    (addOperationIfNew(TypeID::get<OpTys>(), OpTys::getDescription()), ...);
  }

  /// Ends the process: two op classes claim `opName`.
  [[noreturn]] static void reportDuplicateOpRegistration(StringRef opName);

 private:
  void addOperationIfNew(TypeID id, const OpDescription& description);
};

/// An extension that adds ops to the transform dialect when it loads, after loading the dialects
/// those ops depend on and the dialects their transforms create. `DerivedTy` gives the identity.
template <class DerivedTy>
class TransformDialectExtension : public DialectExtensionBase {
 public:
  void apply(TESKContext* context, ArrayRef<Dialect*> dialects) const final {
    auto* transformDialect = static_cast<TransformDialect*>(dialects.front());
    for (const auto& load : dependentLoaders_) load(context);
    if (!buildOnly_)
      for (const auto& load : generatedLoaders_) load(context);
    for (const auto& init : opInitializers_) init(transformDialect);
  }

 protected:
  explicit TransformDialectExtension(bool buildOnly = false)
      : DialectExtensionBase(TypeID::get<DerivedTy>(), {"transform"}), buildOnly_(buildOnly) {}

  template <class... OpTys>
  void registerTransformOps() {
    opInitializers_.push_back(
        [](TransformDialect* dialect) { dialect->addOperationsChecked<OpTys...>(); });
  }
  /// A dialect the added ops use.
  template <class DialectTy>
  void declareDependentDialect() {
    dependentLoaders_.push_back(&load<DialectTy>);
  }
  /// A dialect whose ops the transforms create; left out by a build-only extension.
  template <class DialectTy>
  void declareGeneratedDialect() {
    generatedLoaders_.push_back(&load<DialectTy>);
  }

 private:
  /// Loads `DialectTy`, also when the host's registry does not name it: the added ops need it.
  template <class DialectTy>
  static void load(TESKContext* context) {
    StringRef name = DialectTy::getDialectNamespace();
    if (context->isLoadingDialect(name)) return;
    context->getOrLoadDialect(name, [context] { return std::make_unique<DialectTy>(context); });
  }

  std::vector<std::function<void(TransformDialect*)>> opInitializers_;
  std::vector<void (*)(TESKContext*)> dependentLoaders_;
  std::vector<void (*)(TESKContext*)> generatedLoaders_;
  bool buildOnly_;
};

}  // namespace tesk::transform
