#!/usr/bin/env bash
# Interleaved repetitions of the ping benchmarks, for one or more builds of
# ping_bench (say, before and after a change), and their medians. Each run
# measures the runner and the floor server back to back, so each ratio
# compares figures taken under the same load.
#
#   bench/ping_rounds.sh ROUNDS BIN [BIN...]
#
# Prints one line per run, then per binary the medians of: one client's
# round trip (runner, floor, ratio) and 16 clients' requests per second
# (runner, floor, ratio).
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 ROUNDS BIN [BIN...]" >&2
  exit 2
fi
rounds=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT

for _ in $(seq "$rounds"); do
  for bin in "$@"; do
    "$bin" --benchmark_filter='BM_Ping' --benchmark_min_time=0.5 \
        --benchmark_format=csv 2>/dev/null |
      awk -F, -v bin="$bin" '
        /BM_PingRunner\/real_time\/threads:1"/ {rt = $3}
        /BM_PingFloor\/real_time\/threads:1"/ {ft = $3}
        /BM_PingRunner\/real_time\/threads:16"/ {rr = $7}
        /BM_PingFloor\/real_time\/threads:16"/ {fr = $7}
        END {printf "%s %.1f %.1f %.3f %.0f %.0f %.3f\n",
                    bin, rt / 1000, ft / 1000, rt / ft, rr, fr, rr / fr}' |
      tee -a "$log"
  done
done

median() {
  sort -g | awk '{v[NR] = $1}
    END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
echo
printf '%-36s %9s %9s %6s %9s %9s %6s\n' "medians of $rounds" \
  "1: µs" "floor µs" "ratio" "16: /s" "floor /s" "ratio"
for bin in "$@"; do
  row=()
  for col in 2 3 4 5 6 7; do
    row+=("$(awk -v b="$bin" -v c="$col" '$1 == b {print $c}' "$log" | median)")
  done
  printf '%-36s %9s %9s %6s %9s %9s %6s\n' "$bin" "${row[@]}"
done
