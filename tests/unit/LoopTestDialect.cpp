/*
 * Gives the loop tests a small dialect and builds the contexts they run in. The dialect registers
 * four ops and one keyword attribute, whose term points at a table of device mapping callbacks.
 * Code that asks the attribute for that interface therefore gets its id from the number stored in
 * it.
 */
#include "LoopTestDialect.h"

#include "tesk/dialects/Registration.h"
#include "tesk/dialects/utils/DeviceMappingInterface.h"

namespace tesk::looptest {

namespace {

constexpr EnumCase kThreads[] = {{0, "x"}, {1, "y"}, {2, "z"}};
// The first and third callbacks read the same stored number, so `y`, case 1, gives 1 from both.
const DeviceMappingAttrInterfaceMethods kThreadMapping{
    [](Attribute attr) { return attr.getImpl()->numbers[0]; }, [](Attribute) { return false; },
    [](Attribute attr) { return attr.getImpl()->numbers[0]; }};
const DialectTerm::Interface kThreadInterfaces[] = {
    {TypeID::get<DeviceMappingAttrInterface>(), &kThreadMapping}};
const DialectTerm kThreadTerm{TermKind::DialectAttr, "looptest.thread",
                              DialectTerm::Parameter::Keyword, kThreads, kThreadInterfaces};

class LoopTestDialect : public Dialect {
 public:
  explicit LoopTestDialect(TESKContext* context)
      : Dialect("looptest", context, TypeID::get<LoopTestDialect>()) {
    addOperations<SourceOp, UseOp, WriteOp, SizesOp>();
    addTerm(kThreadTerm);
  }
  static StringRef getDialectNamespace() { return "looptest"; }
};

}  // namespace

std::unique_ptr<TESKContext> makeLoopTestContext() {
  DialectRegistry registry;
  registerPayloadDialects(registry);
  registry.insert<LoopTestDialect>();
  return std::make_unique<TESKContext>(registry);
}

}  // namespace tesk::looptest
