#include "RewriteTestDialect.h"

#include "tesk/patterns/PatternMatch.h"

namespace tesk::rewrite_test {

namespace {

const ValueGroup kAnyOperands[] = {{"operands", GroupKind::Variadic}};
const ValueGroup kAnyResults[] = {{"results", GroupKind::Variadic}};
const ValueGroup kOneResult[] = {{"result"}};
const ValueGroup kTwoOperands[] = {{"lhs"}, {"rhs"}};
const RegionGroup kOneRegion[] = {{"body"}};

const InterfaceEntry kNoEffects[] = {
    {TypeID::get<MemoryEffectOpInterface>(), &MemoryEffectOpInterface::getNoEffectMethods()}};

LogicalResult foldConstant(Operation* op, ArrayRef<Attribute>,
                           SmallVectorImpl<OpFoldResult>& results) {
  results.push_back(op->getAttr("value"));
  return success();
}

LogicalResult foldAdd(Operation* op, ArrayRef<Attribute> operands,
                      SmallVectorImpl<OpFoldResult>& results) {
  auto lhs = dyn_cast<IntegerAttr>(operands[0]);
  auto rhs = dyn_cast<IntegerAttr>(operands[1]);
  if (lhs && rhs) {
    results.push_back(IntegerAttr::get(lhs.getType(), lhs.getInt() + rhs.getInt()));
    return success();
  }
  if (rhs && rhs.getInt() == 0) {
    results.push_back(op->getOperand(0));
    return success();
  }
  return failure();
}

void writesMemory(Operation*, SmallVectorImpl<EffectInstance>& effects) {
  effects.push_back(EffectInstance(MemoryEffect::Write));
}
/// A sink of nothing does nothing.
struct EraseEmptySink : public OpRewritePattern<SinkOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(SinkOp op, PatternRewriter& rewriter) const override {
    if (op->getNumOperands() != 0) return rewriter.notifyMatchFailure(op, "sinks something");
    rewriter.eraseOp(op);
    return success();
  }
};

void getSinkCanonicalizations(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<EraseEmptySink>(context);
}

const MemoryEffectOpInterfaceMethods kWriteMethods{.getEffects = writesMemory};
const InterfaceEntry kWrites[] = {{TypeID::get<MemoryEffectOpInterface>(), &kWriteMethods}};

void allocatesResult(Operation* op, SmallVectorImpl<EffectInstance>& effects) {
  effects.push_back(EffectInstance(MemoryEffect::Allocate, op->getResult(0)));
}
const MemoryEffectOpInterfaceMethods kAllocMethods{.getEffects = allocatesResult};
const InterfaceEntry kAllocates[] = {{TypeID::get<MemoryEffectOpInterface>(), &kAllocMethods}};

}  // namespace

const OpDescription& ConstantOp::getDescription() {
  static const TraitEntry traits[] = {traitEntry<OpTrait::ConstantLike>(),
                                      traitEntry<OpTrait::ZeroOperands>()};
  static const OpDescription description{.name = getOperationName(),
                                         .typeID = getTypeID(),
                                         .results = kOneResult,
                                         .traits = traits,
                                         .interfaces = kNoEffects,
                                         .hooks = {.fold = foldConstant}};
  return description;
}

const OpDescription& AddOp::getDescription() {
  static const TraitEntry traits[] = {traitEntry<OpTrait::Commutative>()};
  static const OpDescription description{.name = getOperationName(),
                                         .typeID = getTypeID(),
                                         .operands = kTwoOperands,
                                         .results = kOneResult,
                                         .traits = traits,
                                         .interfaces = kNoEffects,
                                         .hooks = {.fold = foldAdd}};
  return description;
}

const OpDescription& SinkOp::getDescription() {
  static const OpDescription description{
      .name = getOperationName(),
      .typeID = getTypeID(),
      .operands = kAnyOperands,
      .interfaces = kWrites,
      .hooks = {.getCanonicalizationPatterns = getSinkCanonicalizations}};
  return description;
}

const OpDescription& AllocOp::getDescription() {
  static const OpDescription description{.name = getOperationName(),
                                         .typeID = getTypeID(),
                                         .results = kOneResult,
                                         .interfaces = kAllocates};
  return description;
}

const OpDescription& OtherOp::getDescription() {
  static const OpDescription description{.name = getOperationName(),
                                         .typeID = getTypeID(),
                                         .operands = kAnyOperands,
                                         .results = kAnyResults};
  return description;
}

const OpDescription& ScopeOp::getDescription() {
  static const TraitEntry traits[] = {traitEntry<OpTrait::RecursiveMemoryEffects>(),
                                      traitEntry<OpTrait::NoTerminator>()};
  static const OpDescription description{.name = getOperationName(),
                                         .typeID = getTypeID(),
                                         .operands = kAnyOperands,
                                         .results = kAnyResults,
                                         .regions = kOneRegion,
                                         .traits = traits};
  return description;
}

const OpDescription& FuncOp::getDescription() {
  static const TraitEntry traits[] = {traitEntry<OpTrait::IsolatedFromAbove>(),
                                      traitEntry<OpTrait::NoTerminator>()};
  static const OpDescription description{
      .name = getOperationName(), .typeID = getTypeID(), .regions = kOneRegion, .traits = traits};
  return description;
}

RewriteTestDialect::RewriteTestDialect(TESKContext* context)
    : Dialect("rt", context, TypeID::get<RewriteTestDialect>()) {
  addOperations<ConstantOp, AddOp, SinkOp, AllocOp, OtherOp, ScopeOp, FuncOp>();
}

Operation* RewriteTestDialect::materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                                   Location loc) {
  auto integer = dyn_cast<IntegerAttr>(value);
  if (!integer || integer.getType() != type) return nullptr;
  return builder.create<ConstantOp>(loc, integer.getInt());
}

Operation* TestBuilder::op(StringRef name, ValueRange operands, unsigned numResults,
                           unsigned numRegions) {
  OperationState state(getUnknownLoc(), name);
  state.addOperands(operands);
  for (unsigned i = 0; i < numResults; ++i) state.addTypes(getI64Type());
  for (unsigned i = 0; i < numRegions; ++i) state.addRegion();
  return create(state);
}

Operation* TestBuilder::withBody(StringRef name, unsigned numResults) {
  Operation* holder = op(name, {}, numResults, 1);
  createBlock(&holder->getRegion(0));
  return holder;
}

namespace {

struct Renderer {
  std::string text;
  DenseMap<detail::ValueImpl*, int> numbers;
  int next = 0;

  std::string name(Value value) {
    if (int* number = numbers.find(value.getImpl())) return "%" + std::to_string(*number);
    return "%?";
  }
  void define(Value value) { numbers[value.getImpl()] = next++; }

  void renderBlock(Block& block, int depth) {
    for (BlockArgument argument : block.getArguments()) define(argument);
    for (Operation& op : block) renderOp(op, depth);
  }
  void renderOp(Operation& op, int depth) {
    text.append(2 * depth, ' ');
    for (OpResult result : op.getResults()) {
      define(result);
      text += name(result) + (result.getResultNumber() + 1 < op.getNumResults() ? ", " : " = ");
    }
    text += op.getName().getStringRef();
    if (auto constant = dyn_cast<ConstantOp>(&op))
      text += " " + std::to_string(constant.getValue());
    for (unsigned i = 0; i < op.getNumOperands(); ++i)
      text += (i ? ", " : " ") + name(op.getOperand(i));
    if (Attribute tag = op.getDiscardableAttr("tag"))
      text += " #" + std::to_string(cast<IntegerAttr>(tag).getInt());
    text += "\n";
    for (Region& region : op.getRegions())
      for (Block& block : region) renderBlock(block, depth + 1);
  }
};

}  // namespace

std::string render(Operation* root) {
  Renderer renderer;
  for (Region& region : root->getRegions())
    for (Block& block : region) renderer.renderBlock(block, 0);
  return renderer.text;
}

RewriteFixture::RewriteFixture() : builder(static_cast<TESKContext*>(nullptr)) {
  DialectRegistry registry;
  registry.insert<RewriteTestDialect>();
  context = std::make_unique<TESKContext>(registry);
  context->getOrLoadDialect("rt");
  builder = TestBuilder(context.get());
  resetModule();
}

void RewriteFixture::resetModule() {
  builder.clearInsertionPoint();
  module = builder.withBody("rt.func");
}

}  // namespace tesk::rewrite_test
