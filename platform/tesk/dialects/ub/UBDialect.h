// The ub dialect: undefined values.
#pragma once

#include "tesk/dialects/ub/PoisonAttr.h"
#include "tesk/dialects/ub/UBOps.h"
