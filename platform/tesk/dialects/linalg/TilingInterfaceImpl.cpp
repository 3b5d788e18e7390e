#include "tesk/dialects/linalg/TilingInterfaceImpl.h"

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/ir/ContextImpl.h"

namespace tesk::linalg {

const TilingInterfaceMethods& getStructuredTilingMethods();

namespace {

struct StructuredTilingExtension {};

/// Every op of `dialect` that is structured gets the one structured model.
void attachStructuredModels(TESKContext* context, Dialect* dialect) {
  for (const auto& impl : context->getImpl().opNames) {
    OperationName name(impl.get());
    if (name.getDialect() != dialect || !name.hasInterface<LinalgOp>()) continue;
    name.attachInterface(TypeID::get<TilingInterface>(), &getStructuredTilingMethods());
  }
}

}  // namespace

void registerTilingInterfaceModels(DialectRegistry& registry) {
  registry.addExtension(TypeID::get<StructuredTilingExtension>(), {"linalg"},
                        [](TESKContext* context, ArrayRef<Dialect*> dialects) {
                          attachStructuredModels(context, dialects[0]);
                        });
}

}  // namespace tesk::linalg
