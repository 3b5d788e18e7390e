// Attributes that map the dimensions of a parallel loop onto the processors of a device, and
// attributes that mask off some of those processors.
//
// A dialect gives one of its attribute classes the interface through the interfaces of its
// `DialectTerm`: an entry of the interface's identity whose methods are a table below.
#pragma once

#include "tesk/ir/Attributes.h"

namespace tesk {

struct DeviceMappingAttrInterfaceMethods {
  /// Which processor dimension the loop dimension goes to; ids are unique within one loop.
  int64_t (*getMappingId)(Attribute);
  /// Whether the processors are counted as one linear range rather than along a dimension.
  bool (*isLinearMapping)(Attribute);
  /// The position of the dimension among the mappings of its kind.
  int64_t (*getRelativeIndex)(Attribute);
};

class DeviceMappingAttrInterface : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) {
    return attr.findInterface<DeviceMappingAttrInterface>() != nullptr;
  }

  int64_t getMappingId() const { return methods()->getMappingId(*this); }
  bool isLinearMapping() const { return methods()->isLinearMapping(*this); }
  int64_t getRelativeIndex() const { return methods()->getRelativeIndex(*this); }

 private:
  const DeviceMappingAttrInterfaceMethods* methods() const {
    return static_cast<const DeviceMappingAttrInterfaceMethods*>(
        findInterface<DeviceMappingAttrInterface>()->methods);
  }
};

/// An attribute that masks off some of the processors of a mapping. Mapping lists accept it
/// beside the mapping attributes; no attribute here implements it, so it has no methods.
class DeviceMaskingAttrInterface : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) {
    return attr.findInterface<DeviceMaskingAttrInterface>() != nullptr;
  }
};

}  // namespace tesk
