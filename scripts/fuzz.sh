#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang as libFuzzer programs
# under AddressSanitizer and UndefinedBehaviorSanitizer into build/fuzz, and
# runs each for ZOZ_FUZZ_SECONDS seconds (default 60), one process at a time,
# starting from its committed corpus fuzz/corpus/<name>/. Installs clang and
# its runtime libraries (Debian 12: clang 14) with apt-get where missing.
#
#   ZOZ_FUZZ_SECONDS   seconds per target (default 60)
#   ZOZ_FUZZ_TARGETS   names to run (default: every target), e.g. "fileblock"
#   ZOZ_FUZZ_MERGE=1   afterwards adds the new inputs that reach new code to
#                      fuzz/corpus/<name>/ (minimised; commit them)
#
# New inputs collect in build/fuzz/corpus/<name>/, inputs that break an
# invariant in build/fuzz/findings/<name>/ (replay one with
# build/fuzz/fuzz/<name>_fuzz FILE). Exits non-zero on a finding.
set -eu
cd "$(dirname "$0")/.."

ZOZ_EXTRA_PACKAGES="clang libclang-rt-14-dev ${ZOZ_EXTRA_PACKAGES:-}" scripts/install-deps.sh

seconds=${ZOZ_FUZZ_SECONDS:-60}
targets=${ZOZ_FUZZ_TARGETS:-}
if [ -z "$targets" ]; then
  for f in fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    # clang 14's front end crashes on the sample library that `records`
    # needs; that target runs as a replay in the test command only.
    [ "$n" = records ] && continue
    targets="$targets $n"
  done
fi

cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DZOZ_FUZZ=ON -DZOZ_BUILD_TESTS=OFF -DZOZ_BUILD_BENCH=OFF >build/fuzz-configure.log
programs=""
for n in $targets; do programs="$programs ${n}_fuzz"; done
# shellcheck disable=SC2086
cmake --build build/fuzz --target $programs

status=0
for n in $targets; do
  mkdir -p "build/fuzz/corpus/$n" "build/fuzz/findings/$n" "fuzz/corpus/$n"
  echo "==== fuzz target $n: $seconds s"
  if ! "build/fuzz/fuzz/${n}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$n/" \
       "build/fuzz/corpus/$n" "fuzz/corpus/$n"; then
    echo "==== fuzz target $n: FINDING in build/fuzz/findings/$n/"
    status=1
  fi
  if [ "${ZOZ_FUZZ_MERGE:-0}" = 1 ]; then
    "build/fuzz/fuzz/${n}_fuzz" -merge=1 "fuzz/corpus/$n" "build/fuzz/corpus/$n"
  fi
done
exit $status
