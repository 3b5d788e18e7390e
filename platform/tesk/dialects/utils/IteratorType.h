// Whether a loop of a computation is parallel (its iterations independent) or a reduction
// (its iterations combine into one value).
#pragma once

#include <cstdint>

namespace tesk::utils {

enum class IteratorType : uint8_t { parallel, reduction };

}  // namespace tesk::utils
