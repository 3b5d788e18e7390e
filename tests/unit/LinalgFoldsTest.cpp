// The folds and canonicalizations of structured ops, through the greedy driver: casts that only
// drop static sizes are taken in, and ops that only copy their input on tensors give it.
#include "LinalgTestSupport.h"

namespace tesk {
namespace {

// Runs small functions through canonicalization and searches the printed result for fragments of
// text. One table drives the test: a row holds a function, the fragments its result must contain
// and those it must not. Rows where a fold applies stand beside close variants where it must not,
// so a fold that becomes too eager fails here just as one that stops firing does.
class LinalgFoldsTest : public LinalgTestBase {};

struct Case {
  // Labels the row in failure messages, which matters because the whole table runs inside a single
  // test.
  const char* name;
  const char* function;
  // Matched literally against printed text, so these use the printer's names and not those of the
  // source. In the row with two generics the function takes %arg0 and %arg1, the first body %arg2
  // and %arg3, the second %arg4 and %arg5; yielding the second body's %o therefore reads
  // "linalg.yield %arg5".
  std::vector<const char*> present;
  // Left empty where the op has to survive. It is also empty for the cast of an init, because a
  // tensor.cast still appears there, now on the result.
  std::vector<const char*> absent;
};

// A tensor op's result has its init's type, so taking in a cast of an init turns the result from
// ?x8 into 4x8, and a new cast must restore the type the users expect. In the 5x8 row the init
// fixes the first loop at 4; taking the cast in would put 5 against 4, so the dynamic size has to
// stay.
TEST_F(LinalgFoldsTest, FoldsKeepOutputTidy) {
  // The rows that must not fold use 4x4 tensors where a permutation is involved: input and result
  // types are then equal, and only the permutation or the indexing map can stop the fold. The
  // memref row has no result to replace, and its write to %c is the whole point of the op.
  const Case cases[] = {
      {"a cast of an input is taken in",
       R"(func.func @f(%a: tensor<4x8xf32>, %b: tensor<8x16xf32>, %c: tensor<4x16xf32>) -> tensor<4x16xf32> {
  %x = tensor.cast %a : tensor<4x8xf32> to tensor<?x8xf32>
  %r = linalg.matmul ins(%x, %b : tensor<?x8xf32>, tensor<8x16xf32>) outs(%c : tensor<4x16xf32>) -> tensor<4x16xf32>
  func.return %r : tensor<4x16xf32>
})",
       {"linalg.matmul ins(%arg0, %arg1 : tensor<4x8xf32>, tensor<8x16xf32>)"},
       {"tensor.cast"}},
      {"a cast of an init is taken in and put back on the result",
       R"(func.func @f(%a: tensor<4x8xf32>, %c: tensor<4x8xf32>) -> tensor<?x8xf32> {
  %y = tensor.cast %c : tensor<4x8xf32> to tensor<?x8xf32>
  %r = linalg.exp ins(%a : tensor<4x8xf32>) outs(%y : tensor<?x8xf32>) -> tensor<?x8xf32>
  func.return %r : tensor<?x8xf32>
})",
       {"outs(%arg1 : tensor<4x8xf32>) -> tensor<4x8xf32>",
        "tensor.cast %0 : tensor<4x8xf32> to tensor<?x8xf32>"},
       {}},
      {"a cast that adds static sizes stays",
       R"(func.func @f(%a: tensor<?x8xf32>, %c: tensor<4x8xf32>) -> tensor<4x8xf32> {
  %x = tensor.cast %a : tensor<?x8xf32> to tensor<4x8xf32>
  %r = linalg.exp ins(%x : tensor<4x8xf32>) outs(%c : tensor<4x8xf32>) -> tensor<4x8xf32>
  func.return %r : tensor<4x8xf32>
})",
       {"tensor.cast %arg0 : tensor<?x8xf32> to tensor<4x8xf32>"},
       {}},
      {"a cast whose sizes disagree with the loops stays",
       R"(func.func @f(%a: tensor<5x8xf32>, %c: tensor<4x8xf32>) -> tensor<4x8xf32> {
  %x = tensor.cast %a : tensor<5x8xf32> to tensor<?x8xf32>
  %r = linalg.exp ins(%x : tensor<?x8xf32>) outs(%c : tensor<4x8xf32>) -> tensor<4x8xf32>
  func.return %r : tensor<4x8xf32>
})",
       {"linalg.exp ins(%0 : tensor<?x8xf32>)"},
       {}},
      {"an identity transpose and a broadcast adding nothing give their input",
       R"(func.func @f(%a: tensor<4x8xf32>, %c: tensor<4x8xf32>) -> tensor<4x8xf32> {
  %t = linalg.transpose {permutation = array<i64: 0, 1>} ins(%a : tensor<4x8xf32>) outs(%c : tensor<4x8xf32>) -> tensor<4x8xf32>
  %b = linalg.broadcast {dimensions = array<i64>} ins(%t : tensor<4x8xf32>) outs(%c : tensor<4x8xf32>) -> tensor<4x8xf32>
  func.return %b : tensor<4x8xf32>
})",
       {"func.return %arg0 : tensor<4x8xf32>"},
       {"linalg.transpose", "linalg.broadcast"}},
      {"a transpose that permutes stays",
       R"(func.func @f(%a: tensor<4x4xf32>, %c: tensor<4x4xf32>) -> tensor<4x4xf32> {
  %t = linalg.transpose {permutation = array<i64: 1, 0>} ins(%a : tensor<4x4xf32>) outs(%c : tensor<4x4xf32>) -> tensor<4x4xf32>
  func.return %t : tensor<4x4xf32>
})",
       {"linalg.transpose"},
       {}},
      {"a generic that yields its inputs gives them",
       R"(func.func @f(%a: tensor<4x8xf32>, %b: tensor<4x8xi32>, %c: tensor<4x8xf32>, %d: tensor<4x8xi32>) -> (tensor<4x8xf32>, tensor<4x8xi32>) {
  %r:2 = linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0, d1)>], iterator_types = ["parallel", "parallel"]} ins(%a, %b : tensor<4x8xf32>, tensor<4x8xi32>) outs(%c, %d : tensor<4x8xf32>, tensor<4x8xi32>) {
  ^bb0(%x: f32, %y: i32, %o: f32, %p: i32):
    linalg.yield %x, %y : f32, i32
  } -> (tensor<4x8xf32>, tensor<4x8xi32>)
  func.return %r#0, %r#1 : tensor<4x8xf32>, tensor<4x8xi32>
})",
       {"func.return %arg0, %arg1"},
       {"linalg.generic"}},
      {"a generic that yields its init, or reads its input another way, stays",
       R"(func.func @f(%a: tensor<4x4xf32>, %c: tensor<4x4xf32>) -> (tensor<4x4xf32>, tensor<4x4xf32>) {
  %r = linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d1, d0)>, affine_map<(d0, d1) -> (d0, d1)>], iterator_types = ["parallel", "parallel"]} ins(%a : tensor<4x4xf32>) outs(%c : tensor<4x4xf32>) {
  ^bb0(%x: f32, %o: f32):
    linalg.yield %x : f32
  } -> tensor<4x4xf32>
  %s = linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0, d1)>], iterator_types = ["parallel", "parallel"]} ins(%a : tensor<4x4xf32>) outs(%c : tensor<4x4xf32>) {
  ^bb0(%x: f32, %o: f32):
    linalg.yield %o : f32
  } -> tensor<4x4xf32>
  func.return %r, %s : tensor<4x4xf32>, tensor<4x4xf32>
})",
       {"linalg.yield %arg2 : f32", "linalg.yield %arg5 : f32"},
       {}},
      {"on buffers a copy stays",
       R"(func.func @f(%a: memref<4x8xf32>, %c: memref<4x8xf32>) {
  linalg.transpose {permutation = array<i64: 0, 1>} ins(%a : memref<4x8xf32>) outs(%c : memref<4x8xf32>)
  func.return
})",
       {"linalg.transpose"},
       {}},
  };
  for (const Case& c : cases) {
    // Holds the whole function after folding, and is printed in full when a fragment check fails.
    std::string text = canonicalize(c.function);
    // Position and number of matches are not checked; one occurrence is enough.
    for (const char* line : c.present)
      EXPECT_NE(text.find(line), std::string::npos) << c.name << ": no '" << line << "' in\n"
                                                    << text;
    // A single match fails the row, so "tensor.cast" here rules out a cast anywhere in the result,
    // not just the one that was written.
    for (const char* line : c.absent)
      EXPECT_EQ(text.find(line), std::string::npos) << c.name << ": '" << line << "' in\n" << text;
  }
}

}  // namespace
}  // namespace tesk
