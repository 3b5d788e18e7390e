// The scf dialect: scf.for, scf.forall with scf.forall.in_parallel, scf.if and scf.yield.
#pragma once

#include "tesk/dialects/scf/SCFOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::scf {

class SCFDialect : public Dialect {
 public:
  explicit SCFDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "scf"; }
};

/// The `scf.for` whose induction variable `value` is; null for any other value.
ForOp getForInductionVarOwner(Value value);

namespace detail {
/// `-> (T1, T2)`: the result types of a loop or conditional, in their text form.
void printResultTypes(OpAsmPrinter& printer, TypeRange types);
}  // namespace detail

}  // namespace tesk::scf
