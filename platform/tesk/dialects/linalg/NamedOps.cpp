#include "tesk/dialects/linalg/NamedOps.h"

#include <cctype>
#include <map>
#include <string>

#include "tesk/ir/Context.h"
#include "tesk/ir/OperationState.h"

namespace tesk::linalg {
namespace {

constexpr StepOperand I0{StepOperand::Input, 0}, I1{StepOperand::Input, 1},
    I2{StepOperand::Input, 2}, I3{StepOperand::Input, 3}, O{StepOperand::Init, 0},
    S0{StepOperand::Step, 0}, S1{StepOperand::Step, 1}, S2{StepOperand::Step, 2};

const BodyStep kMulAddSteps[] = {{ScalarFn::Mul, I0, I1}, {ScalarFn::Add, O, S0}};
const BodyStep kZeroPointSteps[] = {{ScalarFn::Sub, I0, I2},
                                    {ScalarFn::Sub, I1, I3},
                                    {ScalarFn::Mul, S0, S1},
                                    {ScalarFn::Add, O, S2}};
const BodyStep kSumPoolSteps[] = {{ScalarFn::Add, O, I0}};
const BodyStep kMaxPoolSteps[] = {{ScalarFn::Max, O, I0}};
const BodyStep kSquareSteps[] = {{ScalarFn::Mul, I0, I0}};

struct ScalarFnInfo {
  ScalarFn fn;
  const char* kind;  // the name of the element-wise op that applies it
  unsigned arity;
  const char* floatOp;
  const char* intOp;
};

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
  static const auto steps = [] {
    std::vector<std::array<BodyStep, 1>> all;
    for (const ScalarFnInfo& info : kScalarFns) all.push_back({BodyStep{info.fn, I0, I1}});
    return all;
  }();
  return steps[static_cast<unsigned>(fn)];
}

const std::vector<NamedOpRow>& rows() {
  static const std::vector<NamedOpRow> table = [] {
    ArrayRef<BodyStep> kYield, kMulAdd(kMulAddSteps), kZeroPointMulAdd(kZeroPointSteps),
        kSumPool(kSumPoolSteps), kMaxPool(kMaxPoolSteps), kSquare(kSquareSteps);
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
  MapReader(const NamedOpRow& row, TESKContext* context, ArrayRef<int64_t> strides,
            ArrayRef<int64_t> dilations)
      : context_(context), strides_(strides), dilations_(dilations) {
    std::string name;
    for (const char* c = row.loops;; ++c) {
      if (*c && *c != ' ') {
        name += *c;
        continue;
      }
      if (!name.empty()) loops_.push_back(std::move(name));
      name.clear();
      if (!*c) break;
    }
  }

  SmallVector<AffineMap> read(const char* text) {
    SmallVector<AffineMap> maps;
    SmallVector<AffineExpr> results;
    text_ = text;
    while (true) {
      skip();
      if (*text_ == ';' || !*text_) {
        maps.push_back(AffineMap::get(loops_.size(), 0, results, context_));
        results.clear();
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
  std::string word() {
    skip();
    std::string result;
    while (std::isalnum(static_cast<unsigned char>(*text_)) || *text_ == '_') result += *text_++;
    return result;
  }
  AffineExpr sum() {
    AffineExpr result = term();
    for (skip(); *text_ == '+'; skip()) {
      ++text_;
      result = result + term();
    }
    return result;
  }
  AffineExpr term() {
    std::string loop = word();
    unsigned position = 0;
    while (position < loops_.size() && loops_[position] != loop) ++position;
    assert(position < loops_.size() && "a row names a loop it does not have");
    AffineExpr result = getAffineDimExpr(position, context_);
    skip();
    if (*text_ != '*') return result;
    ++text_;
    std::string factor = word();
    if (std::isdigit(static_cast<unsigned char>(factor[0]))) return result * std::stoll(factor);
    ArrayRef<int64_t> list = factor[0] == 's' ? strides_ : dilations_;
    size_t index = std::stoul(factor.substr(1));
    return result * (index < list.size() ? list[index] : 1);
  }

  TESKContext* context_;
  ArrayRef<int64_t> strides_, dilations_;
  SmallVector<std::string> loops_;
  const char* text_ = nullptr;
};

/// Creates op `name` of one result; its dialect is loaded first, since the body is often the
/// first place the context meets it.
Value createScalarOp(OpBuilder& builder, Location loc, StringRef name, ArrayRef<Value> operands,
                     Type type) {
  builder.getContext()->getOrLoadDialect(name.substr(0, name.find('.')));
  OperationState state(loc, name);
  state.addOperands(operands);
  state.addTypes(type);
  return builder.create(state)->getResult(0);
}

}  // namespace

ArrayRef<NamedOpRow> getNamedOpRows() { return rows(); }

const NamedOpRow* lookupNamedOp(StringRef name) {
  static const auto byName = [] {
    std::map<std::string, const NamedOpRow*, std::less<>> index;
    for (const NamedOpRow& row : rows()) index.emplace(std::string(row.name), &row);
    return index;
  }();
  auto it = byName.find(std::string_view(name.data(), name.size()));
  return it == byName.end() ? nullptr : it->second;
}

StringRef getScalarOpName(ScalarFn fn, Type type) {
  const ScalarFnInfo& info = getInfo(fn);
  if (isa<FloatType>(type)) return info.floatOp;
  if (isa<IntegerType>(type) || isa<IndexType>(type)) return info.intOp;
  return "";
}

unsigned getScalarFnArity(ScalarFn fn) { return getInfo(fn).arity; }

ArrayRef<BodyStep> getScalarFnBody(ScalarFn fn) { return stepsOf(fn); }

std::optional<ScalarFn> lookupElementwiseKind(StringRef kind) {
  for (const ScalarFnInfo& info : kScalarFns)
    if (kind == info.kind) return info.fn;
  return std::nullopt;
}

SmallVector<AffineMap> getRowIndexingMaps(const NamedOpRow& row, TESKContext* context,
                                          unsigned rank, ArrayRef<bool> inputIsScalar,
                                          ArrayRef<int64_t> strides, ArrayRef<int64_t> dilations) {
  if (row.loops) return MapReader(row, context, strides, dilations).read(row.maps);
  SmallVector<AffineMap> maps;
  AffineMap identity = AffineMap::getIdentity(rank, context);
  for (unsigned i = 0; i < row.numInputs; ++i)
    maps.push_back(i < inputIsScalar.size() && inputIsScalar[i]
                       ? AffineMap::get(rank, 0, {}, context)
                       : identity);
  maps.push_back(identity);
  return maps;
}

SmallVector<IteratorType> getRowIteratorTypes(const NamedOpRow& row, unsigned rank) {
  if (!row.iterators) return SmallVector<IteratorType>(rank, IteratorType::parallel);
  SmallVector<IteratorType> kinds;
  for (const char* c = row.iterators; *c; ++c)
    kinds.push_back(*c == 'r' ? IteratorType::reduction : IteratorType::parallel);
  return kinds;
}

bool isCastable(Type from, Type to) {
  if (from == to) return true;
  return from.isIntOrFloat() && to.isIntOrFloat();
}

Value convertScalar(OpBuilder& builder, Location loc, Value value, Type to) {
  Type from = value.getType();
  if (from == to) return value;
  const char* name = nullptr;
  if (isa<IntegerType>(from) && isa<IntegerType>(to))
    name = cast<IntegerType>(from).getWidth() < cast<IntegerType>(to).getWidth() ? "arith.extsi"
                                                                                 : "arith.trunci";
  else if (isa<FloatType>(from) && isa<FloatType>(to))
    name = cast<FloatType>(from).getWidth() < cast<FloatType>(to).getWidth() ? "arith.extf"
                                                                             : "arith.truncf";
  else if (isa<IntegerType>(from))
    name = "arith.sitofp";
  else
    name = "arith.fptosi";
  return createScalarOp(builder, loc, name, ArrayRef<Value>(&value, 1), to);
}

void buildRowBody(OpBuilder& builder, Location loc, Region& region, ArrayRef<BodyStep> body,
                  ArrayRef<Type> elementTypes) {
  OpBuilder::InsertionGuard guard(builder);
  SmallVector<Location> locs(elementTypes.size(), loc);
  Block* block = builder.createBlock(&region, nullptr, elementTypes, locs);
  Type initType = elementTypes.back();
  unsigned numInputs = elementTypes.size() - 1;
  SmallVector<Value> inputs, steps;
  // Inputs the body never reads (a pooling window) take no conversion.
  auto input = [&](unsigned index) {
    if (inputs.empty())
      for (unsigned i = 0; i < numInputs; ++i) inputs.push_back(nullptr);
    if (!inputs[index])
      inputs[index] = convertScalar(builder, loc, block->getArgument(index), initType);
    return inputs[index];
  };
  auto read = [&](StepOperand operand) -> Value {
    switch (operand.kind) {
      case StepOperand::Input:
        return input(operand.index);
      case StepOperand::Init:
        return block->getArgument(numInputs);
      case StepOperand::Step:
        return steps[operand.index];
    }
    return nullptr;
  };
  for (const BodyStep& step : body) {
    SmallVector<Value, 2> operands{read(step.lhs)};
    if (getScalarFnArity(step.fn) == 2) operands.push_back(read(step.rhs));
    steps.push_back(
        createScalarOp(builder, loc, getScalarOpName(step.fn, initType), operands, initType));
  }
  OperationState yield(loc, "linalg.yield");
  yield.addOperands(steps.empty() ? input(0) : steps.back());
  builder.create(yield);
}

}  // namespace tesk::linalg
