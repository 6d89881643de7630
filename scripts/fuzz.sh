#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang as libFuzzer programs
# under AddressSanitizer and UndefinedBehaviorSanitizer into build/fuzz, and
# runs each in turn, one process at a time, starting from its committed
# corpus fuzz/corpus/<name>/. Installs clang and its runtime libraries
# (Debian 12: clang 14) with apt-get where missing.
#
#   ZOZ_FUZZ_CPU_SECONDS  CPU seconds per target: the run is stopped (SIGINT,
#                         so that libFuzzer prints its final statistics) once
#                         the process has used that much CPU time (user +
#                         system), however long that takes on a busy machine
#   ZOZ_FUZZ_SECONDS      wall seconds per target when no CPU budget is given
#                         (default 60)
#   ZOZ_FUZZ_TARGETS      names to run (default: every target), e.g. "fileblock"
#   ZOZ_FUZZ_MERGE=1      afterwards adds the new inputs that reach new code to
#                         fuzz/corpus/<name>/ (minimised; commit them)
#
#   scripts/fuzz.sh --summary   prints the CPU time and inputs per target
#                               summed over fuzz/RUNS.tsv
#   scripts/fuzz.sh --seeds     builds seed inputs from a sample installation
#                               (fuzz/make_seeds.cpp) and adds those that
#                               reach new code to fuzz/corpus/<name>/
#
# Every run appends a line to fuzz/RUNS.tsv (commit it), so that the time
# each target has run adds up across sessions: date, target, CPU seconds,
# wall seconds, inputs tried (libFuzzer's number_of_executed_units), new
# corpus files and findings. The fuzzer's output goes to
# build/fuzz/logs/<name>.log. New inputs collect in build/fuzz/corpus/<name>/,
# inputs that break an invariant in build/fuzz/findings/<name>/ (replay one
# with build/fuzz/fuzz/<name>_fuzz FILE). Exits non-zero on a finding.
set -eu
cd "$(dirname "$0")/.."

runs=fuzz/RUNS.tsv

if [ "${1:-}" = --summary ]; then
  awk -F'\t' '
    /^#/ || NF < 7 { next }
    { cpu[$2] += $3; wall[$2] += $4; execs[$2] += $5; found[$2] += $7; n[$2]++ }
    END {
      printf "%-10s %5s %10s %8s %12s %8s\n", "target", "runs", "cpu_s", "cpu_h", "inputs", "findings"
      for (t in cpu) {
        printf "%-10s %5d %10d %8.2f %12d %8d\n", t, n[t], cpu[t], cpu[t] / 3600, execs[t], found[t] | "sort"
      }
    }' "$runs"
  exit 0
fi
seeds=0
case ${1:-} in
  --seeds) seeds=1 ;;
  "") ;;
  *)
    echo "usage: scripts/fuzz.sh [--summary | --seeds]" >&2
    exit 2
    ;;
esac

ZOZ_EXTRA_PACKAGES="clang libclang-rt-14-dev ${ZOZ_EXTRA_PACKAGES:-}" scripts/install-deps.sh

seconds=${ZOZ_FUZZ_SECONDS:-60}
cpu_budget=${ZOZ_FUZZ_CPU_SECONDS:-}
targets=${ZOZ_FUZZ_TARGETS:-}
if [ -z "$targets" ]; then
  for f in fuzz/*_fuzz.cpp; do targets="$targets $(basename "$f" _fuzz.cpp)"; done
fi

# Inputs that need more than libFuzzer's default of 4096 bytes: the message
# file of the message texts, and PC-CLB's global settings file.
max_len() {
  case $1 in
    messages) echo 8192 ;;
    settings) echo 20480 ;;
    *) echo 4096 ;;
  esac
}

mkdir -p build/fuzz/logs
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DZOZ_FUZZ=ON -DZOZ_BUILD_TESTS=OFF -DZOZ_BUILD_BENCH=OFF >build/fuzz-configure.log
programs=""
for n in $targets; do programs="$programs ${n}_fuzz"; done
[ "$seeds" = 0 ] || programs="$programs zoz_fuzz_seeds"
# shellcheck disable=SC2086
cmake --build build/fuzz --target $programs

if [ "$seeds" = 1 ]; then
  rm -rf build/fuzz/seeds
  build/fuzz/fuzz/zoz_fuzz_seeds build/fuzz/seeds
  for n in $targets; do
    [ -d "build/fuzz/seeds/$n" ] || continue
    mkdir -p "fuzz/corpus/$n"
    before=$(ls "fuzz/corpus/$n" | wc -l)
    "build/fuzz/fuzz/${n}_fuzz" -merge=1 -max_len="$(max_len "$n")" "fuzz/corpus/$n" "build/fuzz/seeds/$n" \
      >"build/fuzz/logs/$n-seeds.log" 2>&1 || { tail -n 30 "build/fuzz/logs/$n-seeds.log"; exit 1; }
    echo "==== $n: $(($(ls "fuzz/corpus/$n" | wc -l) - before)) of $(ls "build/fuzz/seeds/$n" | wc -l) seeds reach new code"
  done
  exit 0
fi

ticks=$(getconf CLK_TCK)
# CPU time (user + system, in clock ticks) a running process has used; the
# command name in /proc/PID/stat may hold blanks, so fields count from ')'.
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  [ "$1" != Z ] || return 1  # ended, not yet waited for
  echo $((${12} + ${13}))
}
# CPU seconds (with fractions) the waited-for children of this shell have
# used; `times` runs in this shell itself (a subshell has no children).
times_file=build/fuzz/logs/.times
children_cpu() {
  local t
  t=$(tail -n 1 "$times_file")
  awk -v t="$t" 'BEGIN {
    split(t, f, " "); s = 0
    for (i = 1; i <= 2; i++) { split(f[i], p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    printf "%.1f", s }'
}
count_files() { find "$1" -maxdepth 1 -type f "${@:2}" | wc -l; }

[ -f "$runs" ] || printf '# date\ttarget\tcpu_seconds\twall_seconds\texecs\tnew_corpus_files\tfindings\n' >"$runs"

status=0
for n in $targets; do
  corpus=build/fuzz/corpus/$n
  findings=build/fuzz/findings/$n
  log=build/fuzz/logs/$n.log
  mkdir -p "$corpus" "$findings" "fuzz/corpus/$n"
  limit=(-max_total_time="$seconds")
  if [ -n "$cpu_budget" ]; then
    limit=()
    echo "==== fuzz target $n: $cpu_budget CPU seconds"
  else
    echo "==== fuzz target $n: $seconds s"
  fi
  corpus_before=$(count_files "$corpus")
  findings_before=$(count_files "$findings" -regex '.*/\(crash\|leak\|timeout\|oom\)-.*')
  times >"$times_file"
  cpu_before=$(children_cpu)
  start=$(date +%s)
  "build/fuzz/fuzz/${n}_fuzz" "${limit[@]}" -max_len="$(max_len "$n")" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$n" >"$log" 2>&1 &
  pid=$!
  stopped=0
  if [ -n "$cpu_budget" ]; then
    while used=$(cpu_ticks "$pid"); do
      if [ "$used" -ge $((cpu_budget * ticks)) ]; then
        kill -INT "$pid" 2>/dev/null || true
        stopped=1
        break
      fi
      sleep 2
    done
  fi
  rc=0
  wait "$pid" || rc=$?
  wall=$(($(date +%s) - start))
  times >"$times_file"
  cpu=$(awk -v a="$(children_cpu)" -v b="$cpu_before" 'BEGIN { printf "%.0f", a - b }')
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  new_files=$(($(count_files "$corpus") - corpus_before))
  found=$(($(count_files "$findings" -regex '.*/\(crash\|leak\|timeout\|oom\)-.*') - findings_before))
  grep -E '^(stat::|==[0-9]+==|SUMMARY|INFO: a corpus)' "$log" | tail -n 12 || true
  # libFuzzer ends an interrupted run with exit code 72; that is the budget.
  if [ "$rc" -ne 0 ] && ! { [ "$stopped" = 1 ] && [ "$rc" = 72 ]; }; then
    [ "$found" -gt 0 ] || found=1
    echo "==== fuzz target $n: FINDING in $findings/ (exit code $rc, log $log)"
    tail -n 40 "$log"
    status=1
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%F)" "$n" "$cpu" "$wall" "${execs:-0}" \
    "$new_files" "$found" >>"$runs"
  echo "==== fuzz target $n: $cpu CPU s, $wall s, ${execs:-0} inputs, $new_files new corpus files, $found findings"
  if [ "${ZOZ_FUZZ_MERGE:-0}" = 1 ]; then
    "build/fuzz/fuzz/${n}_fuzz" -merge=1 -max_len="$(max_len "$n")" "fuzz/corpus/$n" "$corpus" \
      >>"$log" 2>&1
  fi
done
exit $status
