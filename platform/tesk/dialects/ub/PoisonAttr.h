// The poison attribute: a value that is not defined.
#pragma once

#include "tesk/ir/Attributes.h"

namespace tesk::ub {

/// Attributes that stand for an undefined value: a padding value or fold result that any
/// value may replace.
class PoisonAttrInterface : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) {
    return attr.findInterface<PoisonAttrInterface>() != nullptr;
  }
};

/// `#ub.poison`, of no type: the constant a `ub.poison` op yields.
class PoisonAttr : public PoisonAttrInterface {
 public:
  using PoisonAttrInterface::PoisonAttrInterface;
  static bool classof(Attribute attr);
  static PoisonAttr get(TESKContext* context);
};

/// The description of `#ub.poison`, which the ub dialect registers.
const DialectTerm& getPoisonAttrTerm();

}  // namespace tesk::ub
