#!/usr/bin/env bash
# The Windows part of the test command: cross-builds the windows preset with
# mingw-w64 and runs every test program under wine, in a throwaway wine
# prefix inside the build tree (a fresh registry each run). One wineserver
# stays alive for the whole run; without it every test program would pay for
# wine's start-up. The tests run without a screen (wine's null graphics
# driver); then the window's pictures are taken on a virtual screen (Xvfb)
# and kept in build/windows/pictures. Ends with one line "N passed, N failed".
set -u
cd "$(dirname "$0")/.."

ZOZ_EXTRA_PACKAGES="g++-mingw-w64-x86-64 wine64 wine xvfb xauth x11-apps imagemagick" \
  scripts/install-deps.sh ||
  { echo "0 passed, 1 failed"; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p build
log=build/build-windows.log
echo "==== preset windows: configure and build"
if ! cmake --preset windows >"$log" 2>&1 ||
   ! cmake --build --preset windows -j "$jobs" >>"$log" 2>&1; then
  tail -n 60 "$log"
  echo "==== preset windows: build FAILED"
  echo "0 passed, 1 failed"
  exit 1
fi

# The same environment as the windows test preset.
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

keeper_pid=""
stop_wine() {
  [ -n "$keeper_pid" ] && kill "$keeper_pid" 2>/dev/null
  keeper_pid=""
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
}
trap stop_wine EXIT

echo "==== preset windows: wine prefix"
wineserver -k 2>/dev/null && wineserver -w 2>/dev/null  # a server left over from an aborted run
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wine wineboot --init >build/wineboot.log 2>&1
# No display: wine's null graphics driver lets the programs create windows
# all the same (a test looks for a top-level window by its class).
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >>build/wineboot.log 2>&1
# Restart wine with that driver, now with a server that stays up. The
# server writes the registry files when it ends.
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
if [ ! -f "$WINEPREFIX/system.reg" ] || ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg"; then
  tail -n 20 build/wineboot.log
  echo "==== preset windows: wine prefix FAILED"
  echo "0 passed, 1 failed"
  exit 1
fi
# A server that stays up, and a wine process that lives as long as the run:
# it keeps wine's helper processes (services, the desktop) up between the
# test programs. Its input is one command that reports it running, then a
# sleep that is ended by stop_wine. Tests start only once it runs: a helper
# started by a test program would inherit the program's output pipe and
# hold ctest up.
start_wine() {
  wineserver -p >/dev/null 2>&1
  rm -f "$WINEPREFIX/drive_c/keeper.ready"
  {
    echo "$BASHPID" >"$WINEPREFIX/keeper.pid"
    echo 'echo ready>C:\keeper.ready'
    exec sleep 86400
  } | wine cmd.exe >/dev/null 2>&1 &
  for _ in $(seq 600); do
    [ -f "$WINEPREFIX/drive_c/keeper.ready" ] && break
    sleep 0.1
  done
  keeper_pid=$(cat "$WINEPREFIX/keeper.pid" 2>/dev/null)
  [ -f "$WINEPREFIX/drive_c/keeper.ready" ]
}
if ! start_wine; then
  echo "==== preset windows: wine did not start"
  echo "0 passed, 1 failed"
  exit 1
fi

echo "==== preset windows: tests (under wine)"
# A test that fails is run once more: now and then a wine process dies at
# its start without a word while another starts beside it. Both attempts
# show in the output.
# Runs ctest with the arguments; adds to passed and failed.
passed=0
failed=0
run_ctest() {
  local out total nfail
  out=$(ctest --preset windows -j "$jobs" --repeat until-pass:2 "$@" 2>&1)
  echo "$out" | grep -Ev '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^ +Start +[0-9]+: ' || true
  total=$(echo "$out" | sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' | tail -n 1)
  nfail=$(echo "$out" | sed -n 's/.*, \([0-9][0-9]*\) tests failed out of.*/\1/p' | tail -n 1)
  if [ -z "$total" ]; then
    if echo "$out" | grep -q 'No tests were found'; then total=0; nfail=0; else total=1; nfail=1; fi
  fi
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
}
run_ctest
stop_wine

# The window's pictures: the same tests on a virtual screen with wine's X11
# driver, windows left unmanaged (no window manager runs; a managed window
# would wait for one at every close).
echo "==== preset windows: window pictures (under wine and Xvfb)"
pictures="$PWD/build/windows/pictures"
rm -rf "$pictures"
mkdir -p "$pictures"
xvfb_pid=""
stop_screen() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
}
trap 'stop_wine; stop_screen' EXIT
display=""
for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >build/xvfb.log 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then display=":$n"; break; fi
  stop_screen
done
if [ -z "$display" ]; then
  tail -n 5 build/xvfb.log
  echo "==== preset windows: no virtual screen started"
  failed=$((failed + 1))
else
  {
    wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
    wineserver -k
    wineserver -w
  } >>build/wineboot.log 2>&1
  export DISPLAY="$display" ZOZ_WINDOW_PICTURES="$pictures"
  if DISPLAY="$display" start_wine; then
    run_ctest -R 'Picture'
  else
    echo "==== preset windows: wine did not start on the virtual screen"
    failed=$((failed + 1))
  fi
  stop_wine
  for bmp in "$pictures"/*.bmp; do
    [ -f "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
  done
  ls "$pictures"/*.png 2>/dev/null | sed 's/^/picture: /'
fi
stop_screen
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
