// An op that is owned by its holder and erased with it: a parsed file, a detached copy.
#pragma once

#include "tesk/ir/Operation.h"

namespace tesk {

template <class OpTy = Operation*>
class OwningOpRef {
 public:
  OwningOpRef(std::nullptr_t = nullptr) {}
  OwningOpRef(OpTy op) : op_(op) {}
  OwningOpRef(OwningOpRef&& other) noexcept : op_(other.release()) {}
  OwningOpRef& operator=(OwningOpRef&& other) noexcept {
    if (this != &other) {
      reset();
      op_ = other.release();
    }
    return *this;
  }
  ~OwningOpRef() { reset(); }

  OpTy get() const { return op_; }
  OpTy operator*() const { return op_; }
  auto operator->() const {
    if constexpr (std::is_pointer_v<OpTy>)
      return op_;
    else
      return const_cast<OpTy*>(&op_);
  }
  explicit operator bool() const { return static_cast<bool>(op_); }
  OpTy release() { return std::exchange(op_, nullptr); }
  void reset() {
    if (!op_) return;
    Operation* op = op_;
    op_ = nullptr;
    op->dropAllReferences();
    op->dropAllUses();
    op->erase();
  }

 private:
  OpTy op_ = nullptr;
};

}  // namespace tesk
