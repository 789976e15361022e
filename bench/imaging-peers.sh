#!/usr/bin/env bash
# Gallery-copy benchmark (not a test): a generated corpus of textured
# 6000 x 4000 JPEGs with EXIF (every fourth with Orientation 6) made into
# 1200 x 800 / 800 x 1200 copies by our pipeline, by vipsthumbnail, by
# GraphicsMagick and by the floor (TurboJPEG's scaled decode and encode alone),
# on the same files in the same run, at one thread and at THREADS (default: all
# processors). Prints photos per second, wall and CPU milliseconds per photo
# (CPU of the whole process tree) and peak memory. The floor encodes the copy's
# pixels (1200 x 800, turned upright), not the whole scaled decode. Each peer
# runs as one process over the whole list at one thread, and as THREADS
# processes of one thread each over a share of the list at THREADS, so no photo
# pays for a process start; their peak memory is that of the largest process.
# After every run each contender's copies are checked (one per photo, 1200 x 800
# or 800 x 1200 upright); the script stops at the first wrong one.
# Each contender runs ROUNDS times (default 3), the rounds interleaved, one row
# per round; the summary takes each contender's least CPU and wall time, the
# figures least disturbed by whatever else the machine was doing.
# Environment: BUILD (build folder), PHOTOS (corpus size, default 24), THREADS,
# ROUNDS, KEEP (a corpus folder to reuse between runs).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
PHOTOS=${PHOTOS:-24}
NCPU=$(nproc)
THREADS=${THREADS:-$NCPU}
ROUNDS=${ROUNDS:-3}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
need() {
  if ! command -v "$1" >/dev/null 2>&1; then
    $SUDO apt-get install -y --no-install-recommends "$2" >/dev/null
  fi
}
need vipsthumbnail libvips-tools
need gm graphicsmagick
[ -x /usr/bin/time ] || $SUDO apt-get install -y --no-install-recommends time >/dev/null

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target imaging_peers >/dev/null
BIN=$(find "$BUILD" -name imaging_peers -type f -perm -u+x | head -1)

W=$(mktemp -d /tmp/brl-peers-XXXXXX)
trap 'rm -rf "$W"' EXIT
CORPUS=${KEEP:-$W/corpus}
if [ ! -d "$CORPUS" ] || [ "$(find "$CORPUS" -name '*.jpg' | wc -l)" -lt "$PHOTOS" ]; then
  "$BIN" gen "$CORPUS" "$PHOTOS"
fi
mapfile -t FILES < <(find "$CORPUS" -name '*.jpg' | sort | head -n "$PHOTOS")
N=${#FILES[@]}
cat "${FILES[@]}" > /dev/null  # warm the page cache for every contender alike

# One measured run: name threads round command...; prints a result row, or
# stops the script when the copies are not one per photo at the copy's size.
measure() {
  local name=$1 threads=$2 round=$3
  shift 3
  rm -rf "$W/out" && mkdir -p "$W/out"
  /usr/bin/time -f "%e %U %S %M" -o "$W/time" "$@" > /dev/null
  read -r wall user sys rss < "$W/time"
  if ! "$BIN" check "$CORPUS" "$W/out" > "$W/check"; then
    echo "FAILED: $name at $threads thread(s), round $round: its copies are wrong ($(cat "$W/check"))" >&2
    exit 1
  fi
  awk -v n="$N" -v name="$name" -v t="$threads" -v r="$round" -v wall="$wall" -v user="$user" -v sys="$sys" -v rss="$rss" \
    -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "%-16s %7d %5d %10.2f %10.1f %10.1f %10.1f %6.1f\n", name, t, r, n / wall, wall * 1000 / n, (user + sys) * 1000 / n, rss / 1024, load }' |
    tee -a "$W/rows"
}
# The peers, many photos per process; the box 1200 x 1200 gives the same
# 1200 x 800 and upright 800 x 1200 copies as ours. gm mogrify is given bare
# names from the corpus folder, so its copies land in OUT under the same names.
cat > "$W/vips-many" <<'SH'
#!/bin/sh
exec vipsthumbnail --size 1200x1200 -o "$OUT/%s.jpg[Q=85]" "$@"
SH
cat > "$W/gm-many" <<'SH'
#!/bin/sh
cd "$CORPUS" && exec gm mogrify -output-directory "$OUT" -size 1200x800 -auto-orient -thumbnail 1200x1200 -quality 85 "$@"
SH
chmod +x "$W/vips-many" "$W/gm-many"
printf '%s\n' "${FILES[@]}" > "$W/files"
printf '%s\n' "${FILES[@]##*/}" > "$W/names"
cat > "$W/peers" <<'SH'
#!/bin/sh
# peers THREADS LIST MANY-PHOTO-COMMAND: THREADS processes, each over its share of LIST.
n=$(wc -l < "$2")
exec xargs -P "$1" -n $(( (n + $1 - 1) / $1 )) "$3" < "$2"
SH
chmod +x "$W/peers"
export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1 OUT=$W/out CORPUS

echo "corpus: $N photos of 6000x4000 ($(du -sh "$CORPUS" | cut -f1)), $((N / 4)) with Orientation 6; $NCPU processors"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (wall times stretch on a busy machine; CPU ms do not)"
printf "%-16s %7s %5s %10s %10s %10s %10s %6s\n" tool threads round photos/s "wall ms" "cpu ms" "peak MB" load
for t in 1 "$THREADS"; do
  for r in $(seq "$ROUNDS"); do
    measure ours "$t" "$r" "$BIN" ours "$CORPUS" "$W/out" "$t"
    measure floor "$t" "$r" "$BIN" floor "$CORPUS" "$W/out" "$t"
    measure vipsthumbnail "$t" "$r" "$W/peers" "$t" "$W/files" "$W/vips-many"
    measure gm "$t" "$r" "$W/peers" "$t" "$W/names" "$W/gm-many"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
# Per core: photos per CPU second at one thread, from the CPU ms column.
awk -v threads="$THREADS" '
  function least(a, k, v) { if (!(k in a) || v < a[k]) a[k] = v }
  $2 == 1 { least(cpu1, $1, $6); least(wall1, $1, $5) }
  $2 == threads { least(walln, $1, $5); least(cpun, $1, $6) }
  $2 == threads && $1 == "ours" && $7 > peak { peak = $7 }
  END {
    printf "least of %d rounds at one thread, CPU ms: ours %.1f, floor %.1f, vipsthumbnail %.1f, gm %.1f\n", '"$ROUNDS"', cpu1["ours"], cpu1["floor"], cpu1["vipsthumbnail"], cpu1["gm"]
    printf "per core, ours against vipsthumbnail: %.2f x (goal >= 1.5); against gm: %.2f x\n", cpu1["vipsthumbnail"] / cpu1["ours"], cpu1["gm"] / cpu1["ours"]
    printf "ours against the floor: %.2f x its CPU time, %.2f x its wall time at one thread (goal <= 1.2)\n", cpu1["ours"] / cpu1["floor"], wall1["ours"] / wall1["floor"]
    printf "at %d threads, least wall ms a photo: ours %.1f, floor %.1f, vipsthumbnail %.1f, gm %.1f (CPU ms: %.1f, %.1f, %.1f, %.1f)\n", threads, walln["ours"], walln["floor"], walln["vipsthumbnail"], walln["gm"], cpun["ours"], cpun["floor"], cpun["vipsthumbnail"], cpun["gm"]
    printf "ours peak memory at %d workers: %.1f MB (goal < %d MB)\n", threads, peak, 40 + 30 * threads
  }' "$W/rows"
