# The checks the script tests share, sourced by each: expect and contains
# count failures, checks_done reports them and sets the exit code.
failures=0
expect() {  # what, got, want
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    echo "  got:  $(printf '%q' "$2")"
    echo "  want: $(printf '%q' "$3")"
    failures=$((failures + 1))
  fi
}
contains() {  # what, text, part
  case "$2" in
    *"$3"*) ;;
    *) echo "FAIL: $1: $(printf '%q' "$2") lacks $(printf '%q' "$3")"; failures=$((failures + 1)) ;;
  esac
}
checks_done() {  # what was checked
  if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
  fi
  echo "$1: all checks passed"
}
