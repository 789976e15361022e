#!/usr/bin/env bash
# Gallery-copy benchmark (not a test): a generated corpus of textured
# 6000 x 4000 JPEGs with EXIF (every fourth with Orientation 6) made into
# 1200 x 800 / 800 x 1200 copies by our pipeline, by vipsthumbnail, by
# GraphicsMagick and by the floor (TurboJPEG's scaled decode and encode alone,
# each thread reusing its read, decode and encode buffers from photo to photo),
# on the same files in the same run, at one thread and at THREADS (default: all
# processors). Prints photos per second, wall and CPU milliseconds per photo
# (CPU of the whole process tree) and peak memory. The floor encodes the copy's
# pixels (1200 x 800, turned upright), not the whole scaled decode. Each peer
# runs as one process over the whole list at one thread, and as THREADS
# processes of one thread each over a share of the list at THREADS, so no photo
# pays for a process start; their peak memory is that of the largest process.
# After every run each contender's copies are checked (one per photo, 1200 x 800
# or 800 x 1200 upright) and, but for the floor's, compared with a reference
# made once per photo (the full decode averaged over each copy pixel's area,
# turned upright by its EXIF): a copy below PSNR_FLOOR (default 25 dB; right
# copies come within about 30 dB) or nearer the reference turned half round
# or mirrored than the upright one stops the script. The floor's copies are
# crops of its scaled decode, not resized pictures (about 15 dB), so they are
# checked for count and size only.
# Each contender runs ROUNDS times (default 5), the rounds interleaved, one row
# per round; the summary gives each contender's least CPU and wall time (the
# figures least disturbed by whatever else the machine was doing, which the
# goals are judged on) and beside them the median of the rounds.
# Goals at one thread: ours at least 2 x vipsthumbnail per core, and at most
# 1.1 x the floor's CPU time; ours under 40 MB plus 30 MB a worker at THREADS.
# Environment: BUILD (build folder), PHOTOS (corpus size, default 24), THREADS,
# ROUNDS, KEEP (a corpus folder to reuse between runs), PSNR_FLOOR.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
PHOTOS=${PHOTOS:-24}
NCPU=$(nproc)
THREADS=${THREADS:-$NCPU}
ROUNDS=${ROUNDS:-5}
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
"$BIN" reference "$CORPUS" "$W/ref"
cat "${FILES[@]}" > /dev/null  # warm the page cache for every contender alike

# One measured run: name threads round command...; prints a result row, or
# stops the script when the copies are not one per photo at the copy's size.
measure() {
  local name=$1 threads=$2 round=$3
  shift 3
  rm -rf "$W/out" && mkdir -p "$W/out"
  /usr/bin/time -f "%e %U %S %M" -o "$W/time" "$@" > /dev/null
  read -r wall user sys rss < "$W/time"
  local ref="$W/ref"
  if [ "$name" = floor ]; then ref=""; fi  # crops, not pictures: count and size only
  if ! "$BIN" check "$CORPUS" "$W/out" $ref > "$W/check"; then
    echo "FAILED: $name at $threads thread(s), round $round: its copies are wrong ($(cat "$W/check"))" >&2
    exit 1
  fi
  if [ "$round" = 1 ]; then echo "  $name at $threads thread(s): $(cat "$W/check")" >> "$W/checks"; fi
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
echo "goals at one thread: at most 1.1 times the floor's CPU time and at least 2 times vipsthumbnail's speed per core, judged on the least; ours under 40 MB plus 30 MB a worker at $THREADS workers ($((40 + 30 * THREADS)) MB)"
echo "copies: every contender's compared with a reference resize of the upright picture (at least ${PSNR_FLOOR:-25} dB PSNR, and nearer it than to it turned or mirrored), but the floor's: its crops are checked for count and size only"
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
echo "copies checked in the first round of each:"
cat "$W/checks"
# Per core: photos per CPU second at one thread, from the CPU ms column; the
# least and the median of the rounds.
awk -v threads="$THREADS" -v rounds="$ROUNDS" '
  function least(a, k, v) { if (!(k in a) || v < a[k]) a[k] = v }
  function add(a, n, k, v) { a[k, ++n[k]] = v }
  # The median of the n[k] values a[k, 1..n[k]].
  function median(a, n, k,   i, j, t, v, m) {
    m = n[k]
    for (i = 1; i <= m; i++) v[i] = a[k, i]
    for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  $2 == 1 { least(cpu1, $1, $6); least(wall1, $1, $5); add(cpus, ncpu, $1, $6); add(walls, nwall, $1, $5) }
  $2 == threads { least(walln, $1, $5); least(cpun, $1, $6) }
  $2 == threads && $1 == "ours" && $7 > peak { peak = $7 }
  END {
    split("ours floor vipsthumbnail gm", who, " ")
    for (i = 1; i <= 4; i++) { k = who[i]; mcpu[k] = median(cpus, ncpu, k); mwall[k] = median(walls, nwall, k) }
    printf "at one thread, CPU ms a photo, least / median of %d rounds: ours %.1f / %.1f, floor %.1f / %.1f, vipsthumbnail %.1f / %.1f, gm %.1f / %.1f\n", rounds, cpu1["ours"], mcpu["ours"], cpu1["floor"], mcpu["floor"], cpu1["vipsthumbnail"], mcpu["vipsthumbnail"], cpu1["gm"], mcpu["gm"]
    vips = cpu1["vipsthumbnail"] / cpu1["ours"]; vipsm = mcpu["vipsthumbnail"] / mcpu["ours"]
    fl = cpu1["ours"] / cpu1["floor"]; flm = mcpu["ours"] / mcpu["floor"]
    printf "per core, ours against vipsthumbnail: %.2f x by the least, %.2f x by the median (goal >= 2); against gm: %.2f x, %.2f x\n", vips, vipsm, cpu1["gm"] / cpu1["ours"], mcpu["gm"] / mcpu["ours"]
    printf "ours against the floor at one thread: %.2f x its CPU time by the least, %.2f x by the median (goal <= 1.1); wall time %.2f x, %.2f x\n", fl, flm, wall1["ours"] / wall1["floor"], mwall["ours"] / mwall["floor"]
    printf "at %d threads, least wall ms a photo: ours %.1f, floor %.1f, vipsthumbnail %.1f, gm %.1f (CPU ms: %.1f, %.1f, %.1f, %.1f)\n", threads, walln["ours"], walln["floor"], walln["vipsthumbnail"], walln["gm"], cpun["ours"], cpun["floor"], cpun["vipsthumbnail"], cpun["gm"]
    printf "ours peak memory at %d workers: %.1f MB (goal < %d MB)\n", threads, peak, 40 + 30 * threads
    ok = vips >= 2 && fl <= 1.1 && peak < 40 + 30 * threads
    printf "%s at one thread by the least CPU time: %.2f x vipsthumbnail (goal >= 2), %.2f x the floor (goal <= 1.1), peak %.1f MB (goal < %d MB); by the median %.2f x and %.2f x (%s)\n", (ok ? "goal met" : "goal NOT met"), vips, fl, peak, 40 + 30 * threads, vipsm, flm, (vipsm >= 2 && flm <= 1.1 ? "met" : "NOT met")
  }' "$W/rows"
