// The structured matchers: `transform.match.structured`, its yield and its predicates.
#pragma once

#include "tesk/linalg/LinalgMatchOpsGen.h"
