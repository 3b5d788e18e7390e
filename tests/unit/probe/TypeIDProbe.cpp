// A second shared library that asks for type identities on its own, as an extension would.
#include "tesk/dialects/arith/ArithDialect.h"

namespace tesk::probe {

[[gnu::visibility("default")]] TypeID getConstantOpID() { return TypeID::get<arith::ConstantOp>(); }
[[gnu::visibility("default")]] TypeID getDialectID() { return TypeID::get<arith::ArithDialect>(); }

}  // namespace tesk::probe
