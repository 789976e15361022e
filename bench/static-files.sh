#!/usr/bin/env bash
# Load benchmark (not a test): file requests at 50 concurrent connections
# while 30 idle keep-alive connections and 5 signed-in event streams stay open,
# against the program's own route table ("/static/*", the embedded files, and
# "/imports/view/*", an imported photo, over a temporary app folder) and, in
# the same run, nginx serving copies of the same files at the same paths on
# another loopback port. Runs both RUNS times (default 5), alternating, and
# prints each run's requests/s, p99 latency and errors, then the median ratio
# of requests/s (ours / nginx) and our median p99; the goal, on 2 cores,
# is a median ratio of at least 1.0 with p99 under 10 ms, and our CPU time a request (user and
# system, from /proc, which the machine's other work hardly changes) at or under nginx's. Any non-2xx answer (checked on every
# path before the runs; wrk itself counts status 400 and above) or socket
# error fails the run.
# Installs nginx and wrk with apt-get when missing.
# Both servers are pinned to the same cores (SERVER_CPUS, default the first
# two of the processors this script may use, half of them when fewer than
# four, so a taskset around it holds) and nginx runs one worker process per
# such core; wrk and the connection holders run on the others (CLIENT_CPUS;
# with one processor, the same one). wrk on two cores cannot keep two busy: a
# run whose wrk was busy on every core it had says so, as it measured the client.
# Environment: BUILD (build folder), BIN (server binary, skips the build),
# DURATION (seconds per run, default 15), SERVER_CPUS, CLIENT_CPUS (taskset
# lists, e.g. "0-3"), BRL_IO (event loops, passed to the server), ONLY (0, 1 or 2: that one of
# the three paths alone).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
DURATION=${DURATION:-15}
RUNS=${RUNS:-5}
OURS_PORT=${OURS_PORT:-18480}
NGINX_PORT=${NGINX_PORT:-18481}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

need() {
  if ! command -v "$1" >/dev/null 2>&1; then
    $SUDO apt-get install -y --no-install-recommends "$2" >/dev/null
  fi
}
need wrk wrk
need nginx nginx
[ -x /usr/bin/time ] || $SUDO apt-get install -y --no-install-recommends time >/dev/null
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ -z "${BIN:-}" ]; then
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$BUILD" --target brl_static_bench >/dev/null
  BIN=$(find "$BUILD" -name brl_static_bench -type f -perm -u+x | head -1)
fi

# The processors this process may run on (its affinity mask), e.g. "0-1" or "0,2-3", one number a line.
expand_cpus() {
  local part
  IFS=, read -ra parts <<< "$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
mapfile -t ALLOWED < <(expand_cpus "$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)")
NCPU=${#ALLOWED[@]}
# The servers get two processors (the goal's); the clients the rest, as wrk
# needs more than two to keep two busy. With fewer than four, half each.
HALF=$(( NCPU >= 4 ? 2 : (NCPU / 2 > 0 ? NCPU / 2 : 1) ))
join_cpus() { local IFS=,; echo "$*"; }
SERVER_CPUS=${SERVER_CPUS:-$(join_cpus "${ALLOWED[@]:0:HALF}")}
if [ -z "${CLIENT_CPUS:-}" ]; then
  if [ "$NCPU" -gt 1 ]; then CLIENT_CPUS=$(join_cpus "${ALLOWED[@]:HALF}"); else CLIENT_CPUS=${ALLOWED[0]}; fi
fi
# Cores in a taskset list such as "0-3,6".
count_cpus() {
  local n=0 part
  IFS=, read -ra parts <<< "$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then n=$(( n + ${part#*-} - ${part%-*} + 1 )); else n=$(( n + 1 )); fi
  done
  echo "$n"
}
NGINX_WORKERS=$(count_cpus "$SERVER_CPUS")

W=$(mktemp -d /tmp/brl-bench-XXXXXX)
chmod 755 "$W"  # nginx's workers may run as another user
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT

mkdir -p "$W/nginx"
# Ours first: it makes the app folder, the peer's copies of what it serves,
# and names the paths and a signed-in session for the event streams.
taskset -c "$SERVER_CPUS" "$BIN" "$W" "$OURS_PORT" > "$W/ours.log" 2>&1 &
OURS_PID=$!
PIDS+=($OURS_PID)
for _ in $(seq 300); do grep -q '^cookie: ' "$W/ours.log" 2>/dev/null && break; sleep 0.1; done
if ! grep -q '^cookie: ' "$W/ours.log"; then
  echo "FAILED: the program's server did not start:" >&2
  cat "$W/ours.log" >&2
  exit 1
fi
read -ra PATHS <<< "$(sed -n 's/^paths: //p' "$W/ours.log")"
if [ -n "${ONLY:-}" ]; then PATHS=("${PATHS[$ONLY]}" "${PATHS[$ONLY]}" "${PATHS[$ONLY]}"); fi
COOKIE=$(sed -n 's/^cookie: //p' "$W/ours.log")
cat > "$W/rotate.lua" <<LUA
local paths = {"${PATHS[0]}", "${PATHS[1]}", "${PATHS[2]}"}
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
-- wrk counts status 400 and above as errors; socket errors apart.
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("errors: %d %d\n", e.status, e.connect + e.read + e.write + e.timeout))
end
LUA
cat > "$W/nginx/nginx.conf" <<CONF
worker_processes $NGINX_WORKERS;
daemon off;
pid $W/nginx/nginx.pid;
error_log $W/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 300;
  keepalive_requests 1000000;
  types { text/css css; application/javascript js; image/jpeg jpg; }
  client_body_temp_path $W/nginx/body;
  proxy_temp_path $W/nginx/proxy;
  fastcgi_temp_path $W/nginx/fastcgi;
  uwsgi_temp_path $W/nginx/uwsgi;
  scgi_temp_path $W/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $W/files;
    location / {
      add_header Cache-Control "public, max-age=86400";
    }
  }
}
CONF

taskset -c "$SERVER_CPUS" "$NGINX" -p "$W/nginx" -c "$W/nginx/nginx.conf" 2>"$W/nginx/start.log" &
NGINX_PID=$!
PIDS+=($NGINX_PID)
for _ in $(seq 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/$NGINX_PORT) 2>/dev/null; then break; fi
  sleep 0.1
done
# Every path answers 200 with the same bytes from both servers, so a redirect
# or an error page cannot pass for a file.
for p in "${PATHS[@]}"; do
  for port in "$OURS_PORT" "$NGINX_PORT"; do
    code=$(curl -s -o "$W/got-$port" -w '%{http_code}' "http://127.0.0.1:$port$p" || true)
    if [ "$code" != 200 ]; then echo "FAILED: $p on port $port answered $code, not 200" >&2; exit 1; fi
  done
  if ! cmp -s "$W/got-$OURS_PORT" "$W/got-$NGINX_PORT"; then echo "FAILED: $p differs between the servers" >&2; exit 1; fi
done

# CPU time (user and system, clock ticks) a server has used so far: ours is one
# process, nginx its master and workers.
TICK=$(getconf CLK_TCK)
cpu_ticks() { # pid
  local p t=0
  for p in "$1" $(ps -o pid= --ppid "$1" 2>/dev/null); do
    t=$(( t + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0) ))
  done
  echo "$t"
}

run() { # name port stream_path cookie server_pid
  taskset -c "$CLIENT_CPUS" python3 "$ROOT/bench/hold.py" "$2" 30 5 "${PATHS[0]}" "$3" "$4" > "$W/hold-$1.log" 2>&1 &
  local hold=$!
  PIDS+=($hold)
  for _ in $(seq 100); do grep -q holding "$W/hold-$1.log" 2>/dev/null && break; sleep 0.1; done
  local cpu_before
  cpu_before=$(cpu_ticks "$5")
  /usr/bin/time -f "%P" -o "$W/wrk-cpu-$1" taskset -c "$CLIENT_CPUS" wrk -t4 -c50 -d"${DURATION}s" --latency \
    -s "$W/rotate.lua" "http://127.0.0.1:$2" > "$W/wrk-$1.txt"
  local ticks=$(( $(cpu_ticks "$5") - cpu_before ))
  tr -d '%' < "$W/wrk-cpu-$1" >> "$W/client-cpu"
  kill "$hold" 2>/dev/null || true
  local rps p99 errs reqs us
  rps=$(awk '/Requests\/sec/ {print $2}' "$W/wrk-$1.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$W/wrk-$1.txt")
  errs=$(awk '$1 == "errors:" {print $2, $3}' "$W/wrk-$1.txt")
  reqs=$(awk '/requests in/ {print $1}' "$W/wrk-$1.txt")
  # The server's CPU a request, in microseconds: what it costs whatever else shares the cores.
  us=$(awk -v t="$ticks" -v hz="$TICK" -v n="${reqs:-0}" 'BEGIN { printf "%.1f", (n > 0 ? t * 1e6 / hz / n : 0) }')
  echo "$1 $rps $p99 ${errs:-? ?} $us"
}

# wrk's latency ("850.00us", "12.34ms", "1.02s") in milliseconds.
to_ms() { awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[0-9]s$/ && t !~ /ms$/) v *= 1000; printf "%.2f", v }'; }
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else printf "%.2f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "servers on cores $SERVER_CPUS (nginx worker_processes $NGINX_WORKERS; ours: $(grep -m1 '^listening' "$W/ours.log")), clients on cores $CLIENT_CPUS"
echo "paths: ${PATHS[*]}"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) processors"
echo "run  brindlow req/s   p99       errors (status socket)   CPU/req   nginx req/s   p99       errors (status socket)   CPU/req   ratio"
: > "$W/ratios"
: > "$W/cpu-ours"
: > "$W/cpu-nginx"
: > "$W/client-cpu"
: > "$W/p99s"
ERRORS=0
for i in $(seq "$RUNS"); do
  OURS=$(run brindlow "$OURS_PORT" /status-stream "$COOKIE" "$OURS_PID")
  # nginx has no event stream here: its five "streams" are five more idle connections.
  NG=$(run nginx "$NGINX_PORT" "${PATHS[0]}" "" "$NGINX_PID")
  read -r _ ours_rps ours_p99 ours_status ours_sock ours_us <<< "$OURS"
  read -r _ ng_rps ng_p99 ng_status ng_sock ng_us <<< "$NG"
  echo "$ours_us" >> "$W/cpu-ours"
  echo "$ng_us" >> "$W/cpu-nginx"
  for e in "$ours_status" "$ours_sock" "$ng_status" "$ng_sock"; do
    if [ "$e" != 0 ]; then ERRORS=$((ERRORS + 1)); fi
  done
  ratio=$(awk -v a="$ours_rps" -v b="$ng_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "$ratio" >> "$W/ratios"
  to_ms "$ours_p99" >> "$W/p99s"
  echo >> "$W/p99s"
  printf '%-4s %14s   %-9s %8s %8s        %6sus   %11s   %-9s %8s %8s        %6sus   %s\n' "$i" "$ours_rps" \
    "$ours_p99" "$ours_status" "$ours_sock" "$ours_us" "$ng_rps" "$ng_p99" "$ng_status" "$ng_sock" "$ng_us" "$ratio"
done
MEDIAN_RATIO=$(median < "$W/ratios")
MEDIAN_P99=$(grep . "$W/p99s" | median)
CPU_OURS=$(median < "$W/cpu-ours")
CPU_NGINX=$(median < "$W/cpu-nginx")
echo "median ratio (brindlow / nginx) over $RUNS runs: $MEDIAN_RATIO"
echo "median CPU a request: brindlow ${CPU_OURS} us, nginx ${CPU_NGINX} us"
echo "median p99 of brindlow: ${MEDIAN_P99}ms"
grep -h "holding" "$W"/hold-*.log | sort -u || true
# wrk busy on every core it has measures the client, not the servers: both
# answer as fast as it asks, and the ratio is its own noise.
CLIENT_CORES=$(count_cpus "$CLIENT_CPUS")
CLIENT_CPU=$(median < "$W/client-cpu")
echo "wrk's median CPU: ${CLIENT_CPU}% of its $CLIENT_CORES core(s)"
if awk -v c="$CLIENT_CPU" -v n="$CLIENT_CORES" 'BEGIN { exit !(c >= 90 * n) }'; then
  echo "note: the client was the bottleneck; give it more cores (CLIENT_CPUS) so the servers are what is measured"
fi
if [ "$ERRORS" != 0 ]; then
  echo "run FAILED: $ERRORS figure(s) of errors above are not 0 (a status of 400 or above, or a socket error)"
fi
# The last line says whether the goal is met; a run with errors never meets it.
awk -v r="$MEDIAN_RATIO" -v p="$MEDIAN_P99" -v errs="$ERRORS" -v co="$CPU_OURS" -v cn="$CPU_NGINX" 'BEGIN {
  ok = r >= 1.0 && p < 10 && co <= cn && errs == 0
  printf "%s: median ratio %.2f (goal >= 1.0), median p99 %.2f ms (goal < 10 ms), CPU a request %.1f us against nginx %.1f us (goal at or under)%s\n",
    (ok ? "goal met" : "goal NOT met"), r, p, co, cn, (errs == 0 ? "" : ", " errs " figure(s) of errors (goal 0)")
  exit !ok }'
