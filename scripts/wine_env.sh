# Sourced by the Windows stage: a virtual display, a wine prefix made once,
# and one wine server kept alive for the whole stage, so that each program
# started under wine costs a fraction of a second instead of several.
#   source scripts/wine_env.sh; wine_start; ...; wine_stop
# Every wine call of the stage goes through a time-out: a wine program that
# waits for a click on a display nobody sees must not hold CI.

export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/kvd-wine}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs: nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
kvd_wine_display=${KVD_WINE_DISPLAY:-:91}
kvd_xvfb_pid=
kvd_wineserver_pid=

wine_start() {
  if ! xdpyinfo -display "$kvd_wine_display" >/dev/null 2>&1; then
    Xvfb "$kvd_wine_display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    kvd_xvfb_pid=$!
    for _ in $(seq 50); do
      xdpyinfo -display "$kvd_wine_display" >/dev/null 2>&1 && break
      sleep 0.1
    done
  fi
  export DISPLAY=$kvd_wine_display
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "wine: making the prefix $WINEPREFIX"
    timeout 180 wineboot -i </dev/null >/dev/null 2>&1 || true
    timeout 60 wineserver -w || true
  fi
  # The server outlives every program of the stage; with its standard
  # streams left open it would hold the caller's pipes (and CI's log).
  wineserver -p </dev/null >/dev/null 2>&1 &
  kvd_wineserver_pid=$!
  # Windows mapped by the X11 driver itself, so they appear (and can be
  # found and photographed) without a window manager.
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  timeout 30 wineserver -k </dev/null >/dev/null 2>&1 || true
  if [[ -n $kvd_wineserver_pid ]]; then wait "$kvd_wineserver_pid" 2>/dev/null || true; fi
  if [[ -n $kvd_xvfb_pid ]]; then
    kill "$kvd_xvfb_pid" 2>/dev/null || true
    wait "$kvd_xvfb_pid" 2>/dev/null || true
  fi
}
