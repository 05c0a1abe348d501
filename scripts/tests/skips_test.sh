#!/usr/bin/env bash
# scripts/skips on a CTest run as CTest reports it: the closing list names
# the skipped entries, LastTest.log holds what each printed. Each reason is
# said once, with the entries that gave it; a run without skips prints
# nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

corpus="no corpus of real workbook files at /nowhere/corpus (put it at shared/corpus beside the checkout, or set QUARN_CORPUS to its folder)"
entry() {  # number, name, output line, result line
  printf '%s/5 Testing: %s\n%s/5 Test: %s\nCommand: "/x/%s"\nOutput:\n----------\n%s\n<end of output>\nTest time =   0.45 sec\n----------\n%s\n\n' \
    "$1" "$2" "$1" "$2" "$2" "$3" "$4"
}
{
  echo "Start testing: Dec 17 13:00 UTC"
  entry 2 quarn_check_corpus_parts "corpus test skipped: $corpus" "Skip regular expression found in output. Regex=[corpus test skipped:]"
  entry 1 quarn_core_tests "[  PASSED  ] 12 tests." "Test Passed."
  entry 4 quarn_mcp_sdk_test "SKIPPED: node is not installed, so the MCP SDK test did not run" "Test Skipped."
  entry 3 quarn_xlsx_corpus_tests_1of3 "corpus test skipped: $corpus" "Skip regular expression found in output. Regex=[corpus test skipped:]"
} >"$work/LastTest.log"
cat >"$work/summary" <<'END'
100% tests passed, 0 tests failed out of 5

The following tests did not run:
	  2 - quarn_check_corpus_parts (Skipped)
	  3 - quarn_xlsx_corpus_tests_1of3 (Skipped)
	  4 - quarn_mcp_sdk_test (Skipped)
	  5 - quarn_quiet_test (Skipped)
END

. "$here/checks.sh"

expect "skipped entries" "$(bash "$here/../skips" "$work/summary" "$work/LastTest.log")" "test: 4 entries skipped:
test:   $corpus:
test:     quarn_check_corpus_parts quarn_xlsx_corpus_tests_1of3
test:   node is not installed, so the MCP SDK test did not run:
test:     quarn_mcp_sdk_test
test:   no reason printed:
test:     quarn_quiet_test
test: (with CI set, as in CI, a skip is a failure)"

printf '100%% tests passed, 0 tests failed out of 5\n' >"$work/summary"
expect "no skips" "$(bash "$here/../skips" "$work/summary" "$work/LastTest.log")" ""

checks_done scripts/skips
