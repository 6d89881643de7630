#!/usr/bin/env bash
# Builds and runs every test: installs what is missing (Debian 12, as root),
# configures and builds each preset, runs its tests, and ends with one line
# "N passed, N failed" over all of them. Exits non-zero when anything fails.
set -u
cd "$(dirname "$0")/.."

scripts/install-deps.sh || { echo "0 passed, 1 failed"; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
passed=0
failed=0

run_preset() {
  local preset=$1
  echo "==== preset $preset: configure and build"
  if ! cmake --preset "$preset" >"build/build-$preset.log" 2>&1 ||
     ! cmake --build --preset "$preset" -j "$jobs" >>"build/build-$preset.log" 2>&1; then
    tail -n 60 "build/build-$preset.log"
    echo "==== preset $preset: build FAILED"
    failed=$((failed + 1))
    return
  fi
  echo "==== preset $preset: tests"
  local out
  out=$(ctest --preset "$preset" -j "$jobs" 2>&1)
  echo "$out" | grep -Ev '^ +[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' || true
  local total nfail
  total=$(echo "$out" | sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' | tail -n 1)
  nfail=$(echo "$out" | sed -n 's/.*, \([0-9][0-9]*\) tests failed out of.*/\1/p' | tail -n 1)
  if [ -z "$total" ]; then
    if echo "$out" | grep -q 'No tests were found'; then total=0; nfail=0; else total=1; nfail=1; fi
  fi
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
}

mkdir -p build
for preset in release asan; do
  run_preset "$preset"
done
for extra in scripts/test-*.sh; do
  [ -x "$extra" ] || continue
  # Further platforms add their own step; each prints "N passed, N failed"
  # last. Its output is shown as it comes and kept in a file for that line
  # (not through /dev/stderr, whose reopening would truncate a log file).
  out="build/$(basename "$extra" .sh).out"
  "$extra" 2>&1 | tee "$out"
  line=$(tail -n 1 "$out")
  p=$(echo "$line" | sed -n 's/^\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed$/\1/p')
  f=$(echo "$line" | sed -n 's/^\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed$/\2/p')
  if [ -z "$p" ]; then p=0; f=1; fi
  passed=$((passed + p))
  failed=$((failed + f))
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
