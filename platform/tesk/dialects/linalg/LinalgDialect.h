// The linalg dialect: structured ops, with pack, unpack and softmax.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
