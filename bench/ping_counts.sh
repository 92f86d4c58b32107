#!/usr/bin/env bash
# System calls and context switches per request of the server process
# alone, counted by `perf stat` while `ping_bench --drive` sends the pings
# from another process. A run that starts and stops the server without
# traffic is subtracted, so set-up and tear-down do not count.
#
#   bench/ping_counts.sh BIN runner|floor CLIENTS REQUESTS
#
# REQUESTS is per client. Needs perf (Debian: linux-perf) and permission to
# read the raw_syscalls tracepoint (root, or perf_event_paranoid <= -1).
set -euo pipefail
if [[ $# -ne 4 ]]; then
  echo "usage: $0 BIN runner|floor CLIENTS REQUESTS" >&2
  exit 2
fi
bin=$1 kind=$2 clients=$3 requests=$4
dir=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; rm -rf "$dir"' EXIT
events=raw_syscalls:sys_enter,context-switches

perf stat -x, -e "$events" -o "$dir/idle" -- \
  "$bin" --serve "$kind" 60 </dev/null >/dev/null

# The server serves until its input ends: a pipe the script holds open.
mkfifo "$dir/input"
perf stat -x, -e "$events" -o "$dir/load" -- \
  "$bin" --serve "$kind" 60 <"$dir/input" >"$dir/path" &
server=$!
exec 3>"$dir/input"
for _ in $(seq 200); do
  [[ -s "$dir/path" ]] && break
  sleep 0.05
done
"$bin" --drive "$(head -1 "$dir/path")" "$clients" "$requests" >/dev/null
exec 3>&-
wait "$server"

awk -F, -v n=$((clients * requests)) -v kind="$kind" -v c="$clients" '
  FNR == NR && /sys_enter/ {idleCalls = $1}
  FNR == NR && /context-switches/ {idleSwitches = $1}
  FNR != NR && /sys_enter/ {calls = $1}
  FNR != NR && /context-switches/ {switches = $1}
  END {printf "%s, %d clients: %.2f system calls and %.2f context switches per request\n",
              kind, c, (calls - idleCalls) / n, (switches - idleSwitches) / n}' \
  "$dir/idle" "$dir/load"
