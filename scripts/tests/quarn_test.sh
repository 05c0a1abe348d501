#!/usr/bin/env bash
# scripts/quarn against a stand-in build: the first run says that it builds
# and shows the build's progress on standard error while standard output
# holds only the command's own output; a run with nothing to build prints
# nothing else; a failed build runs nothing and exits 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/scripts" "$work/bin"
cp "$here/../quarn" "$work/root/scripts/quarn"

# The build prints its progress on standard output, as ninja does.
cat >"$work/root/scripts/build" <<'STUB'
#!/usr/bin/env bash
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$root/fail" ] && { echo "[1/2] Building CXX object main.cpp.o"; echo "error: stand-in failure"; exit 1; }
echo "[1/2] Building CXX object main.cpp.o"
mkdir -p "$root/build/release/apps/quarn-cli"
touch "$root/build/release/build.ninja"
printf '#!/bin/sh\necho "ran $*"\n' >"$root/build/release/apps/quarn-cli/quarn-cli"
chmod +x "$root/build/release/apps/quarn-cli/quarn-cli"
echo "[2/2] Linking CXX executable apps/quarn-cli/quarn-cli"
STUB
# ninja's dry run: up to date once the binary exists.
cat >"$work/bin/ninja" <<'STUB'
#!/usr/bin/env bash
echo "ninja: Entering directory \`$2'"
if [ -x "$2/apps/quarn-cli/quarn-cli" ]; then echo "ninja: no work to do."; else echo "[1/1] Linking"; fi
STUB
chmod +x "$work/bin/ninja"
export PATH="$work/bin:$PATH"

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

out=$(bash "$work/root/scripts/quarn" eval '=SUM(1,2)*2' 2>"$work/err")
err=$(cat "$work/err")
expect "first run: standard output" "$out" "ran eval =SUM(1,2)*2"
contains "first run: says it builds" "$err" "building quarn-cli"
contains "first run: shows progress" "$err" "[1/2] Building CXX object main.cpp.o"
contains "first run: shows progress" "$err" "[2/2] Linking CXX executable"

out=$(bash "$work/root/scripts/quarn" version 2>"$work/err")
expect "second run: standard output" "$out" "ran version"
expect "second run: standard error" "$(cat "$work/err")" ""

rm -rf "$work/root/build"
touch "$work/root/fail"
code=0
out=$(bash "$work/root/scripts/quarn" version 2>"$work/err") || code=$?
expect "failed build: exit code" "$code" "1"
expect "failed build: standard output" "$out" ""
contains "failed build: shows the error" "$(cat "$work/err")" "error: stand-in failure"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "scripts/quarn: all checks passed"
