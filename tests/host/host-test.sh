#!/usr/bin/env bash
# The host's command line: exit codes, output forms, located errors, and -o replacing only on
# success. Usage: host-test.sh HOST
set -uo pipefail
host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect STATUS CMD... : runs CMD and checks its exit status.
expect() {
  local want=$1
  shift
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [[ $got != "$want" ]]; then
    fail "'$*' exited $got, not $want; stderr: $(head -c 400 "$work/err")"
  fi
}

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

# Deep nesting is refused, not a crash.
{
  for _ in $(seq 1 5000); do printf 'builtin.module {\n'; done
  for _ in $(seq 1 5000); do printf '}\n'; done
} >"$work/deep.tesk"
expect 1 "$host" "$work/deep.tesk"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "host tests passed"
