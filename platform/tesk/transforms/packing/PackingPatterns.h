// Pattern families on `linalg.pack` and `linalg.unpack`: lowering them in place, folding the ops
// around them into them, and dropping those of an empty tensor.
#pragma once

#include "tesk/patterns/OperandControl.h"

namespace tesk::linalg {

/// Every pack and unpack on tensors becomes the ops `lowerPack` and `lowerUnPack` build:
///
///   p = pack x   ->   pad, expand_shape, transpose (or pad and insert_slice when pad-like)
///   u = unpack p ->   transpose, collapse_shape, extract_slice, copy (or one extract_slice)
void populateDecomposePackUnpackPatterns(RewritePatternSet& patterns);

/// Decides, for the operand that a fold would take into a pack or unpack, whether to fold it;
/// an empty function folds every one.
using ControlFoldIntoPackUnpackFn = OperandControlFn;

/// Folds into packs and unpacks what they can do themselves:
///
///   pack (pad x high[h] value p)          ->  pack x padding_value(p)
///   extract_slice (unpack p into d)[0][s] ->  unpack p into (extract_slice d[0][s])
///   pack (transpose x)                    ->  pack x, its dimension lists permuted
///   transpose (unpack p into d) into e    ->  unpack p into e, its dimension lists permuted
///
/// A pad folds only when it pads at the high end alone, with one value, by less than reaches
/// another tile of the pack; a slice only from the origin with unit strides and no fewer tiles.
void populateFoldIntoPackAndUnpackPatterns(RewritePatternSet& patterns,
                                           const ControlFoldIntoPackUnpackFn& control = nullptr);

/// A pack without padding value, or an unpack, of a `tensor.empty` is its destination:
/// the packed elements were undefined, so the destination's are as good.
void populateFoldPackUnpackIntoTensorEmptyPatterns(RewritePatternSet& patterns);

}  // namespace tesk::linalg
