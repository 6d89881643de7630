#!/usr/bin/env bash
# The tool at work on a sample installation: on a fresh Debian 12 machine, as
# root, from the top of a clone:
#
#     scripts/demo.sh [DIR]
#
# installs what is missing, builds the console program when needed, builds a
# sample PC-CLB installation in DIR (default: build/demo; the sample of an
# earlier run is replaced, any other non-empty directory refused), imports its long old-new file, converts its clubs with the run's log
# and progress on the screen, and ends with the records written back per
# club and file beside the numbers the sample expects (EXPECTED.tsv). Exits
# non-zero when anything fails or a number differs.
#
# Nothing outside DIR is touched: PC-CLB's registry values are kept in
# DIR.reg, and the program runs from a copy in DIR/ZOZAziror, so that its
# mapping database lies there too.
set -eu
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh

program=build/release/src/ui/console/zozaziror
echo "==== building the console program"
if [ ! -f build/release/build.ninja ]; then
  cmake --preset release >build/demo-configure.log 2>&1 || { tail -n 40 build/demo-configure.log; exit 1; }
fi
cmake --build --preset release --target zozaziror >build/demo-build.log 2>&1 ||
  { tail -n 60 build/demo-build.log; exit 1; }

dir=${1:-$top/build/demo}
case $dir in /*) ;; *) dir=$top/$dir ;; esac
# Only a directory of an earlier demo (or an empty one) is replaced.
if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -f "$dir/EXPECTED.tsv" ]; then
  echo "$dir holds files that are no sample installation; choose another directory" >&2
  exit 2
fi
rm -rf "$dir" "$dir.reg"
export ZOZAZIROR_REGISTRY=$dir.reg

echo "==== building a sample installation in $dir"
"$program" sample "$dir" --clubs 3 --members 40 --bookings 30

# The tool as it ships: the program with its message texts in a folder of
# its own; it is started from the installation's folder, where its settings
# (ZOZAziror.ini) and hint text lie.
mkdir -p "$dir/ZOZAziror"
cp "$program" "$(dirname "$program")/ZOZAziror.txt" "$dir/ZOZAziror/"
cp "$dir/ZOZAziror/ZOZAziror.txt" "$dir/"
tool=$dir/ZOZAziror/zozaziror
cd "$dir"

echo
echo "==== zozaziror import AltNeu_lang.txt"
"$tool" import --yes AltNeu_lang.txt

echo
echo "==== zozaziror convert (administrator password from standard input)"
set +e
echo GEHEIM | "$tool" convert --yes --password-stdin | tee "$dir/convert.out"
status=${PIPESTATUS[1]}
set -e
echo
if [ "$status" -ne 0 ]; then
  echo "zozaziror convert ended with exit code $status"
  exit "$status"
fi

echo "==== records written back, against EXPECTED.tsv (form \"long\")"
awk -F'\t' '
  FNR == NR { if (FNR > 1 && $1 == "long") expected[$2 "\t" $3]++; next }
  /^Records written back per club and file:/ { table = 1; next }
  table {
    # the summary is aligned with blanks; rows with a fourth word are notes
    n = split($0, w, " ")
    if (n == 3 && w[1] ~ /^[0-9]+$/ && (w[2] == "Daten" || w[2] == "Fibu" || w[2] == "Item")) got[w[1] "\t" w[2]] = w[3]
  }
  END {
    for (k in expected) seen[k] = 1
    for (k in got) seen[k] = 1
    n = 0
    for (k in seen) keys[++n] = k
    # insertion sort: awk of Debian has no asort everywhere
    for (i = 2; i <= n; i++) { v = keys[i]; for (j = i - 1; j > 0 && keys[j] > v; j--) keys[j + 1] = keys[j]; keys[j + 1] = v }
    printf "%-8s %-6s %9s %9s\n", "club", "file", "expected", "written"
    bad = 0
    for (i = 1; i <= n; i++) {
      k = keys[i]; split(k, f, "\t")
      e = (k in expected) ? expected[k] : 0; g = (k in got) ? got[k] : 0
      mark = (e == g) ? "" : "   <- differs"
      if (e != g) bad++
      printf "%-8s %-6s %9d %9d%s\n", f[1], f[2], e, g, mark
    }
    if (bad) { print "the conversion differs from EXPECTED.tsv in " bad " place(s)"; exit 1 }
    print "every club and file as EXPECTED.tsv says"
  }
' "$dir/EXPECTED.tsv" "$dir/convert.out"
