// How the ops of linalg, and `tensor.pad`, compute one tile of their iteration space: the
// models of `TilingInterface`, attached when their dialects load.
//
// The models live beside linalg rather than among the transformations because the payload
// registration, which attaches them, may only reach the dialects.
#pragma once

#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/ir/Dialect.h"

namespace tesk::linalg {

/// Makes every structured op (through `LinalgOp`, whatever its name), `linalg.pack`,
/// `linalg.unpack`, `linalg.softmax` and `tensor.pad` implement `TilingInterface` in the
/// contexts that `registry` builds, and every structured op `PartialReductionOpInterface`. The
/// partial-reduction methods refuse an op whose body combines an init in a way they do not
/// know, a loop that is not a reduction or is given twice, buffers, and an init whose map names
/// a tiled loop.
void registerTilingInterfaceModels(DialectRegistry& registry);

/// The slice of `source` at `offsets` and `sizes` with unit strides: `tensor.extract_slice` or
/// `memref.subview`; `source` itself when the slice is all of it.
Value makeTileSlice(OpBuilder& b, Location loc, Value source, ArrayRef<OpFoldResult> offsets,
                    ArrayRef<OpFoldResult> sizes, SmallVectorImpl<Operation*>* created = nullptr);

/// The size of dimension `dim` of `shaped`: a number, or a `tensor.dim` / `memref.dim`.
OpFoldResult makeDimSize(OpBuilder& b, Location loc, Value shaped, int64_t dim);

/// The value that leaves the combiner of init `init` of `op` unchanged: 0 for a sum (-0.0 for
/// floats), 1 for a product, the largest value for a min, the smallest for a max, all ones for
/// `and`, 0 for `or` and `xor`. Null when the body does not fold the init by one known combiner.
TypedAttr getReductionIdentity(LinalgOp op, unsigned init);

}  // namespace tesk::linalg
