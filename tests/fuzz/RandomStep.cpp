/*
 * Writes a transform script that applies one step to one op of a payload. `makeRandomStep` takes a
 * row of the table, walks the payload for ops that the row's `Aim` admits, mostly narrows them to
 * those `preferred` names, and pairs them with a loop where the row needs one. It then describes
 * the chosen op in a `Target` and puts the row's text after the ops that bind `%t` and `%loop`.
 * Rows rely on those two names and on `%root`, and they are known outside by their position in the
 * table. The payload is only read here, and the result is text.
 */
#include "RandomStep.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>

#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/func/FuncDialect.h"
#include "tesk/dialects/interfaces/ViewLikeInterfaces.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Types.h"

namespace tesk::fuzz {
namespace {

using Rng = std::mt19937_64;

/// What a step knows of the payload op it is aimed at.
struct Target {
  // Points into the payload under `root`, so it holds only while the payload is unchanged. It has
  // no default: `makeRandomStep` sets it before a row reads it.
  Operation* op;
  std::string name;
  /// Loops of a structured op, zero for others; their extents, kDynamic where unknown.
  unsigned loops = 0;
  // Indexed by loop, like `extents`; both stay empty for an op that is not structured.
  std::vector<int64_t> ranges;
  /// Upper bounds of those extents when the payload runs, -1 where none shows.
  std::vector<int64_t> extents;
  // Counts the destinations too, so an operand index drawn below it may name an output.
  unsigned numOperands = 0;
};

// What a row can be aimed at; `aimedAt` decides which ops qualify. A new value needs a case there,
// or it matches no op and the step is never written. No row uses `Any`: `makeRandomStep` puts it
// in place of the row's own aim now and then.
enum class Aim {
  Structured,
  Contraction,
  Conv2D,
  Reduction,
  Pad,
  Pack,
  Unpack,
  Producer,
  InsertSlice,
  Copy,
  LinalgCopy,
  Winograd,
  Softmax,
  Function,
  InLoop,
  PackConsumer,
  Any
};

/// Writes the transform ops of one step on `%t`, and `%loop` when the row asks for a loop.
using Writer = std::function<std::string(Rng&, const Target&)>;

// One kind of step. `preferred` compares the name as text, so renaming a row also means changing
// it there, or the row loses its preference without notice.
struct Row {
  const char* name;
  Aim aim;
  // `%loop` is bound only when this is set, so a writer that mentions it must set it.
  bool needsLoop;
  Writer write;
};

std::string list(const std::vector<int64_t>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

/// `%r0, ..., %rN-1 = ` for n results.
std::string bind(unsigned n) {
  // bind(3) gives "%r0, %r1, %r2 = ". For no results it gives nothing, as the text of an op
  // without results has no equals sign.
  std::string text;
  for (unsigned i = 0; i < n; ++i) text += (i ? ", %r" : "%r") + std::to_string(i);
  return n ? text + " = " : "";
}

/// `(!transform.any_op, ...) -> (...)` for `in` operands and `out` results.
std::string signature(unsigned in, unsigned out) {
  auto types = [](unsigned n) {
    std::string text;
    for (unsigned i = 0; i < n; ++i) text += (i ? ", " : "") + std::string("!transform.any_op");
    return n == 1 ? text : "(" + text + ")";
  };
  // `types` leaves a single type bare, which is right for a result, but operands need their
  // brackets even when there is one: signature(1, 2) gives "(!transform.any_op) ->
  // (!transform.any_op, !transform.any_op)".
  std::string from = types(in);
  if (in == 1) from = "(" + from + ")";
  return from + " -> " + types(out);
}

/// Sizes for `n` loops: zeros (left alone), ones, sizes that do not divide, and now and then one
/// too many or too few.
std::vector<int64_t> sizes(Rng& rng, unsigned n, bool allowZero = true) {
  // One call in 20 returns a list of another length than asked for, so callers must use its own
  // size and not `n`. For n = 0 the lower branch stays at 0, where an unsigned subtraction would
  // wrap.
  if (rng() % 20 == 0) n = rng() % 2 ? n + 1 : (n ? n - 1 : 0);
  constexpr int64_t kSizes[] = {0, 0, 1, 2, 3, 4, 5, 8, 16};
  std::vector<int64_t> result;
  for (unsigned i = 0; i < n; ++i) {
    int64_t size = kSizes[rng() % std::size(kSizes)];
    // Without zeros, a drawn 0 turns into 2, so no second draw is needed.
    result.push_back(!allowZero && size == 0 ? 2 : size);
  }
  return result;
}

/// Thread counts whose product stays small: past it, later counts are left out (0), so that
/// the loops stay quick to evaluate.
std::vector<int64_t> threads(Rng& rng, unsigned n) {
  std::vector<int64_t> counts = sizes(rng, n);
  int64_t product = 1;
  for (int64_t& count : counts) {
    // {16, 5, 3} becomes {16, 0, 3}: 16 * 5 = 80 is past the bound and is dropped, after which 16
    // * 3 = 48 still fits. A count of 0 enters the product as 1.
    if (count && product * count > 64) count = 0;
    product *= std::max<int64_t>(count, 1);
  }
  return counts;
}

// For the tiling steps this is also the number of loops made, one for each size that is not 0, so
// it sets how many handles the text must bind.
unsigned nonZero(const std::vector<int64_t>& values) {
  return std::count_if(values.begin(), values.end(), [](int64_t v) { return v != 0; });
}

std::vector<int64_t> permutation(Rng& rng, unsigned n) {
  std::vector<int64_t> perm(n);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  return perm;
}

// Below the number of loops, or 0 for an op without loops, where the remainder would divide by
// zero.
int64_t dimension(Rng& rng, const Target& t) { return t.loops ? int64_t(rng() % t.loops) : 0; }

// False for a dimension past the ranges too, which covers an op that is not structured and has
// none.
bool staticAt(const Target& t, int64_t d) {
  return d < int64_t(t.ranges.size()) && t.ranges[d] != ShapedType::kDynamic;
}

// Declared ahead because it and `indexBound` call each other. Each call passes on a depth one
// greater, and `extentBound` gives up past 16, which ends a long chain of definitions.
std::optional<int64_t> extentBound(Value value, int64_t dim, unsigned depth = 0);

/// An upper bound of an index when the payload runs, where it shows: 13 for an index argument
/// of the function, as the evaluator passes, a constant, the least constant of a minimum, or a
/// bound of the extent a dim op asks for.
std::optional<int64_t> indexBound(Value index, unsigned depth) {
  if (std::optional<int64_t> constant = getConstantIntValue(index)) return constant;
  // Only arguments of the function have a known value. The induction variable of a loop is a block
  // argument as well, and gives no bound.
  if (auto argument = dyn_cast<BlockArgument>(index)) {
    Operation* owner = argument.getOwner()->getParentOp();
    if (owner && isa<func::FuncOp>(owner)) return 13;
    return std::nullopt;
  }
  Operation* def = index.getDefiningOp();
  // A minimum is at most each of its results, so each constant among them is a bound: (d0) -> (3,
  // 7 - d0) gives 3. Without a constant there is none.
  if (auto min = dyn_cast<affine::AffineMinOp>(def)) {
    std::optional<int64_t> least;
    for (AffineExpr result : min.getMap().getResults())
      if (std::optional<int64_t> constant = result.getConstant())
        least = least ? std::min(*least, *constant) : *constant;
    return least;
  }
  std::string_view name = def->getName().getStringRef();
  // The extent asked for is followed only when its position is a constant; otherwise it is unknown
  // which dimension to look at.
  if ((name == "tensor.dim" || name == "memref.dim") && def->getNumOperands() == 2)
    if (std::optional<int64_t> dim = getConstantIntValue(def->getOperand(1)))
      return extentBound(def->getOperand(0), *dim, depth + 1);
  return std::nullopt;
}

/// An upper bound of extent `dim` of the shaped `value` when the payload runs, where the ops
/// that make it show one: 13 for a dynamic extent of an argument, the size given to a new
/// tensor, buffer or slice, the product of the extents a collapse joins, the destination's
/// extent for a structured op's result or a loop's. None where it takes more to find.
std::optional<int64_t> extentBound(Value value, int64_t dim, unsigned depth) {
  auto shaped = dyn_cast<ShapedType>(value.getType());
  // The range of `dim` must be checked before the shape is asked about it below.
  if (!shaped || !shaped.hasRank() || dim < 0 || dim >= shaped.getRank() || depth > 16)
    return std::nullopt;
  if (!shaped.isDynamicDim(dim)) return shaped.getDimSize(dim);
  // Argument 0 of an `scf.for` body is the induction variable and the carried values follow, so
  // argument 2 stands for initial value 1; hence the shift by one.
  if (auto argument = dyn_cast<BlockArgument>(value)) {
    Operation* owner = argument.getOwner()->getParentOp();
    if (owner && isa<func::FuncOp>(owner)) return 13;
    // A loop-carried value has the shape of what the loop starts from.
    if (auto loop = dyn_cast<scf::ForOp>(owner); loop && argument.getArgNumber() > 0)
      return extentBound(loop.getInitArgs()[argument.getArgNumber() - 1], dim, depth + 1);
    return std::nullopt;
  }
  Operation* def = value.getDefiningOp();
  std::string_view name = def->getName().getStringRef();
  if (name == "tensor.empty" || name == "memref.alloc" || name == "memref.alloca") {
    ArrayRef<int64_t> shape = shaped.getShape();
    // The operands list only the dynamic sizes, so the position is the number of dynamic extents
    // before `dim`: in `tensor<?x4x?xf32>`, dimension 2 has one before it and takes operand 1.
    unsigned position = std::count(shape.begin(), shape.begin() + dim, ShapedType::kDynamic);
    if (position >= def->getNumOperands()) return std::nullopt;
    return indexBound(def->getOperand(position), depth + 1);
  }
  // Stays null unless the value comes from a slice or a subview, and the test below relies on
  // that.
  OpFoldResult size;
  if (auto slice = dyn_cast<tensor::ExtractSliceOp>(def))
    size = getKeptSize(slice.getDroppedDims(), slice.getMixedSizes(), dim);
  if (auto view = dyn_cast<memref::SubViewOp>(def))
    size = getKeptSize(view.getDroppedDims(), view.getMixedSizes(), dim);
  // A slice that drops dimensions has fewer extents than sizes, so the size was looked up by the
  // dropped dimensions and not by `dim` alone. It is either a constant or a value to bound in
  // turn.
  if (size) {
    if (std::optional<int64_t> constant = getConstantIntValue(size)) return constant;
    return indexBound(size.getValue(), depth + 1);
  }
  if (auto collapse = dyn_cast<tensor::CollapseShapeOp>(def)) {
    SmallVector<SmallVector<int64_t>> groups = collapse.getReassociationIndices();
    if (dim >= int64_t(groups.size())) return std::nullopt;
    // Joining the first two dimensions of 2x?x5, the dynamic one bounded by 13, gives 2 * 13 = 26.
    // One extent without a bound leaves the product without one.
    int64_t product = 1;
    for (int64_t from : groups[dim]) {
      std::optional<int64_t> extent = extentBound(collapse->getOperand(0), from, depth + 1);
      if (!extent) return std::nullopt;
      product *= *extent;
    }
    return product;
  }
  // Results on tensors match the destinations by number and have their shape, so the search goes
  // on from the destination.
  if (auto linalgOp = dyn_cast<linalg::LinalgOp>(def)) {
    unsigned result = cast<OpResult>(value).getResultNumber();
    if (result < linalgOp.getNumDpsInits())
      return extentBound(linalgOp.getDpsInits()[result], dim, depth + 1);
  }
  // Results of the loop match its initial values by number, with no shift, as results do not
  // include the induction variable.
  if (auto loop = dyn_cast<scf::ForOp>(def))
    return extentBound(loop.getInitArgs()[cast<OpResult>(value).getResultNumber()], dim, depth + 1);
  return std::nullopt;
}

/// An upper bound of the extent of each loop of `op` when the payload runs, the least that its
/// operands show; -1 where none does.
std::vector<int64_t> runExtents(linalg::LinalgOp op) {
  std::vector<int64_t> extents;
  // Static ranges are exact and stay as they are; only the dynamic ones are searched for below.
  for (int64_t range : op.getStaticLoopRanges()) extents.push_back(range);
  for (size_t loop = 0; loop < extents.size(); ++loop) {
    if (extents[loop] != ShapedType::kDynamic) continue;
    extents[loop] = -1;
    for (OpOperand& operand : op->getOpOperands()) {
      // Result r of an operand's map says which loop walks dimension r of that operand, so the
      // extent of that dimension is the extent of the loop.
      ArrayRef<AffineExpr> results = op.getMatchingIndexingMap(&operand).getResults();
      // A result that combines loops, as in the image dimensions of a convolution, names no single
      // loop and is passed over. Where several operands bound the loop the least wins: 13 and 6
      // give 6.
      for (size_t r = 0; r < results.size(); ++r)
        if (results[r].getDimPosition() == loop)
          if (std::optional<int64_t> extent = extentBound(operand.get(), r))
            extents[loop] = extents[loop] < 0 ? *extent : std::min(extents[loop], *extent);
    }
  }
  return extents;
}

/// A split factor for the reduction of `t`: mostly one of at least 2 that divides its extent,
/// when the op has one static reduction loop; otherwise 0 to 5, refused below 2.
int64_t splitFactor(Rng& rng, const Target& t) {
  // For an extent of 12 these are 2, 3, 4, 6 and 12. An extent of 0 or 1 has none, so the factor
  // then comes from the last line.
  std::vector<int64_t> divisors;
  if (auto linalgOp = dyn_cast<linalg::LinalgOp>(t.op)) {
    SmallVector<unsigned> reductions = linalgOp.getReductionDims();
    if (reductions.size() == 1 && staticAt(t, reductions.front()))
      for (int64_t d = 2; d <= t.ranges[reductions.front()]; ++d)
        if (t.ranges[reductions.front()] % d == 0) divisors.push_back(d);
  }
  // Takes a divisor three times in four where there is one.
  if (!divisors.empty() && rng() % 4) return divisors[rng() % divisors.size()];
  return rng() % 6;
}

// For steps that take `%t` alone and give one handle. `options` is pasted straight after `%t`, so
// it has to bring its own leading space and brackets.
std::string unary(const char* op, const std::string& options = "") {
  return "    %r0 = transform.structured." + std::string(op) + " %t" + options +
         " : (!transform.any_op) -> !transform.any_op\n";
}

// Built on the first call and kept. The position of a row is the `kind` that `makeRandomStep`
// takes, so a row added at the end leaves the others' numbers alone, while one put in between
// shifts them. A name with a plus sign marks a chain of several transform ops.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"tile_using_for", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         std::vector<int64_t> s = sizes(rng, t.loops);
         std::string interchange;
         // The permutation covers the loops of the op, even when `sizes` has returned one entry
         // more or fewer.
         if (rng() % 4 == 0) interchange = " interchange = " + list(permutation(rng, t.loops));
         // One handle for the tiled op and one for each loop made: sizes {0, 4, 2} bind %r0 to %r2
         // and give a signature with three results. Both counts must come from the same `s`.
         return "    " + bind(1 + nonZero(s)) +
                "transform.structured.tile_using_for %t tile_sizes " + list(s) + interchange +
                " : " + signature(1, 1 + nonZero(s)) + "\n";
       }},
      {"tile_using_forall", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         bool byThreads = rng() % 2;
         std::vector<int64_t> s = byThreads ? threads(rng, t.loops) : sizes(rng, t.loops);
         std::string mapping;
         // A mapping needs one entry for each loop dimension made, and `dims` has three names, so
         // more than three sizes other than 0 rule it out.
         if (rng() % 3 == 0 && nonZero(s) <= 3) {
           const char* dims[] = {"x", "y", "z"};
           for (unsigned i = 0; i < nonZero(s); ++i)
             mapping += std::string(i ? ", " : "") + "#gpu.thread<" + dims[i] + ">";
           mapping = " (mapping = [" + mapping + "])";
         }
         // However many dimensions are tiled there is a single `scf.forall`, so the results are
         // two whatever the sizes.
         return "    %r0, %r1 = transform.structured.tile_using_forall %t " +
                std::string(byThreads ? "num_threads " : "tile_sizes ") + list(s) + mapping +
                " : " + signature(1, 2) + "\n";
       }},
      {"fuse", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         std::vector<int64_t> s = sizes(rng, t.loops);
         return "    " + bind(1 + nonZero(s)) + "transform.structured.fuse %t tile_sizes " +
                list(s) + " : " + signature(1, 1 + nonZero(s)) + "\n";
       }},
      {"fuse_into_containing_op", Aim::Producer, true,
       [](Rng&, const Target&) {
         return "    %r0, %r1 = transform.structured.fuse_into_containing_op %t into %loop : " +
                signature(2, 2) + "\n";
       }},
      {"tile_using_forall+fuse_into_containing_op", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         // Tile sizes for the parallel loops only, which the loop may spread, and the producer
         // of an operand, mostly one that an op defines.
         std::vector<int64_t> s = sizes(rng, t.loops);
         // Zero leaves a reduction loop untiled. The check on the size is needed because `sizes`
         // may have returned one entry too few.
         if (auto linalgOp = dyn_cast<linalg::LinalgOp>(t.op))
           for (unsigned d : linalgOp.getReductionDims())
             if (d < s.size()) s[d] = 0;
         std::vector<unsigned> defined;
         for (unsigned i = 0; i < t.numOperands; ++i)
           if (t.op->getOperand(i).getDefiningOp()) defined.push_back(i);
         // Four times in five an operand that an op defines, if there is one; otherwise any
         // operand, which may be a block argument with no producer. The `max` avoids a division by
         // zero for an op without operands.
         unsigned index = !defined.empty() && rng() % 5 ? defined[rng() % defined.size()]
                                                        : rng() % std::max(1u, t.numOperands);
         // The operand and its producer are looked up before the tiling, because tiling consumes
         // `%t` and the handle cannot be used after it.
         return "    %operand = transform.get_operand %t[" + std::to_string(index) +
                "] : (!transform.any_op) -> !transform.any_value\n"
                "    %producer = transform.get_defining_op %operand : (!transform.any_value) -> "
                "!transform.any_op\n"
                "    %tiled, %forall = transform.structured.tile_using_forall %t tile_sizes " +
                list(s) + " : " + signature(1, 2) +
                "\n    %r0, %r1 = transform.structured.fuse_into_containing_op %producer into "
                "%forall : " +
                signature(2, 2) + "\n";
       }},
      {"split", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         int64_t d = dimension(rng, t);
         // The split point is 0 to 8 whatever the extent, so it may fall at the start, at the end
         // or past it.
         return "    %r0 = transform.structured.split %t after " + std::to_string(rng() % 9) +
                " {dimension = " + std::to_string(d) + "} : !transform.any_op\n";
       }},
      {"multitile_sizes+split", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         int64_t d = dimension(rng, t);
         // For a static extent the sizes are parameters, for a dynamic one handles to ops that
         // compute them. The split must name the same type, so both ops print this one string.
         std::string kind = staticAt(t, d) ? "!transform.param<i64>" : "!transform.any_op";
         return "    %low, %high, %point = transform.structured.multitile_sizes %t {dimension = " +
                std::to_string(d) + ", target_size = " + std::to_string(1 + rng() % 8) +
                ", divisor = " + std::to_string(1 + rng() % 3) + "} : (!transform.any_op) -> " +
                kind + "\n    %r0 = transform.structured.split %t after %point {dimension = " +
                std::to_string(d) + "} : !transform.any_op, " + kind + "\n";
       }},
      {"continuous_tile_sizes+split", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         int64_t d = dimension(rng, t);
         std::string kind = staticAt(t, d) ? "!transform.param<i64>" : "!transform.any_op";
         // Here the split takes the whole list of chunk sizes, which is what `multiway` says, and
         // not a single point.
         return "    %sizes, %chunks = transform.structured.continuous_tile_sizes %t {dimension "
                "= " +
                std::to_string(d) + ", target_size = " + std::to_string(1 + rng() % 9) +
                "} : (!transform.any_op) -> " + kind +
                "\n    %r0 = transform.structured.split %t after %chunks {dimension = " +
                std::to_string(d) + ", multiway} : !transform.any_op, " + kind + "\n";
       }},
      {"generalize", Aim::Structured, false,
       [](Rng&, const Target&) { return unary("generalize"); }},
      {"specialize", Aim::Structured, false,
       [](Rng&, const Target&) { return unary("specialize"); }},
      {"interchange", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         return unary("interchange", " iterator_interchange = " + list(permutation(rng, t.loops)));
       }},
      {"decompose", Aim::Structured, false, [](Rng&, const Target&) { return unary("decompose"); }},
      {"decompose_interface", Aim::Softmax, false,
       [](Rng&, const Target&) { return unary("decompose_interface"); }},
      {"rewrite_in_destination_passing_style", Aim::Pad, false,
       [](Rng&, const Target&) { return unary("rewrite_in_destination_passing_style"); }},
      {"flatten_elementwise", Aim::Structured, false,
       [](Rng&, const Target&) { return unary("flatten_elementwise"); }},
      {"scalarize", Aim::Structured, false, [](Rng&, const Target&) { return unary("scalarize"); }},
      {"convert_to_loops", Aim::Structured, false,
       [](Rng&, const Target&) { return unary("convert_to_loops"); }},
      {"split_reduction", Aim::Reduction, false,
       [](Rng& rng, const Target& t) {
         // The new dimension can go before each loop or after the last, so with two loops the
         // position is 0, 1 or 2. The bracket opened here stays open for the options and is closed
         // where the op is printed.
         std::string options =
             "{split_factor = " + std::to_string(splitFactor(rng, t)) +
             ", insert_split_dimension = " + std::to_string(rng() % (t.loops + 1));
         if (rng() % 2) options += ", inner_parallel";
         if (rng() % 3 == 0) options += ", use_scaling_algorithm";
         if (rng() % 3 == 0) options += ", use_alloc";
         return "    %r0, %r1, %r2, %r3 = transform.structured.split_reduction %t " + options +
                "} : " + signature(1, 4) + "\n";
       }},
      {"tile_reduction_using_for", Aim::Reduction, false,
       [](Rng& rng, const Target& t) {
         return "    %r0, %r1, %r2, %r3 = transform.structured.tile_reduction_using_for %t by "
                "tile_sizes = " +
                list(sizes(rng, t.loops)) + " : " + signature(1, 4) + "\n";
       }},
      {"tile_reduction_using_forall", Aim::Reduction, false,
       [](Rng& rng, const Target& t) {
         return "    %r0, %r1, %r2, %r3 = transform.structured.tile_reduction_using_forall %t by "
                "num_threads = " +
                list(threads(rng, t.loops)) + " : " + signature(1, 4) + "\n";
       }},
      {"transpose_matmul", Aim::Contraction, false,
       [](Rng& rng, const Target&) {
         return unary("transpose_matmul", rng() % 2 ? " <lhs>" : " <rhs>");
       }},
      {"transpose_conv2d", Aim::Conv2D, false,
       [](Rng&, const Target&) { return unary("transpose_conv2d"); }},
      {"convert_conv2d_to_img2col", Aim::Conv2D, false,
       [](Rng&, const Target&) {
         return "    %r0, %r1 = transform.structured.convert_conv2d_to_img2col %t : " +
                signature(1, 2) + "\n";
       }},
      {"winograd_conv2d", Aim::Conv2D, false,
       [](Rng& rng, const Target&) {
         return unary("winograd_conv2d", " {fmr = " + std::to_string(rng() % 2) + " : i32}");
       }},
      {"decompose_winograd_op", Aim::Winograd, false,
       [](Rng&, const Target&) { return unary("decompose_winograd_op"); }},
      {"winograd_conv2d+decompose_winograd_op", Aim::Conv2D, false,
       [](Rng& rng, const Target&) {
         const char* kinds[] = {"filter", "input", "output"};
         return "    %w = transform.structured.winograd_conv2d %t {fmr = " +
                std::to_string(rng() % 2) +
                " : i32} : (!transform.any_op) -> !transform.any_op\n"
                "    %k = transform.structured.match ops{[\"linalg.winograd_" +
                kinds[rng() % 3] +
                "_transform\"]} in %root : (!transform.any_op) -> !transform.any_op\n" +
                "    %r0 = transform.structured.decompose_winograd_op %k : (!transform.any_op) -> "
                "!transform.any_op\n";
       }},
      {"pad", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         // Each loop is padded with odds of two in three, so the list may be empty or hold them
         // all.
         std::vector<int64_t> dims;
         for (unsigned i = 0; i < t.loops; ++i)
           if (rng() % 3) dims.push_back(i);
         std::string multiple;
         // One multiple for each padded dimension, drawn without zeros, since no extent is a
         // multiple of 0 except 0 itself.
         if (rng() % 2) multiple = " pad_to_multiple_of " + list(sizes(rng, dims.size(), false));
         std::string copy = rng() % 2 ? "linalg.copy" : "bufferization.materialize_in_destination";
         return "    %r0, %r1, %r2 = transform.structured.pad %t" + multiple +
                " {padding_dimensions = " + list(dims) + ", copy_back_op = \"" + copy +
                "\"} : " + signature(1, 3) + "\n";
       }},
      {"pad_tiling_interface", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         return "    %r0, %r1 = transform.structured.pad_tiling_interface %t to padding_sizes " +
                list(sizes(rng, t.loops)) + (rng() % 2 ? " pad_to_multiple_of" : "") + " : " +
                signature(1, 2) + "\n";
       }},
      {"hoist_pad", Aim::Pad, false,
       [](Rng& rng, const Target&) {
         // Mostly 1 or 2 loops; one time in five 0 to 3, which also tries no loops and more than
         // may surround the pad.
         int64_t loops = rng() % 5 ? 1 + rng() % 2 : rng() % 4;
         return "    %r0 = transform.structured.hoist_pad %t by " + std::to_string(loops) +
                " loops : (!transform.any_op) -> !transform.any_op\n";
       }},
      {"hoist_pad.build_packing_loop_nest", Aim::Pad, true,
       [](Rng&, const Target&) {
         // `makeRandomStep` mostly pairs the pad with a loop around it, which is the loop meant by
         // `above`.
         return "    %r0 = transform.structured.hoist_pad.build_packing_loop_nest %t above %loop "
                ": " +
                signature(2, 1) + "\n";
       }},
      {"pad+hoist_pad", Aim::InLoop, false,
       [](Rng& rng, const Target& t) {
         std::vector<int64_t> dims(t.loops);
         std::iota(dims.begin(), dims.end(), 0);
         // The transpose is a permutation of two dimensions, so it is tried only for an op of
         // three loops, the number a matmul has.
         std::string transpose = t.loops == 3 && rng() % 3 == 0 ? ", transpose by [1, 0]" : "";
         // The second result holds the pads that were made, and it is this handle that the
         // hoisting takes.
         return "    %r0, %pads, %r2 = transform.structured.pad %t {padding_dimensions = " +
                list(dims) + ", copy_back_op = \"linalg.copy\"} : " + signature(1, 3) +
                "\n    %r3 = transform.structured.hoist_pad %pads by " +
                std::to_string(1 + rng() % 3) + " loops" + transpose +
                " : (!transform.any_op) -> !transform.any_op\n";
       }},
      {"pack", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         return unary("pack", " packed_sizes = " + list(sizes(rng, t.loops)));
       }},
      {"pack_greedily", Aim::Structured, false,
       [](Rng& rng, const Target&) {
         // Three sizes, and below three positions, for the m, n and k of a matmul, whatever the
         // loops of the target.
         std::string text = " matmul_packed_sizes = " + list(sizes(rng, 3));
         if (rng() % 2) text += " matmul_padded_sizes_next_multiple_of = " + list(sizes(rng, 3));
         return unary("pack_greedily",
                      text + " matmul_inner_dims_order = " + list(permutation(rng, 3)));
       }},
      {"pack_transpose", Aim::PackConsumer, false,
       [](Rng& rng, const Target& t) {
         // The pack is the one that defines an operand of the compute op, or the step refuses:
         // mostly one that does, with a permutation of its inner tiles. A block argument
         // defines none, and the step fails on getting its defining op.
         std::vector<unsigned> packed;
         for (unsigned i = 0; i < t.numOperands; ++i)
           if (Operation* def = t.op->getOperand(i).getDefiningOp())
             if (def->getName().getStringRef() == "linalg.pack") packed.push_back(i);
         unsigned index = !packed.empty() && rng() % 5 ? packed[rng() % packed.size()]
                                                       : rng() % std::max(1u, t.numOperands);
         unsigned tiles = 2;
         // The one draw in five that takes any operand may still hit a pack, so the index is
         // looked up in `packed` again. Otherwise the guess of 2 inner tiles stays.
         if (std::find(packed.begin(), packed.end(), index) != packed.end()) {
           Operation* pack = t.op->getOperand(index).getDefiningOp();
           // A pack adds one dimension to its source for each inner tile, so the difference in
           // rank is their number: rank 4 from rank 2 has two.
           tiles = cast<ShapedType>(pack->getResult(0).getType()).getRank() -
                   cast<ShapedType>(pack->getOperand(0).getType()).getRank();
         }
         return "    %operand = transform.get_operand %t[" + std::to_string(index) +
                "] : (!transform.any_op) -> !transform.any_value\n"
                "    %pack = transform.get_defining_op %operand : (!transform.any_value) -> "
                "!transform.any_op\n"
                "    %r0, %r1, %r2 = transform.structured.pack_transpose %pack with_compute_op(%t) "
                "inner_perm = " +
                list(permutation(rng, tiles)) + " : " + signature(2, 3) + "\n";
       }},
      {"lower_pack", Aim::Pack, false,
       [](Rng&, const Target&) {
         // `lower_pack` takes a handle typed as a pack while the match gives a general one, so it
         // is cast first. The cast fails if the target is another op.
         return "    %p = transform.cast %t : !transform.any_op to !transform.op<\"linalg.pack\">\n"
                "    %r0, %r1, %r2 = transform.structured.lower_pack %p : "
                "(!transform.op<\"linalg.pack\">) -> (!transform.op<\"tensor.pad\">, "
                "!transform.op<\"tensor.expand_shape\">, !transform.op<\"linalg.transpose\">)\n";
       }},
      {"lower_unpack", Aim::Unpack, false,
       [](Rng&, const Target&) {
         return "    %u = transform.cast %t : !transform.any_op to "
                "!transform.op<\"linalg.unpack\">\n"
                "    %r0, %r1, %r2, %r3, %r4 = transform.structured.lower_unpack %u : "
                "(!transform.op<\"linalg.unpack\">) -> (!transform.op<\"tensor.empty\">, "
                "!transform.op<\"linalg.transpose\">, !transform.op<\"tensor.collapse_shape\">, "
                "!transform.op<\"tensor.extract_slice\">, !transform.op<\"linalg.copy\">)\n";
       }},
      {"promote", Aim::Structured, false,
       [](Rng& rng, const Target&) {
         const char* options[] = {"", " {use_full_tiles_by_default}", " {use_alloca}",
                                  " {operands_to_promote = [0]}", " {use_original_subview_size}"};
         return unary("promote", options[rng() % std::size(options)]);
       }},
      {"tile_using_for+promote", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         std::vector<int64_t> s = sizes(rng, t.loops);
         const char* options[] = {"", " {use_full_tiles_by_default}", " {use_alloca}",
                                  " {operands_to_promote = [0]}", " {use_original_subview_size}"};
         std::string loops;
         // The loops are not used again, but the op returns them, so each needs a name and the
         // count must match the signature.
         for (unsigned i = 0; i < nonZero(s); ++i) loops += ", %loop" + std::to_string(i);
         // Tiling an op on buffers makes it work on subviews, which is what promotion copies, so
         // the tiled op is the one promoted.
         return "    %tiled" + loops + " = transform.structured.tile_using_for %t tile_sizes " +
                list(s) + " : " + signature(1, 1 + nonZero(s)) +
                "\n    %r0 = transform.structured.promote %tiled" +
                options[rng() % std::size(options)] +
                " : (!transform.any_op) -> !transform.any_op\n";
       }},
      {"pack+pack_transpose", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         std::vector<int64_t> s = sizes(rng, t.loops);
         // The inner tiles of the operand's pack: its loops with a packed size.
         unsigned index = rng() % std::max(1u, t.numOperands), tiles = 0;
         // Counts the dimensions of the operand whose loop has a packed size. For a matmul with
         // sizes {4, 0, 2} over m, n, k, the left operand (m, k) has two inner tiles and the right
         // one (k, n) has one.
         if (auto linalgOp = dyn_cast<linalg::LinalgOp>(t.op))
           if (index < linalgOp->getNumOperands())
             for (AffineExpr e :
                  linalgOp.getMatchingIndexingMap(&linalgOp->getOpOperand(index)).getResults())
               if (std::optional<unsigned> d = e.getDimPosition())
                 tiles += *d < s.size() && s[*d] != 0;
         // Packing replaces the op, so the operand is taken from `%packed`; its defining op is
         // then the new pack. At least one entry is drawn for the permutation, even when no tile
         // was counted.
         return "    %packed = transform.structured.pack %t packed_sizes = " + list(s) +
                " : (!transform.any_op) -> !transform.any_op\n"
                "    %operand = transform.get_operand %packed[" +
                std::to_string(index) +
                "] : (!transform.any_op) -> !transform.any_value\n"
                "    %pack = transform.get_defining_op %operand : (!transform.any_value) -> "
                "!transform.any_op\n"
                "    %r0, %r1, %r2 = transform.structured.pack_transpose %pack "
                "with_compute_op(%packed) inner_perm = " +
                list(permutation(rng, std::max(1u, tiles))) + " : " + signature(2, 3) + "\n";
       }},
      {"promote_tensor", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         // This step takes a value and not an op, so the handle is made from a drawn operand,
         // possibly a destination.
         return "    %v = transform.get_operand %t[" +
                std::to_string(rng() % std::max(1u, t.numOperands)) +
                "] : (!transform.any_op) -> !transform.any_value\n"
                "    %r0 = transform.structured.promote_tensor %v : !transform.any_value\n";
       }},
      {"bufferize_to_allocation", Aim::Producer, false,
       [](Rng& rng, const Target&) {
         const char* options[] = {"", " {emit_dealloc}", " {memcpy_op = \"linalg.copy\"}",
                                  " {alloc_op = \"memref.alloca\"}",
                                  " {bufferize_destination_only}"};
         return "    %r0, %r1 = transform.structured.bufferize_to_allocation %t" +
                std::string(options[rng() % std::size(options)]) + " : !transform.any_op\n";
       }},
      {"insert_slice_to_copy", Aim::InsertSlice, false,
       [](Rng&, const Target&) { return unary("insert_slice_to_copy"); }},
      {"linalg_copy_to_memref", Aim::LinalgCopy, false,
       [](Rng&, const Target&) { return unary("linalg_copy_to_memref"); }},
      {"gpu.map_copy_to_threads", Aim::Copy, false,
       [](Rng& rng, const Target&) {
         return "    %r0, %r1 = transform.structured.gpu.map_copy_to_threads %t total_num_threads "
                "= " +
                std::to_string(int64_t(1) << (rng() % 8)) +
                " desired_bit_alignment = " + std::to_string(int64_t(8) << (rng() % 5)) + " : " +
                signature(1, 2) + "\n";
       }},
      {"eliminate_empty_tensors", Aim::Function, false,
       [](Rng&, const Target&) {
         // Gives no result, so unlike most rows it binds no `%r0`.
         return "    transform.structured.eliminate_empty_tensors %t : !transform.any_op\n";
       }},
      {"vectorize", Aim::Structured, false,
       [](Rng& rng, const Target& t) {
         std::string text = "    transform.structured.vectorize %t";
         // Sizes at least the extents the payload runs with, as the op asks, where a bound of
         // them shows; masks too large to evaluate quickly are left out.
         std::vector<int64_t> s;
         int64_t elements = 1;
         for (int64_t extent : t.extents) {
           // At least the extent and up to 2 more: 6 gives 6 to 8. An empty or unknown extent
           // counts as 1 here; for an unknown one the list is then not used, as `known` is false.
           s.push_back(std::max<int64_t>(1, extent) + rng() % 3);
           elements *= s.back();
         }
         bool known = std::find(t.extents.begin(), t.extents.end(), -1) == t.extents.end();
         // Used half of the time, and only up to 16384 elements in all: 13 by 13 by 16 is 2704 and
         // passes, while 32 by 32 by 32 is 32768 and does not.
         if (rng() % 2 && known && elements <= 1 << 14) text += " vector_sizes " + list(s);
         return text + " : !transform.any_op\n";
       }},
      {"vectorize_children_and_apply_patterns", Aim::Function, false,
       [](Rng& rng, const Target&) {
         const char* flags[] = {"vectorize_padding",
                                "vectorize_nd_extract",
                                "disable_multi_reduction_to_contract_patterns",
                                "disable_transfer_permutation_map_lowering_patterns",
                                "flatten_1d_depthwise_conv",
                                "fold_type_extensions_into_contract"};
         std::string options;
         for (const char* flag : flags)
           if (rng() % 3 == 0) options += std::string(options.empty() ? "" : ", ") + flag;
         // The brackets are left out when no flag was drawn.
         return unary("vectorize_children_and_apply_patterns",
                      options.empty() ? "" : " {" + options + "}");
       }},
      {"hoist_redundant_vector_transfers", Aim::Function, false,
       [](Rng& rng, const Target&) {
         return unary("hoist_redundant_vector_transfers",
                      rng() % 2 ? " {verify_non_zero_trip}" : "");
       }},
      {"hoist_redundant_vector_broadcasts", Aim::Function, false,
       [](Rng&, const Target&) { return unary("hoist_redundant_vector_broadcasts"); }},
  };
  return table;
}

// Goes by the interface, not by the name. Softmax, pack and unpack are tested by name where they
// are wanted.
bool isStructured(Operation* op) { return bool(dyn_cast<linalg::LinalgOp>(op)); }

/// Targets a step mostly goes for among those it is aimed at, where the others would have it
/// refuse for want of what it needs: a pad in a loop for hoisting, an op fed by a pack for
/// transposing that pack, an op on views for promotion, a generic op for interchange, an op fed
/// by another for fusing that one into its loop, ops on buffers for loops and copies to
/// memref.copy, the windowed ops decompose takes and the convolutions of Winograd, softmax for
/// its decomposition.
bool preferred(std::string_view row, Operation* op) {
  // False for a row that is not named below, in which case the caller keeps all candidates.
  std::string_view name = op->getName().getStringRef();
  // Looks only at the ops that define the operands directly; block arguments have none and are
  // skipped.
  auto definedBy = [&](std::string_view producer) {
    for (Value operand : op->getOperands())
      if (Operation* def = operand.getDefiningOp())
        if (def->getName().getStringRef() == producer) return true;
    return false;
  };
  if (row == "hoist_pad" || row == "hoist_pad.build_packing_loop_nest")
    return op->getParentOp() && op->getParentOp()->getName().getStringRef() == "scf.for";
  if (row == "pack_transpose") return definedBy("linalg.pack");
  if (row == "promote") return definedBy("memref.subview");
  // An op without results works on buffers, and its tiles are then subviews. The same test serves
  // the two rows below that write loops or a memref copy.
  if (row == "tile_using_for+promote") return op->getNumResults() == 0;
  if (row == "pack+pack_transpose") return name.find("matmul") != std::string_view::npos;
  if (row == "interchange") return name == "linalg.generic";
  if (row == "tile_using_forall+fuse_into_containing_op") {
    for (Value operand : op->getOperands())
      if (Operation* def = operand.getDefiningOp())
        if (isStructured(def) || def->getName().getStringRef() == "tensor.pad") return true;
    return false;
  }
  if (row == "convert_to_loops" || row == "linalg_copy_to_memref") return op->getNumResults() == 0;
  // Searches within the name, so a depthwise convolution counts too; the test for `Conv2D` in
  // `aimedAt` looks at the start of the name and leaves it out.
  if (row == "decompose")
    return name.find("conv_2d") != std::string_view::npos || name.starts_with("linalg.pooling");
  if (row == "decompose_interface") return name == "linalg.softmax";
  // The convolution with its filters first, the form that `convolution` in the payload writer
  // mostly chooses for its 3x3 windows.
  if (row == "winograd_conv2d" || row == "winograd_conv2d+decompose_winograd_op")
    return name == "linalg.conv_2d_nhwc_fhwc";
  return false;
}

bool aimedAt(Aim aim, Operation* op) {
  std::string name(op->getName().getStringRef());
  switch (aim) {
    case Aim::Structured:
      return isStructured(op);
    case Aim::Contraction:
      // A contraction may also be written as a generic op. The name does not tell which generic
      // ops are contractions, so all of them are let in.
      return name.find("matmul") != std::string::npos || name == "linalg.generic";
    case Aim::Conv2D:
      return name.starts_with("linalg.conv_2d");
    case Aim::Reduction:
      // The number of reduction loops serves as the answer: none is false.
      if (auto linalgOp = dyn_cast<linalg::LinalgOp>(op)) return linalgOp.getNumReductionLoops();
      return false;
    case Aim::Pad:
      return name == "tensor.pad";
    case Aim::Pack:
      return name == "linalg.pack";
    case Aim::Unpack:
      return name == "linalg.unpack";
    case Aim::Producer:
      return isStructured(op) || name == "tensor.empty" || name == "tensor.pad" ||
             name == "linalg.pack" || name == "tensor.extract_slice";
    case Aim::InsertSlice:
      return name == "tensor.insert_slice" || name == "tensor.parallel_insert_slice";
    case Aim::Copy:
      return name == "linalg.copy" || name == "tensor.pad";
    case Aim::LinalgCopy:
      // On buffers: a copy on tensors has no memref.copy form.
      return name == "linalg.copy" && op->getNumResults() == 0;
    case Aim::Winograd:
      return name.starts_with("linalg.winograd");
    case Aim::Softmax:
      // Wider than softmax, so that the step still finds a target in a payload without one;
      // `preferred` favours the softmax where there is one.
      return name == "linalg.softmax" || isStructured(op);
    case Aim::Function:
      return name == "func.func";
    case Aim::InLoop:
      // Only the direct parent counts, so an op in an `scf.forall` inside an `scf.for` does not
      // qualify.
      return isStructured(op) && op->getParentOp() &&
             op->getParentOp()->getName().getStringRef() == "scf.for";
    case Aim::PackConsumer:
      if (!isStructured(op)) return false;
      for (Value operand : op->getOperands())
        if (Operation* def = operand.getDefiningOp())
          if (def->getName().getStringRef() == "linalg.pack") return true;
      return false;
    case Aim::Any:
      // Takes in constants, returns and the function itself, and leaves out nested builtin ops
      // such as modules.
      return op->getName().getDialectNamespace() != "builtin";
  }
  return false;
}

/// The static loop ranges of a structured op, empty for others.
std::vector<int64_t> rangesOf(Operation* op) {
  std::vector<int64_t> ranges;
  if (auto linalgOp = dyn_cast<linalg::LinalgOp>(op))
    for (int64_t range : linalgOp.getStaticLoopRanges()) ranges.push_back(range);
  return ranges;
}

/// The static loop ranges of a structured op and the bounds of its extents, empty for others.
std::vector<int64_t> shapeOf(Operation* op) {
  // The ranges followed by the bounds: a range of 4 and a dynamic one bounded by 13 give {4,
  // kDynamic, 4, 13}. Both parts are needed, as a static 13 and a dynamic extent of at most 13
  // have the same bound but ask for different text.
  std::vector<int64_t> shape = rangesOf(op);
  if (auto linalgOp = dyn_cast<linalg::LinalgOp>(op))
    for (int64_t extent : runExtents(linalgOp)) shape.push_back(extent);
  return shape;
}

/// Whether every op named like `op` is among `candidates`, with the loop ranges and extent
/// bounds of `op`, so that a handle to all of them is aimed as well as one to `op` and options
/// drawn for its shape, such as vector sizes that must cover its extents, fit them all.
bool allAimedAt(const std::vector<Operation*>& candidates, Operation* op, Operation* root) {
  // `candidates` is the list as the caller has narrowed it, so one op of the same name that was
  // not preferred is enough for false.
  bool all = true;
  std::vector<int64_t> shape = shapeOf(op);
  root->walk([&](Operation* nested) {
    if (nested != root && nested->getName() == op->getName())
      all = all && shapeOf(nested) == shape &&
            std::find(candidates.begin(), candidates.end(), nested) != candidates.end();
  });
  return all;
}

/// `%name` bound to one payload op named like `op`, or to all of them when `all`: the match
/// finds them in the order of a post-order walk.
std::string handleTo(const std::string& name, Operation* op, Operation* root, bool all) {
  std::string opName(op->getName().getStringRef());
  std::vector<Operation*> same;
  // Must gather the ops in the order the match reports them, because the position found here picks
  // the result of the split.
  root->walk([&](Operation* nested) {
    if (nested != root && nested->getName().getStringRef() == opName) same.push_back(nested);
  });
  std::string match = "transform.structured.match ops{[\"" + opName +
                      "\"]} in %root : (!transform.any_op) -> !transform.any_op\n";
  // With a single op of that name the match already is the handle, and no split is written.
  if (all || same.size() == 1) return "    " + name + " = " + match;
  // `op` has to lie under `root`; otherwise the index is past the end and no result would get
  // `name`.
  size_t index = std::find(same.begin(), same.end(), op) - same.begin();
  std::string results, types;
  for (size_t i = 0; i < same.size(); ++i) {
    // For the second of three ops and the name `%t`, the results are `%t_0, %t, %t_2`. The split
    // must have as many results as the match has ops, hence names for the ones not used.
    results += (i ? ", " : "") + (i == index ? name : name + "_" + std::to_string(i));
    types += (i ? ", " : "") + std::string("!transform.any_op");
  }
  return "    " + name + "_all = " + match + "    " + results + " = transform.split_handle " +
         name + "_all : (!transform.any_op) -> (" + types + ")\n";
}

}  // namespace

// Lists the rows in table order, so an index into this list is the `kind` to pass to
// `makeRandomStep`.
const std::vector<StepKind>& stepKinds() {
  static const std::vector<StepKind> kinds = [] {
    std::vector<StepKind> result;
    for (const Row& row : rows()) result.push_back({row.name});
    return result;
  }();
  return kinds;
}

std::string makeRandomStep(Rng& rng, size_t kind, Operation* root) {
  // `kind` is not checked and must be less than the size of `stepKinds()`.
  const Row& row = rows()[kind];
  // Now and then any op at all, so that refusals of the wrong kind of target show too.
  Aim aim = rng() % 10 == 0 ? Aim::Any : row.aim;
  std::vector<Operation*> candidates, loops;
  // One walk gathers both the candidates and the loops. `root` itself is left out, as the handles
  // are found by a match inside it.
  root->walk([&](Operation* op) {
    if (op == root) return;
    if (aimedAt(aim, op)) candidates.push_back(op);
    std::string_view name = op->getName().getStringRef();
    if (name == "scf.for" || name == "scf.forall") loops.push_back(op);
  });
  // An empty string tells the caller that the payload has no target for this step, or no loop
  // where one is needed.
  if (candidates.empty() || (row.needsLoop && loops.empty())) return "";
  std::vector<Operation*> likely;
  for (Operation* candidate : candidates)
    if (preferred(row.name, candidate)) likely.push_back(candidate);
  // One time in five the full list stays even when some are preferred, so that the step also meets
  // ops it may refuse.
  if (!likely.empty() && rng() % 5) candidates = likely;
  Target target;
  target.op = candidates[rng() % candidates.size()];
  // A first choice, made without regard to the target; it stands if no fitting pair is found below
  // or none is looked for.
  Operation* loop = row.needsLoop ? loops[rng() % loops.size()] : nullptr;
  // Mostly a pair that could work: a producer outside a loop that uses it, a pad inside a loop.
  if (row.needsLoop && rng() % 5) {
    std::vector<std::pair<Operation*, Operation*>> pairs;
    for (Operation* candidate : candidates)
      for (Operation* around : loops) {
        // Set when at least one use of a result lies in the loop, however deeply nested.
        bool usedInside = false;
        for (Value result : candidate->getResults())
          for (OpOperand& use : result.getUses())
            usedInside = usedInside || around->isProperAncestor(use.getOwner());
        // Goes by the aim in force and not by the row's: a producer row that drew `Any` follows
        // the second rule and wants its target inside the loop.
        bool fits = aim == Aim::Producer ? usedInside && !around->isProperAncestor(candidate)
                                         : around->isProperAncestor(candidate);
        if (fits) pairs.push_back({candidate, around});
      }
    // Replaces target and loop together, since only the pair is known to fit.
    if (!pairs.empty()) std::tie(target.op, loop) = pairs[rng() % pairs.size()];
  }
  target.name = std::string(target.op->getName().getStringRef());
  target.numOperands = target.op->getNumOperands();
  // An op that is not structured keeps 0 loops and empty lists, which `dimension`, `staticAt` and
  // `sizes` accept.
  if (auto linalgOp = dyn_cast<linalg::LinalgOp>(target.op)) {
    target.loops = linalgOp.getNumLoops();
    target.ranges = rangesOf(target.op);
    target.extents = runExtents(linalgOp);
  }
  // One time in four `%t` may hold all ops of that name, and the costlier comparison of shapes
  // runs only then. The row's options are drawn for `target.op` alone, so the others must match
  // it.
  std::string text =
      "  transform.named_sequence @__transform_main(%root: !transform.any_op) {\n" +
      handleTo("%t", target.op, root, rng() % 4 == 0 && allAimedAt(candidates, target.op, root));
  // Bound before the row's own ops run, while the payload still has the order of ops that the walk
  // saw. A loop handle names one loop, never all.
  if (loop) text += handleTo("%loop", loop, root, false);
  return text + row.write(rng, target) + "    transform.yield\n  }\n";
}

}  // namespace tesk::fuzz
