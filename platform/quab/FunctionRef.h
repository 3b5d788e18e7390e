// A reference to a callable, for callbacks that do not outlive the call they are given to.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace quab {

// Stores the address of a callable with its type erased, next to a small function that knows the
// type, casts back and makes the call, so nothing is copied or allocated.
template <class Signature>
class function_ref;

template <class Result, class... Args>
class function_ref<Result(Args...)> {
 public:
  function_ref(std::nullptr_t = nullptr) {}
  // Excluding function_ref itself keeps copies on the copy constructor; otherwise a copy could
  // point at another function_ref.
  template <class Callable>
  requires(!std::is_same_v<std::remove_cvref_t<Callable>, function_ref> &&
           std::is_invocable_r_v<Result, Callable&, Args...>) function_ref(Callable&& callable)
      : callable_((void*)&callable), call_([](void* erased, Args... args) {
          auto& typed = *reinterpret_cast<std::remove_reference_t<Callable>*>(erased);
          return static_cast<Result>(typed(std::forward<Args>(args)...));
        }) {}

  Result operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }
  // False after default or nullptr construction; operator() needs it to be true.
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* callable_ = nullptr;
  Result (*call_)(void*, Args...) = nullptr;
};

}  // namespace quab
