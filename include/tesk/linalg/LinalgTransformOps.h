// The library's transform ops, and what their hand-written parts share.
#pragma once

#include "tesk/linalg/LinalgTransformOpsGen.h"

namespace tesk::transform {

/// The interface of `value`, when it is one.
inline std::optional<MatchInterfaceEnum> symbolizeMatchInterfaceEnum(unsigned value) {
  if (value > static_cast<unsigned>(MatchInterfaceEnum::LoopLikeInterface)) return std::nullopt;
  return static_cast<MatchInterfaceEnum>(value);
}

}  // namespace tesk::transform
