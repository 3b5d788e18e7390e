// The identity of a C++ class, and what a class of ops, types or attributes implements.
#pragma once

namespace tesk {

/// The address of a variable that exists once per class. The loader merges the copies of that
/// variable, so every shared library sees the same identity.
class TypeID {
 public:
  constexpr TypeID() = default;
  explicit constexpr TypeID(const void* anchor) : anchor_(anchor) {}

  template <class T>
  static constexpr TypeID get() {
    return TypeID(&anchorOf<T>);
  }

  const void* getImpl() const { return anchor_; }
  bool operator==(const TypeID&) const = default;

 private:
  template <class T>
  [[gnu::visibility("default")]] static inline char anchorOf;

  const void* anchor_ = nullptr;
};

}  // namespace tesk
