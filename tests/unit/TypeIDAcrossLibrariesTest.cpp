// Type identities are the same in every shared library that asks for them.
#include <gtest/gtest.h>

#include "tesk/dialects/arith/ArithDialect.h"

namespace tesk::probe {
TypeID getConstantOpID();
TypeID getDialectID();
}  // namespace tesk::probe

namespace tesk {
namespace {

TEST(TypeIDAcrossLibrariesTest, AnotherLibrarySeesTheSameIdentities) {
  EXPECT_EQ(probe::getConstantOpID(), TypeID::get<arith::ConstantOp>());
  EXPECT_EQ(probe::getDialectID(), TypeID::get<arith::ArithDialect>());
  EXPECT_NE(probe::getConstantOpID(), probe::getDialectID());
}

}  // namespace
}  // namespace tesk
