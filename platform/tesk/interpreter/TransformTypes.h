// The types of script values: handles to payload ops, handles to payload values, and parameters.
//
// Each type says what may be bound to it through one of three type interfaces; the interpreter
// asks before it binds.
#pragma once

#include "tesk/interpreter/DiagnosedSilenceableFailure.h"
#include "tesk/ir/Types.h"

namespace tesk {
class Operation;
class Value;
}  // namespace tesk

namespace tesk::transform {

struct TransformHandleTypeMethods {
  DiagnosedSilenceableFailure (*checkPayload)(Type self, Location loc, ArrayRef<Operation*> ops);
};
struct TransformValueHandleTypeMethods {
  DiagnosedSilenceableFailure (*checkPayload)(Type self, Location loc, ArrayRef<Value> values);
};
struct TransformParamTypeMethods {
  DiagnosedSilenceableFailure (*checkPayload)(Type self, Location loc, ArrayRef<Attribute> params);
};

namespace detail {
template <class Interface, class Methods>
class TransformTypeInterfaceBase : public Type {
 public:
  using Type::Type;
  static bool classof(Type type) { return type.findInterface<Interface>() != nullptr; }

 protected:
  const Methods* methods() const {
    return static_cast<const Methods*>(findInterface<Interface>()->methods);
  }
};
}  // namespace detail

/// The type of a handle to payload ops.
class TransformHandleTypeInterface
    : public detail::TransformTypeInterfaceBase<TransformHandleTypeInterface,
                                                TransformHandleTypeMethods> {
 public:
  using TransformTypeInterfaceBase::TransformTypeInterfaceBase;
  /// Whether `ops` may be bound to a handle of this type; the failure is at `loc`.
  DiagnosedSilenceableFailure checkPayload(Location loc, ArrayRef<Operation*> ops) const {
    return methods()->checkPayload(*this, loc, ops);
  }
};

/// The type of a handle to payload values.
class TransformValueHandleTypeInterface
    : public detail::TransformTypeInterfaceBase<TransformValueHandleTypeInterface,
                                                TransformValueHandleTypeMethods> {
 public:
  using TransformTypeInterfaceBase::TransformTypeInterfaceBase;
  DiagnosedSilenceableFailure checkPayload(Location loc, ArrayRef<Value> values) const {
    return methods()->checkPayload(*this, loc, values);
  }
};

/// The type of a parameter: a list of attributes.
class TransformParamTypeInterface
    : public detail::TransformTypeInterfaceBase<TransformParamTypeInterface,
                                                TransformParamTypeMethods> {
 public:
  using TransformTypeInterfaceBase::TransformTypeInterfaceBase;
  DiagnosedSilenceableFailure checkPayload(Location loc, ArrayRef<Attribute> params) const {
    return methods()->checkPayload(*this, loc, params);
  }
};

namespace detail {
extern const DialectTerm kAnyOpType;
extern const DialectTerm kOperationType;
extern const DialectTerm kAnyValueType;
extern const DialectTerm kAnyParamType;
extern const DialectTerm kParamType;
extern const DialectTerm kAffineMapParamType;
}  // namespace detail

/// `!transform.any_op`: any payload ops.
class AnyOpType : public Type {
 public:
  using Type::Type;
  static bool classof(Type type) { return type.is(detail::kAnyOpType); }
  static AnyOpType get(TESKContext* context);
};

/// `!transform.op<"name">`: payload ops of that name only.
class OperationType : public Type {
 public:
  using Type::Type;
  static bool classof(Type type) { return type.is(detail::kOperationType); }
  static OperationType get(TESKContext* context, StringRef operationName);
  StringRef getOperationName() const { return term_->text; }
};

/// `!transform.any_value`: any payload values.
class AnyValueType : public Type {
 public:
  using Type::Type;
  static bool classof(Type type) { return type.is(detail::kAnyValueType); }
  static AnyValueType get(TESKContext* context);
};

/// `!transform.any_param`: any attributes.
class AnyParamType : public Type {
 public:
  using Type::Type;
  static bool classof(Type type) { return type.is(detail::kAnyParamType); }
  static AnyParamType get(TESKContext* context);
};

/// `!transform.param<T>`: attributes of one kind: integers of type T when T is an integer type,
/// else attributes whose type is T.
class ParamType : public Type {
 public:
  using Type::Type;
  static bool classof(Type type) { return type.is(detail::kParamType); }
  static ParamType get(Type elementType);
  Type getType() const { return child<Type>(0); }
};

/// `!transform.affine_map`: affine map attributes.
class AffineMapParamType : public Type {
 public:
  using Type::Type;
  static bool classof(Type type) { return type.is(detail::kAffineMapParamType); }
  static AffineMapParamType get(TESKContext* context);
};

}  // namespace tesk::transform
