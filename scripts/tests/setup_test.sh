#!/usr/bin/env bash
# scripts/setup against stand-in package tools: with everything installed it
# asks dpkg once and installs nothing, silently; a package dpkg does not
# know, or knows only by its left-over configuration, is installed, and no
# other.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"

# dpkg-query -W -f=FORMAT PACKAGE...: "name=installed " for the packages in
# $work/installed, "name=config-files " for those in $work/config, nothing
# (and exit 1) for the others, as dpkg answers.
# The stand-ins run with a PATH of stand-ins only, so they name their shell
# and tools in full.
cat >"$work/bin/dpkg-query" <<STUB
#!$BASH
PATH=/usr/bin:/bin
echo "\$*" >>"$work/queries"
code=0
for p in "\$@"; do
  case "\$p" in -*) continue ;; esac
  if grep -qx "\$p" "$work/installed"; then printf '%s=installed ' "\$p"
  elif grep -qx "\$p" "$work/config"; then printf '%s=config-files ' "\$p"
  else echo "dpkg-query: no packages found matching \$p" >&2; code=1; fi
done
exit \$code
STUB
printf '#!%s\necho "$*" >>"%s/apt"\n' "$BASH" "$work" >"$work/bin/apt-get"
printf '#!%s\necho 0\n' "$BASH" >"$work/bin/id"
for tool in soffice node npm; do printf '#!%s\n' "$BASH" >"$work/bin/$tool"; done
chmod +x "$work/bin/"*

. "$here/checks.sh"

# Every package the script lists, as the stand-in dpkg sees it.
listed=$(sed -n '/^packages=(/,/^)/p' "$here/../setup" | grep -v '^ *#' | tr ' ()' '\n\n\n' | grep -v '^packages=$' |
  grep -v '^$' || true)
run_setup() { PATH="$work/bin" "$BASH" "$here/../setup" 2>"$work/err"; }

printf '%s\n' "$listed" >"$work/installed"
: >"$work/config"
out=$(run_setup)
expect "all installed: output" "$out$(cat "$work/err")" ""
expect "all installed: nothing installed" "$([ -f "$work/apt" ] && cat "$work/apt")" ""
expect "all installed: one query" "$(wc -l <"$work/queries")" "1"

printf '%s\n' "$listed" | grep -vx -e gnumeric -e wamerican >"$work/installed"
echo wamerican >"$work/config"
rm -f "$work/bin/soffice"
run_setup
expect "missing: what is installed" "$(tail -n 1 "$work/apt")" \
  "install -y -qq --no-install-recommends gnumeric wamerican libreoffice-calc-nogui fonts-dejavu-core"
expect "missing: says so" "$(cat "$work/err")" \
  "setup: installing gnumeric wamerican libreoffice-calc-nogui fonts-dejavu-core"

# With `fuzz`, the compiler of the fuzz targets as well.
printf '%s\n' "$listed" >"$work/installed"
: >"$work/config"
: >"$work/apt"
PATH="$work/bin" "$BASH" "$here/../setup" fuzz 2>"$work/err"
expect "fuzz: what is installed" "$(tail -n 1 "$work/apt")" \
  "install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev llvm-16 libreoffice-calc-nogui fonts-dejavu-core"

checks_done scripts/setup
