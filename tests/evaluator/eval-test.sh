#!/usr/bin/env bash
# The evaluator's command line: output, the choice of function, arguments from a file, other
# top-level ops beside the functions, bytecode input, and exit codes.
# Usage: eval-test.sh TESK-EVAL TESK-TRANSFORM
set -uo pipefail
eval=$1
host=$2
source "$(dirname "$0")/../lib/expect.sh"

cat >"$work/prog.tesk" <<'IR'
func.func @first(%a: i32) -> i32 {
  %r = arith.muli %a, %a : i32
  func.return %r : i32
}
func.func @second(%m: memref<2xi32>, %i: index) -> index {
  %c0 = arith.constant 0 : index
  %v = arith.constant 5 : i32
  memref.store %v, %m[%c0] : memref<2xi32>
  func.return %i : index
}
func.func @oob(%m: memref<2xi32>, %i: index) {
  %v = arith.constant 5 : i32
  memref.store %v, %m[%i] : memref<2xi32>
  func.return
}
builtin.module @other {
}
IR

printf 'i32: -3\n' >"$work/args"
expect 0 "$eval" "$work/prog.tesk" --args "$work/args"
[[ $(cat "$work/out") == "i32: 9" ]] || fail "--args: got '$(cat "$work/out")'"

expect 0 "$eval" "$work/prog.tesk" --function second --seed 3
[[ $(sed -n 1p "$work/out") == "index: 13" ]] || fail "index argument: '$(cat "$work/out")'"
[[ $(sed -n 2p "$work/out") == "2xi32: 5 "* ]] || fail "memref argument: '$(cat "$work/out")'"

expect 0 "$host" --no-apply --emit=bytecode -o "$work/prog.teskbc" "$work/prog.tesk"
expect 0 "$eval" "$work/prog.teskbc" --args "$work/args"
[[ $(cat "$work/out") == "i32: 9" ]] || fail "bytecode input: got '$(cat "$work/out")'"

expect 1 "$eval" "$work/prog.tesk" --function oob
grep -q "error: access out of bounds" "$work/err" || fail "no out-of-bounds message: $(cat "$work/err")"
expect 1 "$eval" "$work/prog.tesk" --function missing
grep -q "no function @missing" "$work/err" || fail "no message for a missing function"
printf 'func.func @f( {\n' >"$work/bad.tesk"
expect 1 "$eval" "$work/bad.tesk"
grep -q "bad.tesk:1:" "$work/err" || fail "a parse error without its place: $(cat "$work/err")"
expect 1 "$eval" "$work/none.tesk"

expect 2 "$eval"
expect 2 "$eval" "$work/prog.tesk" --seed x
expect 2 "$eval" "$work/prog.tesk" --seed 1 --args "$work/args"
expect 2 "$eval" "$work/prog.tesk" --bogus

finish "evaluator tests"
