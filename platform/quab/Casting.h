// Checked conversions between handle classes.
//
// A handle class answers `classof` for the general handle of its family, and is built from the
// pointer that `getImpl` gives. A null handle is of no class.
#pragma once

#include <cassert>
#include <type_traits>

namespace quab {

/// Whether `handle` is of one of the classes.
template <class... To, class From>
bool isa(const From& handle) {
  return handle && (To::classof(handle) || ...);
}

template <class To, class From>
To cast(const From& handle) {
  assert(isa<To>(handle));
  if constexpr (std::is_pointer_v<From>) {
    return To(handle);
  } else {
    return To(handle.getImpl());
  }
}

/// `handle` as a `To`, or a null `To`.
template <class To, class From>
To dyn_cast(const From& handle) {
  return isa<To>(handle) ? quab::cast<To>(handle) : To();
}

}  // namespace quab
