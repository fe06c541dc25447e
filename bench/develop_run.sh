#!/usr/bin/env bash
# The whole development run (`zvdev develop`) beside the usual command-line codecs,
# timed in the same run: zvdev on an 8-bit JPEG (to JPEG) and on a 16-bit TIFF (to
# TIFF), ImageMagick's `convert in.jpg out.jpg`, `djpeg in.jpg | cjpeg > out.jpg` and
# a plain `cp` of the JPEG. Peak memory (maximum resident set, from GNU time) is given
# as a multiple of the decoded image (width x height x 3 x bytes per sample).
#
#   bench/develop_run.sh [ZVDEV [ZVDEV_OTHER]]
#
# ZVDEV defaults to build/bin/zvdev; a second binary (for instance one built from an
# earlier commit) is timed beside it on the same images; rows are labelled with the
# binaries' file names. Environment:
#   SIZES   megapixels of the test images (default "6 12 24 48"; 3:2 images)
#   CORES   core sets for the scaling table at CORE_MP megapixels (default "1 2 4 8")
#   CORE_MP size of the core-scaling table (default 24)
#   REPS    runs per figure, the fastest kept (default 1)
#   PHOTO   source photograph (default the 24 MP test photograph in the cache)
#   KEEP    keep the scratch folder when set
# Not a test: it takes a few minutes and its figures depend on the machine's load,
# which is printed before and after.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
zvdev=$(realpath "${1:-$root/build/bin/zvdev}")
other=${2:+$(realpath "$2")}
SIZES=${SIZES:-"6 12 24 48"}
CORES=${CORES:-"1 2 4 8"}
CORE_MP=${CORE_MP:-24}
REPS=${REPS:-1}
PHOTO=${PHOTO:-$HOME/.cache/orcada/photos/derived/large/sample1-6000x4000.jpg}

for tool in convert djpeg cjpeg taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "develop_run: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$zvdev" ] || { echo "develop_run: no zvdev at $zvdev" >&2; exit 1; }
[ -f "$PHOTO" ] || { echo "develop_run: no photograph at $PHOTO (run scripts/setup)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/develop_run.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
ncpu=$(nproc)

# Core list for n cores: 0..n-1, capped by the machine.
cpus() { local n=$1; [ "$n" -le "$ncpu" ] || n=$ncpu; echo "0-$((n - 1))"; }

# Prints "wall cpu peakKiB" of the fastest of REPS runs of the command.
measure() {
  local cores=$1; shift
  local best="" line
  for _ in $(seq "$REPS"); do
    /usr/bin/time -o "$work/time" -f "%e %U %S %M" taskset -c "$(cpus "$cores")" "$@" >/dev/null 2>"$work/err" ||
      { echo "develop_run: failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    line=$(tail -1 "$work/time" | awk '{printf "%.3f %.3f %d", $1, $2 + $3, $4}')
    if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN{split(a,x," ");split(b,y," ");exit !(x[1]<y[1])}'; then
      best=$line
    fi
  done
  echo "$best"
}

echo "# develop_run $(date -u +%FT%TZ) on $(hostname), $ncpu cores; zvdev $zvdev${other:+ and $other}"
echo "# load before: $(uptime)"

declare -A W H
for mp in $SIZES $CORE_MP; do
  [ -f "$work/$mp.jpg" ] && continue
  w=$(awk -v mp="$mp" 'BEGIN{printf "%d", sqrt(mp * 1e6 * 1.5) + 0.5}')
  h=$(awk -v w="$w" 'BEGIN{printf "%d", w / 1.5 + 0.5}')
  W[$mp]=$w H[$mp]=$h
  convert "$PHOTO" -resize "${w}x${h}!" -quality 92 "$work/$mp.jpg"
  convert "$work/$mp.jpg" -depth 16 -compress zip "$work/$mp.tif"
done

# One table row per command: wall s, CPU s, peak MiB, peak / decoded, wall / convert.
row() {
  local mp=$1 cores=$2 name=$3 bytes=$4 ref=$5; shift 5
  local r; r=$(measure "$cores" "$@")
  local decoded=$((W[$mp] * H[$mp] * 3 * bytes))
  awk -v mp="$mp" -v c="$cores" -v n="$name" -v r="$r" -v d="$decoded" -v ref="$ref" 'BEGIN{
    split(r, x, " "); printf "%4s %5s  %-22s %7.2f %7.2f %8.0f %7.2f", mp, c, n, x[1], x[2], x[3] / 1024, x[3] * 1024 / d;
    if (ref > 0) printf " %7.2f", x[1] / ref; else printf "       -";
    printf "\n" }'
  echo "$r" | awk '{print $1}' >"$work/last"
}

table() {
  local mp=$1 cores=$2 i=$work/$1.jpg t=$work/$1.tif
  row "$mp" "$cores" "convert jpg" 1 0 convert "$i" "$work/o-convert.jpg"
  local ref; ref=$(cat "$work/last")
  row "$mp" "$cores" "djpeg | cjpeg" 1 "$ref" sh -c "djpeg '$i' | cjpeg -quality 92 > '$work/o-cjpeg.jpg'"
  row "$mp" "$cores" "cp jpg" 1 "$ref" cp "$i" "$work/o-copy.jpg"
  local z label
  for z in "$zvdev" $other; do
    label=$(basename "$z" | cut -c1-14)
    [ "$z" = "$zvdev" ] || [ "$label" != "$(basename "$zvdev" | cut -c1-14)" ] || label="$label(2)"
    row "$mp" "$cores" "$label jpg8" 1 "$ref" "$z" develop "$i" "$work/o-zv.jpg"
    row "$mp" "$cores" "$label tif16" 2 "$ref" "$z" develop "$t" "$work/o-zv.tif"
  done
}

header() { printf '%4s %5s  %-22s %7s %7s %8s %7s %7s\n' MP cores command wall_s cpu_s peak_MiB xdecoded xconvert; }

maxcores=$(for c in $CORES; do echo "$c"; done | sort -n | tail -1)
echo
echo "## by image size, $maxcores cores (cpus $(cpus "$maxcores"))"
header
for mp in $SIZES; do table "$mp" "$maxcores"; done
echo
echo "## by cores, $CORE_MP MP"
header
for c in $CORES; do table "$CORE_MP" "$c"; done
echo
echo "# load after: $(uptime)"
