# Sourced by the scripts whose programs draw into X11 windows: the one way they start X
# servers of their own.
#   start_xvfb WIDTHxHEIGHT [Xvfb arguments ...]
#       starts an Xvfb on a free display number with one 24-bit screen of that size and the
#       extra arguments, and sets XVFB_DISPLAY to ":N". Fails, with the server's output, when
#       it does not come up within 30 s.
#   start_private_xvfb WIDTHxHEIGHT [Xvfb arguments ...]
#       the same, and exports DISPLAY for it.
#   stop_xvfbs
#       stops every server started so far. It runs when the calling script exits, unless the
#       script has an exit trap of its own, which then calls it.
# -noreset: by default the server resets whenever its last client disconnects and refuses the
# connections that arrive meanwhile, which fails programs that happen to connect at that moment.
LVX_XVFB_PIDS=()

stop_xvfbs() {
  local pid
  for pid in "${LVX_XVFB_PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
  LVX_XVFB_PIDS=()
}

start_xvfb() {
  local screen=$1 dir number
  shift
  [ -n "$(trap -p EXIT)" ] || trap stop_xvfbs EXIT
  dir=$(mktemp -d)
  mkfifo "$dir/fd"
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset "$@" 3> "$dir/fd" \
    > "$dir/log" 2>&1 &
  LVX_XVFB_PIDS+=($!)
  number=""
  read -r -t 30 number < "$dir/fd" || true
  if [ -z "$number" ]; then
    cat "$dir/log" >&2
    rm -rf "$dir"
    echo "Xvfb did not start" >&2
    return 1
  fi
  rm -rf "$dir"
  XVFB_DISPLAY=":$number"
}

start_private_xvfb() {
  start_xvfb "$@" || return 1
  export DISPLAY=$XVFB_DISPLAY
}
