// Moving packs up and unpacks down through pads and reshapes, without computing on padding.
#pragma once

#include "tesk/transforms/packing/DataLayoutPropagation.h"

namespace tesk::linalg {

/// Moves packs up and unpacks down through `tensor.pad`, `tensor.expand_shape` and
/// `tensor.collapse_shape`, the layout carried to the other side:
///
///   pack(pad x)        ->  pad'(pack x)         pad(unpack p)        ->  unpack(pad' p)
///   pack(collapse x)   ->  collapse'(pack' x)   expand(unpack p)     ->  unpack'(expand' p)
///   pack(expand x)     ->  expand'(pack' x)     collapse(unpack p)   ->  unpack'(collapse' p)
///
/// A pad moves along a tiled dimension only by whole tiles of a size the tiles divide, with one
/// padding value and not marked nofold. A reshape moves when each tile follows the innermost
/// dimension of its group: the group is that one dimension, or the tile divides its static size;
/// the outer order must keep each group together. A pack moves only from a value it alone uses.
void populatePropagationThroughShapesPatterns(RewritePatternSet& patterns,
                                              const ControlPropagationFn& control);

}  // namespace tesk::linalg
