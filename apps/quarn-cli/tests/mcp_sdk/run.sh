#!/usr/bin/env bash
# Installs the pinned MCP TypeScript SDK into a folder of the build tree (once
# per version) and runs the SDK test against the quarn-cli binary.
# Usage: run.sh QUARN_CLI_BINARY WORK_FOLDER. Exit 77 (skipped) only when
# Node.js or npm is missing or npm cannot reach its registry, and never when
# the environment sets CI: there the test must run, so that is a failure.
set -euo pipefail
# Skips outside CI, fails under it; the reason goes to standard output,
# where CTest shows it.
cannot_run() {
  case "${CI:-}" in
    "" | 0 | false)
      echo "SKIPPED: $1, so the MCP SDK test did not run"
      exit 77 ;;
  esac
  echo "FAILED: $1, so the MCP SDK test cannot run (CI is set, where it must)"
  exit 1
}
for tool in node npm; do
  command -v "$tool" >/dev/null 2>&1 || cannot_run "$tool is not installed (scripts/setup installs it)"
done
cli=$(realpath "$1")
mkdir -p "$2"
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
want=$(node -p "require('$here/package.json').dependencies['@modelcontextprotocol/sdk']")
installed="$work/node_modules/@modelcontextprotocol/sdk/package.json"
have=""
[ -f "$installed" ] && have=$(node -p "require('$installed').version")
if [ "$have" != "$want" ]; then
  cp "$here/package.json" "$work/package.json"
  if ! (cd "$work" && npm install --no-audit --no-fund --no-package-lock --loglevel=error >"$work/npm.log" 2>&1); then
    if ! timeout 120 npm ping >/dev/null 2>&1; then
      cannot_run "npm cannot reach its registry"
    fi
    cat "$work/npm.log" >&2
    echo "npm install of @modelcontextprotocol/sdk@$want failed" >&2
    exit 1
  fi
fi
# ES modules resolve packages from the script's own folder.
cp "$here/sdk_test.mjs" "$work/sdk_test.mjs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
node "$work/sdk_test.mjs" "$cli" "$scratch"
