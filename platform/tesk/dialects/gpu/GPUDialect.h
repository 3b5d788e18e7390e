// The gpu dialect: the attributes that map parallel loops onto the threads and blocks of a
// device and that place buffers in its memories, and the barrier of a block's threads.
#pragma once

#include "tesk/dialects/gpu/GPUOps.h"
#include "tesk/dialects/utils/DeviceMappingInterface.h"
#include "tesk/ir/Dialect.h"

namespace tesk::gpu {

/// The processor dimension a loop dimension goes to: the three hardware dimensions, or a
/// position in the linear numbering of all processors, which the lowering delinearizes.
enum class MappingId : int64_t {
  DimX = 0,
  DimY = 1,
  DimZ = 2,
  LinearDim0 = 3,
  LinearDim1,
  LinearDim2,
  LinearDim3,
  LinearDim4,
  LinearDim5,
  LinearDim6,
  LinearDim7,
  LinearDim8,
  LinearDim9,
};

/// The memories a buffer may live in, numbered as their address spaces.
enum class AddressSpace : int64_t { Global = 1, Workgroup = 2, Private = 3 };

/// `#gpu.thread<x>`, `#gpu.thread<linear_dim_0>`: a loop dimension spread over the threads of a
/// block.
class GPUThreadMappingAttr : public DeviceMappingAttrInterface {
 public:
  using DeviceMappingAttrInterface::DeviceMappingAttrInterface;
  static bool classof(Attribute attr);
  /// `id` is a `MappingId`; null when it names none.
  static GPUThreadMappingAttr get(TESKContext* context, int64_t id);
  static GPUThreadMappingAttr get(TESKContext* context, MappingId id) {
    return get(context, static_cast<int64_t>(id));
  }
  MappingId getMapping() const;
};

/// `#gpu.block<x>`, `#gpu.block<linear_dim_0>`: a loop dimension spread over the blocks of a
/// grid.
class GPUBlockMappingAttr : public DeviceMappingAttrInterface {
 public:
  using DeviceMappingAttrInterface::DeviceMappingAttrInterface;
  static bool classof(Attribute attr);
  static GPUBlockMappingAttr get(TESKContext* context, int64_t id);
  static GPUBlockMappingAttr get(TESKContext* context, MappingId id) {
    return get(context, static_cast<int64_t>(id));
  }
  MappingId getMapping() const;
};

/// `#gpu.memory_space<workgroup>`: the memory that promoted buffers are placed in.
class GPUMemorySpaceMappingAttr : public DeviceMappingAttrInterface {
 public:
  using DeviceMappingAttrInterface::DeviceMappingAttrInterface;
  static bool classof(Attribute attr);
  static GPUMemorySpaceMappingAttr get(TESKContext* context, AddressSpace space);
  AddressSpace getAddressSpace() const;
};

/// `#gpu.address_space<workgroup>`: the memory space of a buffer in one of the device's
/// memories, as a memref type names it.
class AddressSpaceAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr);
  static AddressSpaceAttr get(TESKContext* context, AddressSpace space);
  AddressSpace getValue() const;
};

}  // namespace tesk::gpu
