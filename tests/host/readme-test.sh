#!/usr/bin/env bash
# The README's before-and-after example stays true: the host turns the "before" block into the
# "after" block, and the case runner finds the same values before and after the script.
# Usage: readme-test.sh HOST CASE_RUNNER README
set -uo pipefail
host=$1
runner=$2
readme=$3
source "$(dirname "$0")/../lib/expect.sh"

# block NAME : the fenced block that follows the line "<!-- readme-example: NAME -->".
block() {
  awk -v mark="<!-- readme-example: $1 -->" '
    $0 == mark { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme"
}

block before >"$work/example.tesk"
block after >"$work/expected"
[[ -s $work/example.tesk && -s $work/expected ]] || fail "the README lacks its example blocks"
expect 0 "$host" "$work/example.tesk"
cmp -s "$work/out" "$work/expected" || fail "the host's output differs: $(diff "$work/expected" "$work/out" | head -20)"
expect 0 "$runner" "$work/example.tesk"
finish "README example"
