# Starts a private X server (Xvfb, 1920x1080x24, on a free display) with the openbox window manager,
# exports DISPLAY, and stops both when the calling shell exits. Source it, then call start_xserver.

xserver_stop() {
  [ -n "${XSERVER_WM_PID:-}" ] && kill "$XSERVER_WM_PID" 2>/dev/null || true
  [ -n "${XSERVER_PID:-}" ] && kill "$XSERVER_PID" 2>/dev/null || true
  [ -n "${XSERVER_TMP:-}" ] && rm -rf "$XSERVER_TMP"
  return 0
}

start_xserver() {
  XSERVER_TMP=$(mktemp -d)
  trap xserver_stop EXIT
  # -displayfd lets the server pick a free display and tell us its number once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$XSERVER_TMP/display" \
    >"$XSERVER_TMP/xvfb.log" 2>&1 &
  XSERVER_PID=$!
  local n
  for _ in $(seq 100); do
    n=$(cat "$XSERVER_TMP/display" 2>/dev/null || true)
    [ -n "$n" ] && break
    kill -0 "$XSERVER_PID" 2>/dev/null || { cat "$XSERVER_TMP/xvfb.log" >&2; echo "Xvfb did not start" >&2; return 1; }
    sleep 0.1
  done
  [ -n "$n" ] || { echo "Xvfb gave no display number" >&2; return 1; }
  export DISPLAY=":$n"
  openbox --sm-disable >"$XSERVER_TMP/openbox.log" 2>&1 &
  XSERVER_WM_PID=$!
  # The window manager is ready once it has claimed the EWMH check window on the root.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
    || { cat "$XSERVER_TMP/openbox.log" >&2; echo "openbox did not start" >&2; return 1; }
  echo "xserver: Xvfb on $DISPLAY with openbox"
}
