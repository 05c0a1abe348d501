#!/usr/bin/env bash
# quarn_fuzz_replay on stand-in folders: every target's seeds and kept
# inputs are run; a target without seeds, seeds of no target and an unknown
# target named fail the run.
set -euo pipefail
replay=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "replay_test: $*" >&2; exit 1; }

# Every target with one seed, and a kept input for one of them.
for src in "$here"/../*_fuzz.cpp; do
  t=$(basename "$src" _fuzz.cpp)
  mkdir -p "$work/seeds/$t"
  printf '=1+2' >"$work/seeds/$t/one"
done
count=$(ls "$here"/../*_fuzz.cpp | wc -l)
mkdir -p "$work/found/formula"
printf '=SUM(' >"$work/found/formula/kept"
out=$("$replay" "$work") || fail "a full folder failed"
[ "$out" = "replayed $((count + 1)) inputs of $count targets" ] || fail "full folder: $out"
out=$("$replay" "$work" formula) || fail "one target failed"
[ "$out" = "replayed 2 inputs of 1 targets" ] || fail "one target: $out"

! "$replay" "$work" nosuch >/dev/null 2>&1 || fail "an unknown target passed"
mkdir -p "$work/seeds/nosuch" && printf x >"$work/seeds/nosuch/x"
! "$replay" "$work" >/dev/null 2>&1 || fail "seeds of no target passed"
rm -r "$work/seeds/nosuch" "$work/seeds/csv"
! "$replay" "$work" >/dev/null 2>&1 || fail "a target without seeds passed"
echo "replay_test: all checks passed"
