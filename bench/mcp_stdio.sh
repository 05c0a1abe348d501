#!/usr/bin/env bash
# Times `quarn-cli mcp` over a real pipe: 10,000 tools/call requests, each
# pair setting one cell and reading it back, in one stdio session; prints the
# wall time, the time per request and the peak resident memory.
#
#   bench/mcp_stdio.sh               # uses build/release (scripts/build first)
#   QUARN_CLI=path/to/quarn-cli bench/mcp_stdio.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUARN_CLI:-$root/build/release/apps/quarn-cli/quarn-cli}
if [ ! -x "$cli" ]; then
  echo "no quarn-cli at $cli; run scripts/build first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/in.jsonl" <<'PY'
import json, sys
with open(sys.argv[1], "w") as f:
    for i in range(5000):
        cell = f"A{i % 1000 + 1}"
        for n, (name, args) in enumerate((("set_cell", {"cell": cell, "input": i}), ("get_cell", {"cell": cell}))):
            f.write(json.dumps({"jsonrpc": "2.0", "id": 2 * i + n, "method": "tools/call",
                                "params": {"name": name, "arguments": args}}) + "\n")
PY
start=$(date +%s.%N)
/usr/bin/time -f "%M" -o "$work/rss" "$cli" mcp < "$work/in.jsonl" > "$work/out.jsonl" 2>/dev/null
end=$(date +%s.%N)
replies=$(wc -l < "$work/out.jsonl")
[ "$replies" -eq 10000 ] || { echo "expected 10000 replies, got $replies" >&2; exit 1; }
python3 - "$start" "$end" "$(cat "$work/rss")" <<'PY'
import sys
s, e, rss = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print(f"10,000 requests: {e - s:.3f} s, {(e - s) / 10000 * 1e6:.1f} us per request, peak {rss} KiB")
PY
