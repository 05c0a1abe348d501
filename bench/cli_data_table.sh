#!/usr/bin/env bash
# Times quarn-cli on a two-variable Data Table of 100 x 100 inputs over a
# model of 1,000 formulas: A1 and B1 the inputs, C1:C1000 each a SIN of
# them, E1 their sum and the corner of the table E1:DA101. The workbook is
# written as XLSX first; each line shows the wall time of one whole process
# (opening the package, the table's 10,000 runs), then the median.
#
#   bench/cli_data_table.sh              # uses build/release (scripts/build first)
#   QUARN_CLI=path/to/quarn-cli RUNS=5 CORES=0-4 bench/cli_data_table.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${QUARN_CLI:-$root/build/release/apps/quarn-cli/quarn-cli}")
runs=${RUNS:-5}
cores=${CORES:-0-4}
if [ ! -x "$cli" ]; then
  echo "no quarn-cli at $cli; run scripts/build first" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/model.jsonl" <<'EOF2'
import json, sys
model = [[f"=SIN($A$1*{r}+$B$1*{r * 0.001:g})"] for r in range(1, 1001)]
lines = [
    ("range.setValues", {"range": "A1:B1", "values": [[1, 2]]}),
    ("range.setValues", {"range": "C1:C1000", "values": model}),
    ("range.setValues", {"range": "E1", "values": [["=SUM(C1:C1000)"]]}),
    ("range.setValues", {"range": "F1:DA1", "values": [list(range(1, 101))]}),
    ("range.setValues", {"range": "E2:E101", "values": [[i * 0.5] for i in range(1, 101)]}),
]
with open(sys.argv[1], "w") as f:
    for command, params in lines:
        f.write(f"{command}={json.dumps(params)}\n")
EOF2

cd "$work"
"$cli" run --script model.jsonl --out model.xlsx --quiet > /dev/null 2>&1
table='data.dataTable={"range":"E1:DA101","rowInput":"A1","columnInput":"B1"}'
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  taskset -c "$cores" "$cli" run --in model.xlsx --cmd "$table" --quiet > /dev/null
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  printf 'data table on cores %s: %.3f s\n' "$cores" "$t"
  times+=("$t")
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "median of %d: %.3f s\n", NR, a[int((NR+1)/2)]}'
