/*
 * Describes the named structured ops as constant table rows and turns a row into indexing maps,
 * iterator kinds and a scalar body. Map text is parsed by `MapReader` and kept per context in
 * `RowMapCache`; the steps of a body become a plan of ops, with conversions put in, which
 * `resolveRowBody` keeps in `BodyPlanCache`. `buildRowBody` creates its ops from that plan and
 * `matchesRowBody` compares a block with the same plan, so building and recognizing a body follow
 * one definition. The tables live until the program ends, which lets a row be identified by its
 * address and step lists be passed as plain views.
 */
#include "tesk/dialects/linalg/NamedOps.h"

#include <cctype>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "tesk/ir/Context.h"
#include "tesk/ir/OperationState.h"
#include "tesk/ir/Region.h"

namespace tesk::linalg {
namespace {

// Shorthand for the step lists: `I` is an input by position, `O` the init's element, and `S` the
// value of an earlier step of the same body, counted without the conversions that may be put in
// between.
constexpr StepOperand I0{StepOperand::Input, 0}, I1{StepOperand::Input, 1},
    I2{StepOperand::Input, 2}, I3{StepOperand::Input, 3}, O{StepOperand::Init, 0},
    S0{StepOperand::Step, 0}, S1{StepOperand::Step, 1}, S2{StepOperand::Step, 2};

// Computes init + input 0 * input 1. The init is the left operand of the add; `matchesRowBody`
// compares operands by position, so swapping them here would change which bodies match.
const BodyStep kMulAddSteps[] = {{ScalarFn::Mul, I0, I1}, {ScalarFn::Add, O, S0}};
// Computes init + (input 0 - input 2) * (input 1 - input 3). With inputs 10, 5, 3, 1 and init 100
// the steps give 7, 4, 28 and 128. Inputs 2 and 3 have empty maps in the rows that use this list,
// so they read the same element at each loop position.
const BodyStep kZeroPointSteps[] = {{ScalarFn::Sub, I0, I2},
                                    {ScalarFn::Sub, I1, I3},
                                    {ScalarFn::Mul, S0, S1},
                                    {ScalarFn::Add, O, S2}};
// The pooling lists never read input 1. That operand still matters through its indexing map, whose
// results are the window loops and so tie their extents to its shape.
const BodyStep kSumPoolSteps[] = {{ScalarFn::Add, O, I0}};
const BodyStep kMaxPoolSteps[] = {{ScalarFn::Max, O, I0}};
const BodyStep kSquareSteps[] = {{ScalarFn::Mul, I0, I0}};

// An empty op name means the function has no op for that class of element types.
struct ScalarFnInfo {
  ScalarFn fn;
  const char* kind;  // the name of the element-wise op that applies it
  // Decides whether `planRowBody` reads the second operand of a step: it does so for 2 and ignores
  // it for 1.
  unsigned arity;
  const char* floatOp;
  const char* intOp;
};

// Entry N must describe the enumerator of value N, because `getInfo` and `stepsOf` index by that
// value without looking at `fn`. `Max`, for example, is value 5 and entry 5, so a new function
// goes to the same position in both lists.
const ScalarFnInfo kScalarFns[] = {
    {ScalarFn::Add, "add", 2, "arith.addf", "arith.addi"},
    {ScalarFn::Sub, "sub", 2, "arith.subf", "arith.subi"},
    {ScalarFn::Mul, "mul", 2, "arith.mulf", "arith.muli"},
    {ScalarFn::Div, "div", 2, "arith.divf", "arith.divsi"},
    {ScalarFn::DivUnsigned, "div_unsigned", 2, "", "arith.divui"},
    {ScalarFn::Max, "max", 2, "arith.maximumf", "arith.maxsi"},
    {ScalarFn::Min, "min", 2, "arith.minimumf", "arith.minsi"},
    {ScalarFn::Pow, "powf", 2, "math.powf", ""},
    {ScalarFn::Exp, "exp", 1, "math.exp", ""},
    {ScalarFn::Log, "log", 1, "math.log", ""},
    {ScalarFn::Abs, "abs", 1, "math.absf", "math.absi"},
    {ScalarFn::Neg, "negf", 1, "arith.negf", ""},
    {ScalarFn::Floor, "floor", 1, "math.floor", ""},
    {ScalarFn::Ceil, "ceil", 1, "math.ceil", ""},
    {ScalarFn::Sqrt, "sqrt", 1, "math.sqrt", ""},
    {ScalarFn::Rsqrt, "rsqrt", 1, "math.rsqrt", ""},
    {ScalarFn::Tanh, "tanh", 1, "math.tanh", ""},
    {ScalarFn::Erf, "erf", 1, "math.erf", ""},
};

const ScalarFnInfo& getInfo(ScalarFn fn) { return kScalarFns[static_cast<unsigned>(fn)]; }

/// The steps of the element-wise ops, one list per function.
ArrayRef<BodyStep> stepsOf(ScalarFn fn) {
  // Filled once and never changed afterwards, so the returned views stay valid. Unary functions
  // get `I1` as their second operand too, which their arity keeps from being read.
  static const auto steps = [] {
    std::vector<std::array<BodyStep, 1>> all;
    for (const ScalarFnInfo& info : kScalarFns) all.push_back({BodyStep{info.fn, I0, I1}});
    return all;
  }();
  return steps[static_cast<unsigned>(fn)];
}

// Row addresses are handed out and used as cache keys, so the vector must not change once built. A
// row with loops needs one iterator letter per loop and `numInputs` + 1 map parts. In
// `linalg.matmul` the loops `m n k` are d0, d1 and d2, so `m, k; k, n; m, n` reads as (d0, d2),
// (d2, d1) and (d0, d1).
const std::vector<NamedOpRow>& rows() {
  static const std::vector<NamedOpRow> table = [] {
    ArrayRef<BodyStep> kYield, kMulAdd(kMulAddSteps), kZeroPointMulAdd(kZeroPointSteps),
        kSumPool(kSumPoolSteps), kMaxPool(kMaxPoolSteps), kSquare(kSquareSteps);
    // Both names call the same function; they just show in the table how many inputs a row's
    // function takes.
    auto unary = stepsOf, binary = stepsOf;
    return std::vector<NamedOpRow>{
        // name, inputs, loops, iterators, maps (inputs; init), strides and dilations, body
        {"linalg.fill", 1, nullptr, nullptr, nullptr, 0, kYield},
        {"linalg.copy", 1, nullptr, nullptr, nullptr, 0, kYield},
        {"linalg.exp", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Exp)},
        {"linalg.log", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Log)},
        {"linalg.abs", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Abs)},
        {"linalg.negf", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Neg)},
        {"linalg.floor", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Floor)},
        {"linalg.ceil", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Ceil)},
        {"linalg.sqrt", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Sqrt)},
        {"linalg.rsqrt", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Rsqrt)},
        {"linalg.tanh", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Tanh)},
        {"linalg.erf", 1, nullptr, nullptr, nullptr, 0, unary(ScalarFn::Erf)},
        {"linalg.square", 1, nullptr, nullptr, nullptr, 0, kSquare},
        {"linalg.add", 2, nullptr, nullptr, nullptr, 0, binary(ScalarFn::Add)},
        {"linalg.sub", 2, nullptr, nullptr, nullptr, 0, binary(ScalarFn::Sub)},
        {"linalg.mul", 2, nullptr, nullptr, nullptr, 0, binary(ScalarFn::Mul)},
        {"linalg.div", 2, nullptr, nullptr, nullptr, 0, binary(ScalarFn::Div)},
        {"linalg.div_unsigned", 2, nullptr, nullptr, nullptr, 0, binary(ScalarFn::DivUnsigned)},
        {"linalg.max", 2, nullptr, nullptr, nullptr, 0, binary(ScalarFn::Max)},
        {"linalg.min", 2, nullptr, nullptr, nullptr, 0, binary(ScalarFn::Min)},
        {"linalg.powf", 2, nullptr, nullptr, nullptr, 0, binary(ScalarFn::Pow)},
        {"linalg.dot", 2, "k", "r", "k; k; ", 0, kMulAdd},
        {"linalg.matvec", 2, "m k", "pr", "m, k; k; m", 0, kMulAdd},
        {"linalg.vecmat", 2, "n k", "pr", "k; k, n; n", 0, kMulAdd},
        {"linalg.matmul", 2, "m n k", "ppr", "m, k; k, n; m, n", 0, kMulAdd},
        {"linalg.matmul_transpose_a", 2, "m n k", "ppr", "k, m; k, n; m, n", 0, kMulAdd},
        {"linalg.matmul_transpose_b", 2, "m n k", "ppr", "m, k; n, k; m, n", 0, kMulAdd},
        {"linalg.batch_matmul", 2, "b m n k", "pppr", "b, m, k; b, k, n; b, m, n", 0, kMulAdd},
        {"linalg.batch_matmul_transpose_a", 2, "b m n k", "pppr", "b, k, m; b, k, n; b, m, n", 0,
         kMulAdd},
        {"linalg.batch_matmul_transpose_b", 2, "b m n k", "pppr", "b, m, k; b, n, k; b, m, n", 0,
         kMulAdd},
        {"linalg.conv_1d", 2, "ow kw", "pr", "ow + kw; kw; ow", 0, kMulAdd},
        {"linalg.conv_2d", 2, "oh ow kh kw", "pprr", "oh + kh, ow + kw; kh, kw; oh, ow", 0,
         kMulAdd},
        {"linalg.conv_1d_nwc_wcf", 2, "n ow f kw c", "ppprr",
         "n, ow*s0 + kw*d0, c; kw, c, f; n, ow, f", 1, kMulAdd},
        {"linalg.conv_1d_ncw_fcw", 2, "n f ow c kw", "ppprr",
         "n, c, ow*s0 + kw*d0; f, c, kw; n, f, ow", 1, kMulAdd},
        {"linalg.conv_2d_nhwc_hwcf", 2, "n oh ow f kh kw c", "pppprrr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; kh, kw, c, f; n, oh, ow, f", 2, kMulAdd},
        {"linalg.conv_2d_nhwc_fhwc", 2, "n oh ow f kh kw c", "pppprrr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; f, kh, kw, c; n, oh, ow, f", 2, kMulAdd},
        {"linalg.conv_2d_nchw_fchw", 2, "n f oh ow c kh kw", "pppprrr",
         "n, c, oh*s0 + kh*d0, ow*s1 + kw*d1; f, c, kh, kw; n, f, oh, ow", 2, kMulAdd},
        {"linalg.conv_2d_ngchw_fgchw", 2, "n g f oh ow c kh kw", "ppppprrr",
         "n, g, c, oh*s0 + kh*d0, ow*s1 + kw*d1; f, g, c, kh, kw; n, g, f, oh, ow", 2, kMulAdd},
        {"linalg.conv_2d_nhwc_hwcf_q", 4, "n oh ow f kh kw c", "pppprrr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; kh, kw, c, f; ; ; n, oh, ow, f", 2, kZeroPointMulAdd},
        {"linalg.conv_2d_nhwc_fhwc_q", 4, "n oh ow f kh kw c", "pppprrr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; f, kh, kw, c; ; ; n, oh, ow, f", 2, kZeroPointMulAdd},
        {"linalg.conv_2d_nchw_fchw_q", 4, "n f oh ow c kh kw", "pppprrr",
         "n, c, oh*s0 + kh*d0, ow*s1 + kw*d1; f, c, kh, kw; ; ; n, f, oh, ow", 2, kZeroPointMulAdd},
        {"linalg.depthwise_conv_1d_nwc_wc", 2, "n ow c kw", "pppr",
         "n, ow*s0 + kw*d0, c; kw, c; n, ow, c", 1, kMulAdd},
        {"linalg.depthwise_conv_1d_ncw_cw", 2, "n c ow kw", "pppr",
         "n, c, ow*s0 + kw*d0; c, kw; n, c, ow", 1, kMulAdd},
        {"linalg.depthwise_conv_2d_nhwc_hwc", 2, "n oh ow c kh kw", "pppprr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; kh, kw, c; n, oh, ow, c", 2, kMulAdd},
        {"linalg.depthwise_conv_2d_nchw_chw", 2, "n c oh ow kh kw", "pppprr",
         "n, c, oh*s0 + kh*d0, ow*s1 + kw*d1; c, kh, kw; n, c, oh, ow", 2, kMulAdd},
        {"linalg.depthwise_conv_2d_nhwc_hwc_q", 4, "n oh ow c kh kw", "pppprr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; kh, kw, c; ; ; n, oh, ow, c", 2, kZeroPointMulAdd},
        {"linalg.depthwise_conv_2d_nhwc_hwcm", 2, "n oh ow c m kh kw", "ppppprr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; kh, kw, c, m; n, oh, ow, c, m", 2, kMulAdd},
        {"linalg.pooling_nhwc_sum", 2, "n oh ow c kh kw", "pppprr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; kh, kw; n, oh, ow, c", 2, kSumPool},
        {"linalg.pooling_nchw_sum", 2, "n c oh ow kh kw", "pppprr",
         "n, c, oh*s0 + kh*d0, ow*s1 + kw*d1; kh, kw; n, c, oh, ow", 2, kSumPool},
        {"linalg.pooling_nwc_sum", 2, "n ow c kw", "pppr", "n, ow*s0 + kw*d0, c; kw; n, ow, c", 1,
         kSumPool},
        {"linalg.pooling_ncw_sum", 2, "n c ow kw", "pppr", "n, c, ow*s0 + kw*d0; kw; n, c, ow", 1,
         kSumPool},
        {"linalg.pooling_nhwc_max", 2, "n oh ow c kh kw", "pppprr",
         "n, oh*s0 + kh*d0, ow*s1 + kw*d1, c; kh, kw; n, oh, ow, c", 2, kMaxPool},
        {"linalg.pooling_nchw_max", 2, "n c oh ow kh kw", "pppprr",
         "n, c, oh*s0 + kh*d0, ow*s1 + kw*d1; kh, kw; n, c, oh, ow", 2, kMaxPool},
        {"linalg.pooling_nwc_max", 2, "n ow c kw", "pppr", "n, ow*s0 + kw*d0, c; kw; n, ow, c", 1,
         kMaxPool},
        {"linalg.pooling_ncw_max", 2, "n c ow kw", "pppr", "n, c, ow*s0 + kw*d0; kw; n, c, ow", 1,
         kMaxPool},
    };
  }();
  return table;
}

// --- Reading the maps of a row ------------------------------------------------------------

class MapReader {
 public:
  // The place of a name in `loops` becomes its dimension number in the maps. The stored pieces are
  // views into that text, which must outlive the reader.
  MapReader(const NamedOpRow& row, TESKContext* context, ArrayRef<int64_t> strides,
            ArrayRef<int64_t> dilations)
      : context_(context), strides_(strides), dilations_(dilations) {
    std::string_view loops(row.loops);
    while (!loops.empty()) {
      // `find` returns npos for the last name, so the end is clamped to the text's length; the
      // clamp on `remove_prefix` keeps that last step in range as well.
      size_t end = std::min(loops.find(' '), loops.size());
      // An empty piece, as two blanks in a row would give, must not take up a dimension number.
      if (end) loops_.push_back(loops.substr(0, end));
      loops.remove_prefix(std::min(end + 1, loops.size()));
    }
  }

  // Each part between semicolons gives one map, and an empty part gives a map without results. For
  // `linalg.dot` the text `k; k; ` gives (d0), (d0) and (), the last one for its rank-0 init.
  SmallVector<AffineMap> read(const char* text) {
    SmallVector<AffineMap> maps;
    SmallVector<AffineExpr> results;
    text_ = text;
    while (true) {
      skip();
      if (*text_ == ';' || !*text_) {
        maps.push_back(AffineMap::get(loops_.size(), 0, results, context_));
        results.clear();
        // The end of the text closes the last part just as `;` closes the others, so the map is
        // stored before this test ends the loop.
        if (!*text_++) break;
        continue;
      }
      results.push_back(sum());
      skip();
      if (*text_ == ',') ++text_;
    }
    return maps;
  }

 private:
  void skip() {
    while (*text_ == ' ') ++text_;
  }
  std::string_view word() {
    skip();
    const char* start = text_;
    while (std::isalnum(static_cast<unsigned char>(*text_)) || *text_ == '_') ++text_;
    return std::string_view(start, text_ - start);
  }
  // Text that does not start with a number leaves the value at 0, since `from_chars` writes
  // nothing on failure.
  static int64_t number(std::string_view digits) {
    int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  }
  AffineExpr sum() {
    AffineExpr result = term();
    for (skip(); *text_ == '+'; skip()) {
      ++text_;
      result = result + term();
    }
    return result;
  }
  // Reads a loop name and its optional factor. In `linalg.conv_2d_nhwc_hwcf` with strides {2, 3},
  // `ow*s1` becomes d2 * 3: `ow` is the third loop and `s1` picks the second stride.
  AffineExpr term() {
    std::string_view loop = word();
    unsigned position = 0;
    while (position < loops_.size() && loops_[position] != loop) ++position;
    assert(position < loops_.size() && "a row names a loop it does not have");
    AffineExpr result = getAffineDimExpr(position, context_);
    skip();
    if (*text_ != '*') return result;
    ++text_;
    std::string_view factor = word();
    if (std::isdigit(static_cast<unsigned char>(factor[0]))) return result * number(factor);
    // A factor that starts with neither a digit nor `s` is taken as a dilation; what follows the
    // letter is the index into the list.
    ArrayRef<int64_t> list = factor[0] == 's' ? strides_ : dilations_;
    size_t index = size_t(number(factor.substr(1)));
    return result * (index < list.size() ? list[index] : 1);
  }

  TESKContext* context_;
  ArrayRef<int64_t> strides_, dilations_;
  SmallVector<std::string_view, 8> loops_;
  const char* text_ = nullptr;
};

/// The operation name `name`, its dialect loaded first: the body is often the first place the
/// context meets it.
OperationName resolveName(TESKContext* context, StringRef name) {
  // A name made before its dialect is loaded does not become registered in place, so it is made
  // again after the load. The dialect is the text before the dot, `arith` for `arith.addf`.
  OperationName opName(name, context);
  if (!opName.isRegistered()) {
    context->getOrLoadDialect(name.substr(0, name.find('.')));
    opName = OperationName(name, context);
  }
  return opName;
}

}  // namespace

ArrayRef<NamedOpRow> getNamedOpRows() { return rows(); }

const NamedOpRow* lookupNamedOp(StringRef name) {
  // The values point into the static table. The transparent `std::less<>` lets the lookup below
  // search with a string view instead of building a string, and `emplace` would keep the first of
  // two rows with equal names.
  static const auto byName = [] {
    std::map<std::string, const NamedOpRow*, std::less<>> index;
    for (const NamedOpRow& row : rows()) index.emplace(std::string(row.name), &row);
    return index;
  }();
  auto it = byName.find(std::string_view(name.data(), name.size()));
  return it == byName.end() ? nullptr : it->second;
}

const NamedOpRow* lookupNamedOp(OperationName name) {
  // The interface is looked up by the type id of `LinalgOp`, which is what makes the cast from an
  // untyped pointer valid. An op without that interface has no methods to read a row from.
  const auto* methods =
      static_cast<const LinalgOpMethods*>(name.getInterface(TypeID::get<LinalgOp>()));
  return methods ? methods->row : nullptr;
}

// Index elements use the integer op. `Pow` on i32 and `DivUnsigned` on f32 give an empty name, so
// test the result before making an op from it.
StringRef getScalarOpName(ScalarFn fn, Type type) {
  const ScalarFnInfo& info = getInfo(fn);
  if (isa<FloatType>(type)) return info.floatOp;
  if (isa<IntegerType>(type) || isa<IndexType>(type)) return info.intOp;
  return "";
}

unsigned getScalarFnArity(ScalarFn fn) { return getInfo(fn).arity; }

ArrayRef<BodyStep> getScalarFnBody(ScalarFn fn) { return stepsOf(fn); }

// The text is compared with `kind`, which can differ from the enumerator's name: `Pow` is found as
// `powf` and `Neg` as `negf`.
std::optional<ScalarFn> lookupElementwiseKind(StringRef kind) {
  for (const ScalarFnInfo& info : kScalarFns)
    if (kind == info.kind) return info.fn;
  return std::nullopt;
}

namespace {

/// The maps of rows with fixed loops, read once per context for each row, strides and dilations:
/// every verification and query of a named op asks for them.
struct RowMapCache {
  // Strides and dilations are compared as given, so an empty list and a list of ones take separate
  // entries although their maps are equal.
  struct Key {
    const NamedOpRow* row;
    std::vector<int64_t> strides, dilations;
    auto operator<=>(const Key&) const = default;
  };
  std::map<Key, SmallVector<AffineMap>> maps;
};

}  // namespace

SmallVector<AffineMap> getRowIndexingMaps(const NamedOpRow& row, TESKContext* context,
                                          unsigned rank, ArrayRef<bool> inputIsScalar,
                                          ArrayRef<int64_t> strides, ArrayRef<int64_t> dilations) {
  // The text of such a row fixes the ranks and the scalar operands, so `rank` and `inputIsScalar`
  // play no part here.
  if (row.loops) {
    RowMapCache::Key key{
        &row, {strides.begin(), strides.end()}, {dilations.begin(), dilations.end()}};
    auto& maps = context->getCache<RowMapCache>().maps;
    auto it = maps.find(key);
    if (it == maps.end())
      it = maps.emplace(std::move(key), MapReader(row, context, strides, dilations).read(row.maps))
               .first;
    // The vector is returned by value, so a caller may change its copy without touching the cached
    // one.
    return it->second;
  }
  SmallVector<AffineMap> maps;
  // With rank 2 a scalar input gets (d0, d1) -> () and the other operands (d0, d1) -> (d0, d1).
  // Inputs beyond the end of `inputIsScalar` count as shaped.
  AffineMap identity = AffineMap::getIdentity(rank, context);
  for (unsigned i = 0; i < row.numInputs; ++i)
    maps.push_back(i < inputIsScalar.size() && inputIsScalar[i]
                       ? AffineMap::get(rank, 0, {}, context)
                       : identity);
  maps.push_back(identity);
  return maps;
}

SmallVector<IteratorType> getRowIteratorTypes(const NamedOpRow& row, unsigned rank) {
  // Only rows without iterator text use `rank`. With text, the letters decide: `ppr` gives
  // parallel, parallel, reduction.
  if (!row.iterators) return SmallVector<IteratorType>(rank, IteratorType::parallel);
  SmallVector<IteratorType> kinds;
  for (const char* c = row.iterators; *c; ++c)
    kinds.push_back(*c == 'r' ? IteratorType::reduction : IteratorType::parallel);
  return kinds;
}

bool isCastable(Type from, Type to) {
  // Equal types pass whatever they are, which is how index elements with an index init are
  // accepted.
  if (from == to) return true;
  return from.isIntOrFloat() && to.isIntOrFloat();
}

namespace {

/// The op that converts a scalar of type `from` to `to` by the casting rule.
StringRef getConversionName(Type from, Type to) {
  // Needs two different types that `isCastable` accepts, because the last return takes whatever is
  // left as one integer and one float. i8 to i32 gives `arith.extsi`, i32 to i8 `arith.trunci`,
  // and i32 to f32 `arith.sitofp`.
  if (isa<IntegerType>(from) && isa<IntegerType>(to))
    return cast<IntegerType>(from).getWidth() < cast<IntegerType>(to).getWidth() ? "arith.extsi"
                                                                                 : "arith.trunci";
  if (isa<FloatType>(from) && isa<FloatType>(to))
    return cast<FloatType>(from).getWidth() < cast<FloatType>(to).getWidth() ? "arith.extf"
                                                                             : "arith.truncf";
  return isa<IntegerType>(from) ? "arith.sitofp" : "arith.fptosi";
}

/// One op of a named body. An operand is block argument N as -N-1 and the result of body op I
/// as I * 64; the yield has no result type.
struct PlannedOp {
  StringRef name;
  SmallVector<int64_t, 2> operands;
  Type type;
};

// Starts at -1 so that argument 0 cannot be confused with code 0, the result of the first op.
// `-code - 1` gives the index back.
int64_t argumentCode(unsigned index) { return -int64_t(index) - 1; }

/// The ops `buildRowBody` creates, in order, ending with the yield.
SmallVector<PlannedOp, 4> planRowBody(ArrayRef<BodyStep> body, ArrayRef<Type> elementTypes) {
  // For multiply-add on i8, i8 and an i32 init, the plan is extsi(-1), extsi(-2), muli(0, 64),
  // addi(-3, 128), yield(192). Step 0 is op 2 here, which is why `steps` records the code of each
  // step's op. `elementTypes` must hold at least the init's type.
  SmallVector<PlannedOp, 4> ops;
  Type initType = elementTypes.back();
  unsigned numInputs = elementTypes.size() - 1;
  // Inputs the body never reads (a pooling window) take no conversion.
  SmallVector<std::optional<int64_t>, 4> inputs(numInputs);
  SmallVector<int64_t, 4> steps;
  // Plans the conversion at the first read and remembers its code, so an input read twice, as in
  // the square body, is converted once.
  auto input = [&](unsigned index) {
    assert(index < numInputs && "the body reads an input the op lacks");
    if (!inputs[index]) {
      Type from = elementTypes[index];
      inputs[index] = argumentCode(index);
      if (from != initType) {
        ops.push_back({getConversionName(from, initType), {*inputs[index]}, initType});
        inputs[index] = int64_t(ops.size() - 1) * 64;
      }
    }
    return *inputs[index];
  };
  auto read = [&](StepOperand operand) -> int64_t {
    switch (operand.kind) {
      case StepOperand::Input:
        return input(operand.index);
      case StepOperand::Init:
        return argumentCode(numInputs);
      case StepOperand::Step:
        return steps[operand.index];
    }
    return INT64_MIN;
  };
  for (const BodyStep& step : body) {
    // The op stays in a local until its operands are read: reading an input may append a
    // conversion to `ops`, and that has to come before the op that uses it.
    PlannedOp op{getScalarOpName(step.fn, initType), {read(step.lhs)}, initType};
    if (getScalarFnArity(step.fn) == 2) op.operands.push_back(read(step.rhs));
    ops.push_back(std::move(op));
    steps.push_back(int64_t(ops.size() - 1) * 64);
  }
  // Without steps, input 0 is first read here, so its conversion is still planned ahead of the
  // yield: filling f32 elements from an i32 gives `arith.sitofp`, then `linalg.yield`.
  ops.push_back({"linalg.yield", {steps.empty() ? input(0) : steps.back()}, Type()});
  return ops;
}

/// One op of a planned body, its name found in the context.
struct ResolvedOp {
  OperationName name;
  SmallVector<int64_t, 2> operands;
  Type type;
};

/// The plans of the bodies built and checked so far, by steps and element types: every named op
/// read from text builds its body and has it checked once more by its verifier.
struct BodyPlanCache {
  // Adding to a `std::map` does not move its other entries, so `lastPlan` and the references
  // handed out stay valid as plans are added.
  std::map<std::vector<int64_t>, SmallVector<ResolvedOp, 4>> plans;
  /// The plan asked for last and its key: a program mostly repeats one named op.
  SmallVector<int64_t, 8> lastKey;
  const SmallVector<ResolvedOp, 4>* lastPlan = nullptr;
};

const SmallVector<ResolvedOp, 4>& resolveRowBody(TESKContext* context, ArrayRef<BodyStep> body,
                                                 ArrayRef<Type> elementTypes) {
  // Holds the step count, one packed number per step and one address per type; the count keeps
  // steps and types from being mistaken for each other. Operand kinds and indices are 8 bits wide,
  // so the packed fields cannot overlap: Mul of `I0` and `I1` is 2 << 32 | 1.
  SmallVector<int64_t, 8> key;
  key.reserve(1 + body.size() + elementTypes.size());
  key.push_back(int64_t(body.size()));
  for (const BodyStep& step : body)
    key.push_back(int64_t(step.fn) << 32 | int64_t(step.lhs.kind) << 24 |
                  int64_t(step.lhs.index) << 16 | int64_t(step.rhs.kind) << 8 | step.rhs.index);
  for (Type type : elementTypes) key.push_back(reinterpret_cast<intptr_t>(type.getImpl()));
  BodyPlanCache& cache = context->getCache<BodyPlanCache>();
  // The whole key is compared, so a repeated request is answered without building a map key or
  // searching the map.
  if (cache.lastPlan && ArrayRef<int64_t>(cache.lastKey) == ArrayRef<int64_t>(key))
    return *cache.lastPlan;
  std::vector<int64_t> mapKey(key.begin(), key.end());
  auto it = cache.plans.find(mapKey);
  if (it == cache.plans.end()) {
    SmallVector<ResolvedOp, 4> resolved;
    for (const PlannedOp& planned : planRowBody(body, elementTypes))
      resolved.push_back({resolveName(context, planned.name), planned.operands, planned.type});
    it = cache.plans.emplace(std::move(mapKey), std::move(resolved)).first;
  }
  cache.lastKey = std::move(key);
  cache.lastPlan = &it->second;
  return it->second;
}

}  // namespace

void buildRowBody(OpBuilder& builder, Location loc, Region& region, ArrayRef<BodyStep> body,
                  ArrayRef<Type> elementTypes) {
  // `createBlock` moves the builder into the new block; the guard puts it back where the caller
  // had it.
  OpBuilder::InsertionGuard guard(builder);
  SmallVector<Location> locs(elementTypes.size(), loc);
  Block* block = builder.createBlock(&region, nullptr, elementTypes, locs);
  SmallVector<Value, 4> results;
  SmallVector<Value, 2> operands;
  // The body's ops take no attributes and default properties: made directly, not from a state.
  for (const ResolvedOp& planned : resolveRowBody(builder.getContext(), body, elementTypes)) {
    operands.clear();
    // Code -3 is argument 2 and code 128 the result of op 2. A plan refers only to ops before the
    // current one, so the value already exists.
    for (int64_t code : planned.operands)
      operands.push_back(code < 0 ? Value(block->getArgument(-code - 1)) : results[code / 64]);
    Type type = planned.type;
    TypeRange types = type ? TypeRange(type) : TypeRange();
    Operation* op = builder.insert(
        Operation::create(loc, planned.name, types, operands, DictionaryAttr(), nullptr, 0));
    // Every op before the yield adds exactly one result, which keeps `results[i]` equal to the
    // result of planned op i.
    if (!type) break;
    results.push_back(op->getResult(0));
  }
}

std::optional<bool> matchesRowBody(Block& block, ArrayRef<BodyStep> body,
                                   ArrayRef<Type> elementTypes) {
  // The plan takes its init type from the last element type and the context comes from the first,
  // so an empty list must stop here.
  if (elementTypes.empty()) return false;
  const SmallVector<ResolvedOp, 4>& plan =
      resolveRowBody(elementTypes.front().getContext(), body, elementTypes);
  SmallVector<Operation*, 4> ops;
  for (Operation& op : block) {
    // Gives up at the first op beyond the plan's length, so a long block is not walked to its end.
    if (ops.size() == plan.size()) return false;
    ops.push_back(&op);
  }
  if (ops.size() != plan.size()) return false;
  // Encodes a value the way the plan does. A value from outside the block becomes INT64_MIN, which
  // equals no planned code, and a nonzero result number makes the code differ from the multiples
  // of 64 used for planned results.
  auto codeOf = [&](Value value) -> int64_t {
    if (auto arg = dyn_cast<BlockArgument>(value))
      return arg.getOwner() == &block ? argumentCode(arg.getArgNumber()) : INT64_MIN;
    auto it = std::ranges::find(ops, value.getDefiningOp());
    if (it == ops.end()) return INT64_MIN;
    return int64_t(it - ops.begin()) * 64 + cast<OpResult>(value).getResultNumber();
  };
  // Ops are compared one by one in block order, so a body with the same ops in another order does
  // not match even if it computes the same value.
  for (size_t i = 0; i < plan.size(); ++i) {
    Operation* op = ops[i];
    const ResolvedOp& planned = plan[i];
    if (op->getName() != planned.name) return false;
    // Properties would have to be compared with their defaults; leave that to the caller.
    if (op->getPropertiesStorage()) return std::nullopt;
    // The yield is the planned op without a type and must have no results; the others need exactly
    // one result of the planned type.
    bool resultsMatch = planned.type
                            ? op->getNumResults() == 1 && op->getResult(0).getType() == planned.type
                            : op->getNumResults() == 0;
    if (!resultsMatch || op->getNumRegions() != 0 || op->getDiscardableAttrDictionary() ||
        op->getNumOperands() != planned.operands.size())
      return false;
    // Operand order counts even for commutative ops: where addf(-3, 0) is planned, addf(0, -3) is
    // refused.
    for (size_t j = 0; j < planned.operands.size(); ++j)
      if (codeOf(op->getOperand(j)) != planned.operands[j]) return false;
  }
  return true;
}

}  // namespace tesk::linalg
