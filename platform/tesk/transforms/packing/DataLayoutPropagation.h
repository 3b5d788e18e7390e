// Moving packs and unpacks through elementwise ops, pads and reshapes, so that they meet and
// cancel.
#pragma once

#include "tesk/patterns/OperandControl.h"

namespace tesk::linalg {

/// Decides, for the operand of an op a pack or unpack would move through, whether to move it.
using ControlPropagationFn = OperandControlFn;

/// Moves packs up and unpacks down through elementwise generic ops on tensors (identity maps,
/// parallel loops, no index ops), and cancels a pack and an unpack of one layout that meet:
///
///   pack(generic(x, y) into e)          ->  generic(pack x, pack y) into (pack e)
///   generic(unpack(p), y) into e        ->  unpack(generic(p, pack y) into (pack e)) into e
///   pack(unpack(p)) / unpack(pack(x))   ->  p / x
///
/// A move where a tile might not divide its dimension would compute on padding; it is made only
/// with `poisonPadding`, the padding of the packs it adds then taken as any value. Packs and
/// unpacks also move through pads and reshapes where the layout carries over exactly
/// (PropagationThroughShapes.h); those moves compute nothing, so never on padding.
void populateDataLayoutPropagationPatterns(RewritePatternSet& patterns,
                                           const ControlPropagationFn& control,
                                           bool poisonPadding = false);

}  // namespace tesk::linalg
