#!/bin/sh
# Runs a test program on a private X display: Xvfb is started here, asked for
# a free display number, and stopped by its pid when the program has ended.
set -u
dir=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3>"$dir/display" 2>"$dir/xvfb.log" &
pid=$!
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not start:"; cat "$dir/xvfb.log"; kill "$pid" 2>/dev/null; rm -rf "$dir"; exit 1
fi
DISPLAY=":$(cat "$dir/display")" "$@"
rc=$?
kill "$pid"
wait "$pid" 2>/dev/null
rm -rf "$dir"
exit $rc
