#!/usr/bin/env bash
# The host's command line: exit codes, output forms, located errors, and -o replacing only on
# success. Usage: host-test.sh HOST
set -uo pipefail
host=$1
source "$(dirname "$0")/../lib/expect.sh"

cat >"$work/ok.tesk" <<'IR'
// A named module with a nested one.
builtin.module @outer attributes {note = "kept"} {
  builtin.module @inner {
  }
}
IR

expect 0 "$host" --help
grep -q "usage: tesk-transform" "$work/out" || fail "--help prints no usage"
expect 0 "$host" --version
expect 2 "$host"
expect 2 "$host" --bogus "$work/ok.tesk"
expect 2 "$host" --emit=pdf "$work/ok.tesk"
expect 2 "$host" "$work/ok.tesk" "$work/ok.tesk"
expect 1 "$host" "$work/missing.tesk"

# Text in, each form out; bytecode reads back to the same text.
expect 0 "$host" "$work/ok.tesk"
cp "$work/out" "$work/text"
grep -q "@inner" "$work/text" || fail "text output lost the nested module"
expect 0 "$host" "$work/text"
cmp -s "$work/out" "$work/text" || fail "printing is not stable"
expect 0 "$host" --emit=generic "$work/ok.tesk"
grep -q '"builtin.module"' "$work/out" || fail "generic output is not generic"
cp "$work/out" "$work/generic"
expect 0 "$host" "$work/generic"
cmp -s "$work/out" "$work/text" || fail "generic form does not read back to the same program"
expect 0 "$host" --emit=bytecode -o "$work/ok.teskbc" "$work/ok.tesk"
expect 0 "$host" "$work/ok.teskbc"
cmp -s "$work/out" "$work/text" || fail "bytecode does not read back to the same program"
expect 0 "$host" - <"$work/ok.tesk"
cmp -s "$work/out" "$work/text" || fail "standard input reads differently"

# Bad input: one located error, exit 1, and an existing output file left alone.
head -c 40 "$work/ok.tesk" >"$work/cut.tesk"
echo "precious" >"$work/result.tesk"
expect 1 "$host" -o "$work/result.tesk" "$work/cut.tesk"
[[ $(grep -c "error:" "$work/err") == 1 ]] || fail "truncated input: not one error: $(cat "$work/err")"
grep -q "cut.tesk:[0-9]*:[0-9]*: error:" "$work/err" || fail "the error has no location"
[[ $(cat "$work/result.tesk") == precious ]] || fail "-o replaced the file after a failure"
head -c 30 "$work/ok.teskbc" >"$work/cut.teskbc"
expect 1 "$host" "$work/cut.teskbc"
[[ $(grep -c "error:" "$work/err") == 1 ]] || fail "truncated bytecode: not one error"

# Scripts: applied and taken out of the output, or kept with --no-apply; a script without its
# entry point, or one that uses a consumed handle, is a located error that leaves -o alone.
cat >"$work/script.tesk" <<'IR'
builtin.module {
  %c = arith.constant 4 : i32
  transform.named_sequence @__transform_main(%root: !transform.any_op) {
    transform.yield
  }
}
IR
expect 0 "$host" "$work/script.tesk"
grep -q "arith.constant" "$work/out" || fail "applying the script lost the payload"
grep -q "transform\." "$work/out" && fail "the script is still in the output"
expect 0 "$host" --no-apply "$work/script.tesk"
grep -q "transform.named_sequence @__transform_main" "$work/out" || fail "--no-apply lost the script"
expect 0 "$host" --no-apply --emit=bytecode -o "$work/script.teskbc" "$work/script.tesk"
expect 0 "$host" "$work/script.teskbc"
grep -q "transform\." "$work/out" && fail "the script read from bytecode was not applied"
sed 's/@__transform_main/@elsewhere/' "$work/script.tesk" >"$work/no-entry.tesk"
sed 's/    transform.yield/    %m = transform.cast %root : !transform.any_op to !transform.op<"builtin.module">\n    transform.debug.emit_remark_at %root, "x" : !transform.any_op\n    transform.yield/' \
  "$work/script.tesk" >"$work/consumed.tesk"
for bad in no-entry consumed; do
  expect 1 "$host" -o "$work/result.tesk" "$work/$bad.tesk"
  grep -q "$bad.tesk:[0-9]*:[0-9]*: error:" "$work/err" || fail "$bad: no located error: $(cat "$work/err")"
  [[ $(cat "$work/result.tesk") == precious ]] || fail "$bad: -o replaced the file after a failure"
done
expect 0 "$host" --script "$work/script.tesk" "$work/ok.tesk"
grep -q "@inner" "$work/out" || fail "--script: the payload is lost"
grep -q "transform\\." "$work/out" && fail "--script: the script is still in the output"

# Deep nesting is refused, not a crash.
{
  for _ in $(seq 1 5000); do printf 'builtin.module {\n'; done
  for _ in $(seq 1 5000); do printf '}\n'; done
} >"$work/deep.tesk"
expect 1 "$host" "$work/deep.tesk"

finish "host tests"
