#!/usr/bin/env bash
# Times quarn-cli on a 100,000-row by 6-column CSV file: printing it as CSV,
# converting it to a JSON workbook and writing it back as CSV. Each line shows
# the wall time and the peak resident memory of one run.
#
#   bench/cli_csv.sh                 # uses build/release (scripts/build first)
#   QUARN_CLI=path/to/quarn-cli bench/cli_csv.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUARN_CLI:-$root/build/release/apps/quarn-cli/quarn-cli}
if [ ! -x "$cli" ]; then
  echo "no quarn-cli at $cli; run scripts/build first" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Numbers, text with and without quoting, dates and booleans.
python3 - "$work/big.csv" <<'EOF'
import random, sys
random.seed(7)
with open(sys.argv[1], "w", newline="") as f:
    f.write("id,name,amount,ratio,date,flag\n")
    for i in range(1, 100_000):
        name = f"item {i}" if i % 7 else f"\"item, {i}\""
        f.write(f"{i},{name},{random.randint(-100000, 100000)},{random.random():.6f},"
                f"2024-{1 + i % 12:02d}-{1 + i % 28:02d},{'TRUE' if i % 2 else 'FALSE'}\n")
EOF

cd "$work"
echo "input: $(wc -l < big.csv) lines, $(wc -c < big.csv) bytes"

# One measured run: the label, then the command; stdout is discarded.
measure() {
  local label=$1
  shift
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "$label: %e s, peak %M KiB" "$@" > /dev/null 2> time.err || { cat time.err >&2; exit 1; }
    grep -v '^wrote ' time.err
  else
    python3 - "$label" "$@" <<'EOF'
import resource, subprocess, sys, time
label, cmd = sys.argv[1], sys.argv[2:]
start = time.monotonic()
subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
elapsed = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"{label}: {elapsed:.2f} s, peak {peak} KiB")
EOF
  fi
}

measure "cat big.csv --csv" "$cli" cat big.csv --csv
measure "convert big.csv big.json" "$cli" convert big.csv big.json
measure "convert big.csv out.csv" "$cli" convert big.csv out.csv
echo "big.json: $(wc -c < big.json) bytes; out.csv: $(wc -c < out.csv) bytes"
