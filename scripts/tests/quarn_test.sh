#!/usr/bin/env bash
# scripts/quarn against a stand-in build: the first run says that it builds
# and shows the build's progress on standard error while standard output
# holds only the command's own output; a run with nothing to build prints
# nothing else; one after a source changed says that it rebuilds; a failed
# build runs nothing and exits 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/bin"
cp "$here/../quarn" "$work/root/scripts/quarn"

# The build as ninja prints it on standard output: with globbed sources it
# re-checks the source folders on every run, then builds what changed (a
# file "changed" stands for an edited source) or finds no work.
cat >"$work/root/scripts/build" <<'STUB'
#!/usr/bin/env bash
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release/apps/quarn-cli/quarn-cli"
echo "ninja: Entering directory \`$root/build/release'"
echo "[0/2] Re-checking globbed directories..."
if [ -x "$bin" ] && [ ! -f "$root/changed" ]; then echo "ninja: no work to do."; exit 0; fi
[ -f "$root/fail" ] && { echo "[1/2] Building CXX object main.cpp.o"; echo "error: stand-in failure"; exit 1; }
echo "[1/2] Building CXX object main.cpp.o"
mkdir -p "$root/build/release/apps/quarn-cli"
touch "$root/build/release/build.ninja"
printf '#!/bin/sh\necho "ran $*"\n' >"$bin"
chmod +x "$bin"
rm -f "$root/changed"
echo "[2/2] Linking CXX executable apps/quarn-cli/quarn-cli"
STUB
# ninja's dry run never tells: with globbed sources its last line is always
# "Re-running CMake...".
cat >"$work/bin/ninja" <<'STUB'
#!/usr/bin/env bash
echo "ninja: Entering directory \`$2'"
echo "[0/2] Re-checking globbed directories..."
echo "[1/2] Re-running CMake..."
STUB
chmod +x "$work/bin/ninja"
export PATH="$work/bin:$PATH"

. "$here/checks.sh"

out=$(bash "$work/root/scripts/quarn" eval '=SUM(1,2)*2' 2>"$work/err")
err=$(cat "$work/err")
expect "first run: standard output" "$out" "ran eval =SUM(1,2)*2"
contains "first run: says it builds" "$err" "building quarn-cli"
contains "first run: shows progress" "$err" "[1/2] Building CXX object main.cpp.o"
contains "first run: shows progress" "$err" "[2/2] Linking CXX executable"

out=$(bash "$work/root/scripts/quarn" version 2>"$work/err")
expect "second run: standard output" "$out" "ran version"
expect "second run: standard error" "$(cat "$work/err")" ""

touch "$work/root/changed"
out=$(bash "$work/root/scripts/quarn" version 2>"$work/err")
err=$(cat "$work/err")
expect "changed source: standard output" "$out" "ran version"
contains "changed source: says it rebuilds" "$err" "quarn: rebuilding quarn-cli (release)..."
contains "changed source: shows progress" "$err" "[1/2] Building CXX object main.cpp.o"
out=$(bash "$work/root/scripts/quarn" version 2>"$work/err")
expect "after the rebuild: standard error" "$(cat "$work/err")" ""

touch "$work/root/changed" "$work/root/fail"
code=0
out=$(bash "$work/root/scripts/quarn" version 2>"$work/err") || code=$?
expect "failed rebuild: exit code" "$code" "1"
expect "failed rebuild: standard output" "$out" ""
contains "failed rebuild: shows the error" "$(cat "$work/err")" "error: stand-in failure"
contains "failed rebuild: says so" "$(cat "$work/err")" "quarn: the build failed"

rm -rf "$work/root/build"
code=0
out=$(bash "$work/root/scripts/quarn" version 2>"$work/err") || code=$?
expect "failed build: exit code" "$code" "1"
expect "failed build: standard output" "$out" ""
contains "failed build: shows the error" "$(cat "$work/err")" "error: stand-in failure"

checks_done scripts/quarn
