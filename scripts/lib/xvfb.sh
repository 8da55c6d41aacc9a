# Sourced by the scripts whose programs draw into X11 windows.
# start_private_xvfb: starts an Xvfb of its own on a free display number, exports DISPLAY for
# it and stops it when the calling script exits. Fails when Xvfb does not come up in 10 s.
start_private_xvfb() {
  local fifo
  fifo=$(mktemp -u /tmp/lumivex-xvfb-XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3> "$fifo" > /dev/null 2>&1 &
  LVX_XVFB_PID=$!
  trap 'kill "$LVX_XVFB_PID" 2> /dev/null || true' EXIT
  local number=""
  read -r -t 10 number < "$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$number"
}
