#!/usr/bin/env bash
# Every benchmark, each against its baseline measured in the same run:
#
#     scripts/bench.sh [--quick]
#
# builds the release preset's benchmarks and the console program, runs them
# one after the other (their own output into build/bench/<name>.log) and
# ends with their `workload=... ratio=...` lines. Full sizes by default (the
# million-line import, the conversion of 100 clubs of 1000 members, memory
# at 1000 clubs, the engine at a million keys: about half an hour); --quick
# runs every one at a small size, in a few minutes. Scratch files go to
# $ZOZ_BENCH_DIR (default: the system's temporary directory).
set -eu
cd "$(dirname "$0")/.."
# strace counts the conversion's flushes.
ZOZ_EXTRA_PACKAGES="strace ${ZOZ_EXTRA_PACKAGES:-}" scripts/install-deps.sh >/dev/null
if [ "${1:-}" = --quick ]; then
  export ZOZ_BENCH_IMPORT_LINES=${ZOZ_BENCH_IMPORT_LINES:-100000}
  export ZOZ_BENCH_CLUBS=${ZOZ_BENCH_CLUBS:-5} ZOZ_BENCH_MEMBERS=${ZOZ_BENCH_MEMBERS:-200}
  export ZOZ_BENCH_BOOKINGS=${ZOZ_BENCH_BOOKINGS:-20} ZOZ_BENCH_CLUBS_LARGE=${ZOZ_BENCH_CLUBS_LARGE:-30}
  export ZOZ_BENCH_REPEAT=${ZOZ_BENCH_REPEAT:-1}
  engine_args="--n 100000 --repeat 1"
else
  engine_args=""
fi
benches="check_account iban_derive engine_vs_sqlite import_vs_sqlite convert_floor"
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
# shellcheck disable=SC2086
cmake --build --preset release --target zozaziror $benches >/dev/null
mkdir -p build/bench
status=0
for b in $benches; do
  echo "==== $b"
  args=""
  [ "$b" = engine_vs_sqlite ] && args=$engine_args
  # shellcheck disable=SC2086
  if ! build/release/bench/$b $args >build/bench/$b.log 2>&1; then
    echo "$b failed (see build/bench/$b.log)"
    status=1
  fi
  grep -a 'workload=' build/bench/$b.log | sed 's/\x1b\[[0-9;]*m//g' || true
done
exit $status
