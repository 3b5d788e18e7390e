// Building index arithmetic that stays in one normal form: the affine ops that produce the
// operands, and the constants among them, are composed into the new map, so that a chain of
// index computations becomes one op, or a constant when it is one.
#pragma once

#include "tesk/dialects/affine/AffineOps.h"

namespace tesk::affine {

/// A map and the values it is applied to: its dimensions, then its symbols.
struct ComposedAffineMap {
  AffineMap map;
  SmallVector<Value> operands;
};

/// `map` applied to `operands`, with every constant operand and every operand that an
/// `affine.apply` yields composed in (through chains of them), and without operands that the
/// results do not use or that repeat one before.
ComposedAffineMap composeAffineMap(AffineMap map, ArrayRef<OpFoldResult> operands);

/// The results of `map` that can decide a min (`isMin`) or a max over `operands`: a result that
/// is never smaller (for a max, never larger) than another one is dropped, judged from the
/// constant ranges of induction variables among the operands. The first of equal results stays.
AffineMap dropDominatedResults(AffineMap map, ValueRange operands, bool isMin);

/// An `affine.apply` of `map` (one result) to the composed operands. `composeAffineMin` asks to
/// compose through `affine.min` producers too, which is not built: it must be false.
AffineApplyOp makeComposedAffineApply(OpBuilder& builder, Location loc, AffineMap map,
                                      ArrayRef<OpFoldResult> operands,
                                      bool composeAffineMin = false);
/// The same for an expression over dimensions, then symbols: the symbols are those the
/// expression names, the dimensions the operands before them.
AffineApplyOp makeComposedAffineApply(OpBuilder& builder, Location loc, AffineExpr expr,
                                      ArrayRef<OpFoldResult> operands,
                                      bool composeAffineMin = false);

/// The same, but an index attribute when the result is a constant, and the operand itself when
/// it is one; nothing is created then.
OpFoldResult makeComposedFoldedAffineApply(OpBuilder& builder, Location loc, AffineMap map,
                                           ArrayRef<OpFoldResult> operands,
                                           bool composeAffineMin = false);
OpFoldResult makeComposedFoldedAffineApply(OpBuilder& builder, Location loc, AffineExpr expr,
                                           ArrayRef<OpFoldResult> operands,
                                           bool composeAffineMin = false);
/// One folded application per result of `map`.
SmallVector<OpFoldResult> makeComposedFoldedMultiResultAffineApply(OpBuilder& builder, Location loc,
                                                                   AffineMap map,
                                                                   ArrayRef<OpFoldResult> operands,
                                                                   bool composeAffineMin = false);

/// The smallest (largest) result of `map` over the composed operands, without the results that
/// cannot decide it: a constant or an operand when that is what remains, else an
/// `affine.min` (`affine.max`).
OpFoldResult makeComposedFoldedAffineMin(OpBuilder& builder, Location loc, AffineMap map,
                                         ArrayRef<OpFoldResult> operands);
OpFoldResult makeComposedFoldedAffineMax(OpBuilder& builder, Location loc, AffineMap map,
                                         ArrayRef<OpFoldResult> operands);

/// What one result of a map over `operands` is, if it can be told now: a constant or one of the
/// operands.
OpFoldResult foldAffineResult(AffineExpr result, unsigned numDims, ValueRange operands);

}  // namespace tesk::affine
