# What the command-line tests share: a scratch folder, failures counted, exit statuses checked.
# Source it, then call `finish` last.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect STATUS CMD... : runs CMD, keeping its output in $work/out and $work/err, and checks its
# exit status.
expect() {
  local want=$1
  shift
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [[ $got != "$want" ]]; then
    fail "'$*' exited $got, not $want; stderr: $(head -c 400 "$work/err")"
  fi
}

# finish NAME : reports and exits with the outcome.
finish() {
  if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1 passed"
}
