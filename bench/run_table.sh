#!/usr/bin/env bash
# Runs every caller-side benchmark, the doors beside floor_door in the same
# run, and prints one markdown table of the medians: measure | floor | ours |
# ours/floor | goal.
#
#   bench/run_table.sh [--full] [BIN_DIR]     (BIN_DIR default: build/bin)
#
# Short by default (about a minute); --full, or WQ_BENCH_FULL=1, runs the
# full repetitions and 1000 real idle doors (about three minutes). In short
# mode the many-doors row runs WQ_BENCH_DOORS doors (default 100) and scales
# their CPU to 1000. The records go in TMPDIR (default /tmp); the hang-up row
# names its file system, since a tmpfs there leaves out the syncs' cost.
# Progress goes to stderr, the table to stdout.
set -euo pipefail

full=${WQ_BENCH_FULL:-0}
if [ "${1:-}" = "--full" ]; then
  full=1
  shift
fi
bin=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
for program in bench_caller_side bench_bulk_output bench_pause_idle bench_scale bench_paced_door \
               thistlewhimsey bulk_door floor_door wqhost; do
  [ -x "$bin/$program" ] || { echo "run_table.sh: $bin/$program is not built" >&2; exit 1; }
done

if [ "$full" = 1 ]; then
  sessions=60 bulk_runs=10 paced_runs=3 idle_runs=3 doors=1000 idle_seconds=5
else
  sessions=20 bulk_runs=3 paced_runs=1 idle_runs=1 doors=${WQ_BENCH_DOORS:-100} idle_seconds=3
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# run NAME ARGS...: one benchmark, its JSON kept as $out/NAME.json.
run() {
  local name=$1
  shift
  echo "run_table.sh: $name $*" >&2
  if ! "$bin/$name" "$@" --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.log" 2>&1; then
    echo "run_table.sh: $name failed:" >&2
    tail -20 "$out/$name.log" >&2
    exit 1
  fi
  if grep -q '"error_occurred": true' "$out/$name.json" || grep -q 'ERROR OCCURRED' "$out/$name.log"; then
    echo "run_table.sh: $name skipped a run:" >&2
    grep -h 'ERROR OCCURRED\|"error_message"' "$out/$name.log" "$out/$name.json" >&2
    exit 1
  fi
}

interleave=--benchmark_enable_random_interleaving=true
run bench_caller_side --benchmark_repetitions=$sessions
run bench_bulk_output --benchmark_repetitions=$bulk_runs
run bench_pause_idle '--benchmark_filter=PauseIdle/idle:1/bar:1/|PauseIdleFloor' \
    --benchmark_repetitions=$idle_runs $interleave
run bench_scale --doors=$doors --idle_seconds=$idle_seconds --bar
run bench_paced_door --benchmark_repetitions=$paced_runs

# median NAME RUN_PREFIX COUNTER [AGGREGATE]: the counter's median (or
# AGGREGATE: mean, ...) over the runs whose name starts with RUN_PREFIX; the
# one run's value when not repeated.
median() {
  jq -r --arg run "$2" --arg counter "$3" --arg aggregate "${4:-median}" '
    [.benchmarks[] | select(.run_name | startswith($run))
     | select((.run_type == "aggregate" and .aggregate_name == $aggregate) or
              (.run_type == "iteration" and .repetitions <= 1))
     | .[$counter]] | first // empty' "$out/$1.json"
}

# row MEASURE FLOOR OURS GOAL [SCALE [RATIO]]: one line of the table, both
# figures times SCALE (default 1); an empty FLOOR leaves its cells empty, and
# RATIO "no" the ratio's (where the floor is next to nothing: idle, or all
# its bytes in the read that brings the prompt).
row() {
  awk -v measure="$1" -v floor="$2" -v ours="$3" -v goal="$4" -v scale="${5:-1}" -v want="${6:-yes}" 'BEGIN {
    f = floor == "" ? "" : sprintf("%.4g", floor * scale)
    o = ours == "" ? "?" : sprintf("%.4g", ours * scale)
    ratio = (want == "yes" && floor != "" && ours != "" && floor + 0 > 0) ? sprintf("%.2f", ours / floor) : ""
    printf "| %s | %s | %s | %s | %s |\n", measure, f, o, ratio, goal
  }'
}

# caller COUNTER MEASURE GOAL [SCALE [AGGREGATE [RATIO]]]: a
# bench_caller_side row.
caller() {
  row "$2" "$(median bench_caller_side CallerSide/floor/ "$1" "${5:-median}")" \
      "$(median bench_caller_side CallerSide/door/ "$1" "${5:-median}")" "$3" "${4:-1}" "${6:-yes}"
}

fs=$(df -PT "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $2 }')
many="1000 idle doors"
[ "$doors" = 1000 ] || many="1000 idle doors ($doors run, CPU ×$(awk -v n="$doors" 'BEGIN { printf "%.4g", 1000 / n }'))"

echo "| measure | floor | ours | ours/floor | goal |"
echo "|---|---|---|---|---|"
caller first_byte_ms "start → first byte, ms" "≤ 1.3 × floor"
caller idle_first_ms "key after idle → first reaction byte, ms" "≤ 1.2 × floor"
caller idle_all_ms "key after idle → all 560 reaction bytes, ms" "≤ 1.5 × floor"
caller reaction_ms "key at once → all 560 bytes, ms" "≤ 2 × floor"
caller ahead_all_ms "key typed ahead: prompt's end → all 560 bytes, ms" "" 1 median no
caller ahead_lost "key typed ahead: dropped, % of sessions (mean)" "0" 100 mean no
caller session_ms "session start → exit, ms" "≤ 1.5 × floor"
caller cpu_ms "CPU per session, ms" "≤ 1.5 × floor"
caller peak_rss_mib "peak RSS, MiB" "≤ 1.5 MB"
row "bulk 1 MiB over a socketpair, MiB/s" "$(median bench_bulk_output BulkOutput/floor/ mb_per_s)" \
    "$(median bench_bulk_output BulkOutput/door/ mb_per_s)" "≥ 16 MB/s"
row "CPU per KB printed, µs" "$(median bench_bulk_output BulkOutput/floor/ cpu_ms_per_kb)" \
    "$(median bench_bulk_output BulkOutput/door/ cpu_ms_per_kb)" "≤ 60 µs" 1000
for counter in cpu_percent wakeups_per_s; do
  label=$([ $counter = cpu_percent ] && echo "% of a core" || echo "wake-ups/s")
  goal=$([ $counter = cpu_percent ] && echo "≤ 0.01 %" || echo "≤ 1 wake-up/s")
  row "idle at the prompt, bar on, $label" "$(median bench_pause_idle PauseIdleFloor/ $counter)" \
      "$(median bench_pause_idle PauseIdle/idle:1/bar:1/ $counter)" "$goal" 1 no
done
row "$many, bar on, % of a core" "$(median bench_scale ScaleFloor/ cpu_percent)" \
    "$(median bench_scale Scale/ cpu_percent)" "≤ 5 %" "$(awk -v n="$doors" 'BEGIN { print 1000 / n }')" no
row "private memory per idle door, MiB" "$(median bench_scale ScaleFloor/ private_kib)" \
    "$(median bench_scale Scale/ private_kib)" "≤ 0.15 MiB" "$(awk 'BEGIN { print 1 / 1024 }')"
for baud in 2400 38400 115200; do
  row "paced $baud while printing, CPU %" "" "$(median bench_paced_door PacedDoor/$baud/ cpu_percent)" "≤ 1 %"
done
caller hangup_exit_ms "hang-up → exit, record durable ($fs), ms" "≤ 1.0 ms"
