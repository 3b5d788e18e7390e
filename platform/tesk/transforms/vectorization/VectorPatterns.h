// Rewrite patterns that tidy vector code after vectorization, so that it ends as few, plain
// ops: transfers whose maps only walk the source in order, one contraction per matrix product,
// elementwise work on the smallest vectors, and transfers that read and write the tensors
// around their slices directly. Each populate function adds one family to a pattern set; the
// greedy driver runs them together.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk::vector {

/// Transfers whose maps transpose or broadcast become plain transfers, with the source's
/// dimensions in order, and explicit vector ops:
///
///   v = transfer_read m[i, j] (d0, d1) -> (d1, 0, d0)
///     ->  p = transfer_read m[i, j] (d0, d1) -> (d0, d1);  v = transpose(broadcast(p))
///   transfer_write v, m[i, j] (d0, d1) -> (d1, d0)
///     ->  transfer_write transpose(v), m[i, j] (d0, d1) -> (d0, d1)
///
/// A mask follows the lanes through the transpose. A masked read whose lanes only reach
/// reductions and contractions under the same mask drops its mask, since the lanes it turns off
/// are never combined. Refuses other masked broadcasting reads, reads that broadcast every lane
/// and writes that broadcast.
void populateVectorTransferPermutationMapLoweringPatterns(RewritePatternSet& patterns,
                                                          PatternBenefit benefit = 1);

/// A sum of products becomes one contraction, and broadcasts and transposes of its operands
/// fold into its indexing maps:
///
///   r = multi_reduction<add>(mul(a, b), acc) [2]   ->   r = contract(a, b, acc)
///   contract(broadcast(a), transpose(b), acc)      ->   contract(a, b, acc) with composed maps
///
/// Under `vector.mask` the contraction keeps the mask, which covers the same loops. Refuses a
/// broadcast whose fold would leave a loop that no operand indexes. A sum of the product of two
/// reads of tensors becomes its contraction as soon as one of the broadcasting or transposing
/// reads is met, ahead of the reads' lowering, where that ends in the same contraction.
void populateVectorReductionToContractPatterns(RewritePatternSet& patterns,
                                               PatternBenefit benefit = 1);

/// Elementwise ops move below the broadcasts and transposes of their operands, to work on the
/// smaller vectors:
///
///   add(broadcast(a), broadcast(b))   ->   broadcast(add(a, b))
///   add(transpose(a, p), splat c)     ->   transpose(add(a, splat c), p)
///
/// Every operand must come from the same kind of op with one source type (a splat constant
/// fits any). Refuses ops whose operands' sources differ.
void populateSinkVectorOpsPatterns(RewritePatternSet& patterns, PatternBenefit benefit = 1);

/// Signed and float extensions of a contraction's operands to its accumulator's element type
/// fold into it, which extends them itself:
///
///   contract(extf(a : f16 -> f32), extf(b), acc : f32)   ->   contract(a, b, acc)
///
/// An unsigned extension does not fold: a contraction extends integers as signed.
void populateFoldArithExtensionPatterns(RewritePatternSet& patterns);

/// A fixed-length `vector.step` becomes a constant `[0, 1, ..., n - 1]`; a scalable one stays.
void populateVectorStepLoweringPatterns(RewritePatternSet& patterns, PatternBenefit benefit = 1);

/// The transfers' own tidying:
///
///   - a dimension whose lanes provably stay inside the source (constant or bounded index,
///     static extent) is marked in bounds;
///   - a write into a tensor that the next write of the same lanes overwrites whole is dropped.
///
/// A read of what a write just put in a tensor folds by the read's own fold.
void populateVectorTransferCanonicalizationPatterns(RewritePatternSet& patterns);

}  // namespace tesk::vector

namespace tesk::tensor {

/// Slices around transfers fold into them:
///
///   transfer_read (extract_slice t[o] [s] [1]) [i]        ->   transfer_read t[o + i]
///   insert_slice (transfer_write v, init[0]) into d[o]   ->   transfer_write v, d[o]
///
/// The read must be in bounds of the slice in every dimension (a lane past the slice would
/// read the tensor instead of the padding), the slice of unit strides; the write must cover
/// its whole tensor, unmasked, and the insertion keep every dimension.
void populateFoldTensorSubsetIntoVectorTransferPatterns(RewritePatternSet& patterns);

}  // namespace tesk::tensor
