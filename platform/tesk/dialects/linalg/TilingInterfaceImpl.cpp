/*
 * Hooks the tiling models into each context through two dialect extensions, one keyed to linalg
 * and one to tensor. When an extension runs, it looks up op names already registered in the
 * context and attaches a method table to each. The tables come from the getters declared below,
 * and their addresses are stored in the op names, so they must outlive the contexts.
 */
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/ir/ContextImpl.h"

namespace tesk::linalg {

const TilingInterfaceMethods& getStructuredTilingMethods();
const PartialReductionOpInterfaceMethods& getStructuredPartialReductionMethods();
const TilingInterfaceMethods& getPadTilingMethods();
const TilingInterfaceMethods& getSoftmaxTilingMethods();
const TilingInterfaceMethods& getPackTilingMethods();
const TilingInterfaceMethods& getUnPackTilingMethods();

namespace {

// Empty tags: only their TypeIDs are used, as distinct keys for the two extensions.
struct StructuredTilingExtension {};
struct PadTilingExtension {};

// An op name that is not registered in this context is skipped without an error.
void attach(TESKContext* context, StringRef opName, const TilingInterfaceMethods& methods) {
  if (std::optional<RegisteredOperationName> name =
          RegisteredOperationName::lookup(opName, context))
    name->attachInterface(TypeID::get<TilingInterface>(), &methods);
}

/// Every op of `dialect` that is structured gets the one structured model.
void attachStructuredModels(TESKContext* context, Dialect* dialect) {
  // Walks the op names the context knows at this moment, so an op registered later would get no
  // model from here.
  for (const auto& impl : context->getImpl().opNames) {
    OperationName name(impl.get());
    if (name.getDialect() != dialect || !name.hasInterface<LinalgOp>()) continue;
    name.attachInterface(TypeID::get<TilingInterface>(), &getStructuredTilingMethods());
    name.attachInterface(TypeID::get<PartialReductionOpInterface>(),
                         &getStructuredPartialReductionMethods());
  }
  // These three are attached by name, independently of the LinalgOp test in the loop.
  attach(context, SoftmaxOp::getOperationName(), getSoftmaxTilingMethods());
  attach(context, PackOp::getOperationName(), getPackTilingMethods());
  attach(context, UnPackOp::getOperationName(), getUnPackTilingMethods());
}

}  // namespace

void registerTilingInterfaceModels(DialectRegistry& registry) {
  registry.addExtension(TypeID::get<StructuredTilingExtension>(), {"linalg"},
                        [](TESKContext* context, ArrayRef<Dialect*> dialects) {
                          attachStructuredModels(context, dialects[0]);
                        });
  registry.addExtension(TypeID::get<PadTilingExtension>(), {"tensor"},
                        [](TESKContext* context, ArrayRef<Dialect*>) {
                          attach(context, "tensor.pad", getPadTilingMethods());
                        });
}

}  // namespace tesk::linalg
