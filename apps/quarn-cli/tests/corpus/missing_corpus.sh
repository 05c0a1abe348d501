#!/usr/bin/env bash
# What the tests that need outside material do without it: outside CI a
# missing corpus or MCP SDK is a skip CTest reports as one, under CI (the
# environment sets CI) a failure with a message that says why.
# Usage: missing_corpus.sh CORPUS_TEST_BINARY MCP_SDK_RUN_SH
set -uo pipefail
corpus_test=$1
sdk_run=$2
failures=0
check() {  # what, expected exit code, got exit code, output, expected part
  if [ "$3" != "$2" ]; then
    echo "FAIL: $1: exit code $3, want $2"
    failures=$((failures + 1))
  fi
  case "$4" in
    *"$5"*) ;;
    *) echo "FAIL: $1: the output lacks \"$5\":"; printf '%s\n' "$4" | tail -n 5; failures=$((failures + 1)) ;;
  esac
}

nowhere=$(mktemp -d)/no-corpus
trap 'rm -rf "$(dirname "$nowhere")"' EXIT

out=$(env -u CI QUARN_CORPUS="$nowhere" "$corpus_test" --gtest_filter=CheckCorpus.PartsCoverTheCorpus 2>&1)
check "corpus outside CI" 0 $? "$out" "corpus test skipped: no corpus of real workbook files at $nowhere"
out=$(CI=true QUARN_CORPUS="$nowhere" "$corpus_test" --gtest_filter=CheckCorpus.PartsCoverTheCorpus 2>&1)
check "corpus under CI" 1 $? "$out" "CI is set, so the corpus tests fail without it"
# A corpus without one of its folders is missing that folder, not broken.
mkdir -p "$nowhere"
out=$(env -u CI QUARN_CORPUS="$nowhere" QUARN_CHECK_CORPUS_PART=ironcalc-tests "$corpus_test" \
  --gtest_filter=CheckCorpus.EveryFileHasASoundRecord 2>&1)
check "corpus folder outside CI" 0 $? "$out" "corpus test skipped: no corpus of real workbook files at $nowhere/ironcalc-tests"

# Without Node.js and npm on the path.
out=$(env -u CI PATH=/nonexistent /bin/bash "$sdk_run" /nonexistent "$(dirname "$nowhere")/sdk" 2>&1)
check "MCP SDK outside CI" 77 $? "$out" "SKIPPED: node is not installed"
out=$(CI=true PATH=/nonexistent /bin/bash "$sdk_run" /nonexistent "$(dirname "$nowhere")/sdk" 2>&1)
check "MCP SDK under CI" 1 $? "$out" "FAILED: node is not installed (scripts/setup installs it), so the MCP SDK test cannot run (CI is set"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "missing corpus and SDK: all checks passed"
