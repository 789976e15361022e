#!/usr/bin/env bash
# Load benchmark (not a test): static file requests at 50 concurrent
# connections while 30 idle keep-alive connections and 5 event streams stay
# open, against the program's HTTP layer and, in the same run, nginx serving
# the same files on another loopback port. Runs both RUNS times (default 5),
# alternating, and prints each run's requests/s and p99 latency, then the
# median ratio of requests/s (ours / nginx) and our median p99; the goal is a
# median ratio of at least 0.5 with p99 under 20 ms.
# Installs nginx and wrk with apt-get when missing.
# Both servers are pinned to the same cores (SERVER_CPUS, default the first
# half of the processors) and nginx runs one worker process per such core;
# wrk and the connection holders run on the other cores (CLIENT_CPUS).
# Environment: BUILD (build folder), BIN (server binary, skips the build),
# DURATION (seconds per run, default 15), SERVER_CPUS, CLIENT_CPUS (taskset
# lists, e.g. "0-3"), BRL_IO (event loops, passed to the server).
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
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ -z "${BIN:-}" ]; then
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$BUILD" --target brl_static_bench >/dev/null
  BIN=$(find "$BUILD" -name brl_static_bench -type f -perm -u+x | head -1)
fi

NCPU=$(nproc --all)
HALF=$(( NCPU / 2 > 0 ? NCPU / 2 : 1 ))
SERVER_CPUS=${SERVER_CPUS:-0-$(( HALF - 1 ))}
if [ -z "${CLIENT_CPUS:-}" ]; then
  if [ "$NCPU" -gt 1 ]; then CLIENT_CPUS=$HALF-$(( NCPU - 1 )); else CLIENT_CPUS=0; fi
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
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT

mkdir -p "$W/files/css" "$W/files/js" "$W/files/img" "$W/nginx"
head -c 8192 /dev/urandom | base64 > "$W/files/css/app.css"
head -c 24576 /dev/urandom | base64 > "$W/files/js/app.js"
head -c 61440 /dev/urandom > "$W/files/img/photo.jpg"
cat > "$W/rotate.lua" <<'LUA'
local paths = {"/static/css/app.css", "/static/js/app.js", "/static/img/photo.jpg"}
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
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
    location /static/ {
      alias $W/files/;
      add_header Cache-Control "public, max-age=86400";
    }
  }
}
CONF

taskset -c "$SERVER_CPUS" "$BIN" "$W/files" "$OURS_PORT" > "$W/ours.log" 2>&1 &
PIDS+=($!)
taskset -c "$SERVER_CPUS" "$NGINX" -p "$W/nginx" -c "$W/nginx/nginx.conf" 2>"$W/nginx/start.log" &
PIDS+=($!)
for port in "$OURS_PORT" "$NGINX_PORT"; do
  for _ in $(seq 50); do
    if curl -fs -o /dev/null "http://127.0.0.1:$port/static/css/app.css" 2>/dev/null ||
       (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then break; fi
    sleep 0.1
  done
done

run() { # name port stream_path
  taskset -c "$CLIENT_CPUS" python3 "$ROOT/bench/hold.py" "$2" 30 5 /static/css/app.css "$3" > "$W/hold-$1.log" 2>&1 &
  local hold=$!
  PIDS+=($hold)
  sleep 1
  taskset -c "$CLIENT_CPUS" wrk -t4 -c50 -d"${DURATION}s" --latency -s "$W/rotate.lua" "http://127.0.0.1:$2" > "$W/wrk-$1.txt"
  kill "$hold" 2>/dev/null || true
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$W/wrk-$1.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$W/wrk-$1.txt")
  echo "$1 $rps $p99"
}

# wrk's latency ("850.00us", "12.34ms", "1.02s") in milliseconds.
to_ms() { awk -v t="$1" 'BEGIN { v = t + 0; if (t ~ /us$/) v /= 1000; else if (t ~ /[0-9]s$/ && t !~ /ms$/) v *= 1000; printf "%.2f", v }'; }
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else printf "%.2f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "servers on cores $SERVER_CPUS (nginx worker_processes $NGINX_WORKERS; ours: $(head -1 "$W/ours.log")), clients on cores $CLIENT_CPUS"
echo "run  brindlow req/s   p99       nginx req/s   p99       ratio"
: > "$W/ratios"
: > "$W/p99s"
for i in $(seq "$RUNS"); do
  OURS=$(run brindlow "$OURS_PORT" /status-stream)
  # nginx has no event stream here: its five "streams" are five more idle connections.
  NG=$(run nginx "$NGINX_PORT" /static/css/app.css)
  read -r _ ours_rps ours_p99 <<< "$OURS"
  read -r _ ng_rps ng_p99 <<< "$NG"
  ratio=$(awk -v a="$ours_rps" -v b="$ng_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "$ratio" >> "$W/ratios"
  to_ms "$ours_p99" >> "$W/p99s"
  echo >> "$W/p99s"
  printf '%-4s %14s   %-9s %13s   %-9s %s\n' "$i" "$ours_rps" "$ours_p99" "$ng_rps" "$ng_p99" "$ratio"
done
MEDIAN_RATIO=$(median < "$W/ratios")
MEDIAN_P99=$(grep . "$W/p99s" | median)
echo "median ratio (brindlow / nginx) over $RUNS runs: $MEDIAN_RATIO"
echo "median p99 of brindlow: ${MEDIAN_P99}ms"
grep -h "holding" "$W"/hold-*.log | sort -u || true
awk -v r="$MEDIAN_RATIO" -v p="$MEDIAN_P99" 'BEGIN { ok = r >= 0.5 && p < 20; print (ok ? "goal met" : "goal NOT met") " (median ratio >= 0.50, p99 < 20 ms)"; exit !ok }'
