#!/usr/bin/env bash
# Whole-program timing of the stand-alone application: `OrcadaLR -l LIST` over a
# batch of copies of the test photographs (the originals, about 2 megapixels and
# less) and over copies of the large ones (derived/large, 24 megapixels), each batch
# in its own run. Prints files per second and the peak memory (maximum resident set,
# GNU time) of each run, with the machine's load before and after.
#
#   bench/app_batch.sh [ORCADALR]
#
# Environment: PRESET (default "Portrait"), LARGE_COPIES (copies of each large
# photograph, default 2), KEEP (keep the scratch folder). Not a test: it takes a few
# minutes and its figures depend on the machine's load.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
app=$(realpath "${1:-$root/build/bin/OrcadaLR}")
PHOTOS="${ORCADA_PHOTO_CACHE:-$HOME/.cache/orcada/photos}"
PRESET=${PRESET:-Portrait}
LARGE_COPIES=${LARGE_COPIES:-2}
[ -x "$app" ] || { echo "app_batch: no OrcadaLR at $app" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "app_batch: /usr/bin/time is missing (scripts/setup installs it)" >&2; exit 1; }
[ -d "$PHOTOS/original" ] || { echo "app_batch: no photographs in $PHOTOS (run scripts/setup)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/app_batch.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# batch NAME FILE... : copies the files, runs OrcadaLR over them, prints a row.
batch() {
  local name=$1; shift
  local dir="$work/$name" list="$work/$name.list" i=0 f
  mkdir -p "$dir"
  printf 'bench\n%s\n\n0.9\n' "$PRESET" >"$list"
  for f in "$@"; do
    i=$((i + 1))
    cp "$f" "$dir/$i-$(basename "$f")"
    echo "$dir/$i-$(basename "$f")" >>"$list"
  done
  local mp
  mp=$(for f in "$@"; do identify -format '%w %h\n' "$f[0]"; done | awk '{s += $1 * $2} END {printf "%.1f", s / 1e6}')
  local code=0
  /usr/bin/time -o "$work/time" -f "%e %M" "$app" -l "$list" >"$work/$name.log" 2>&1 || code=$?
  # 2: some file was not corrected (its line says why); anything else is a breakdown.
  if [ "$code" -ne 0 ] && [ "$code" -ne 2 ]; then
    echo "app_batch: OrcadaLR ended with $code on batch $name (see $work/$name.log)" >&2; KEEP=1; return 1
  fi
  local ncorr
  ncorr=$(grep -c '^\[[0-9]*/[0-9]*\] corrected ' "$work/$name.log" || true)
  read -r secs kib < <(tail -n 1 "$work/time")
  awk -v n="$name" -v c="$i" -v d="$ncorr" -v s="$secs" -v k="$kib" -v mp="$mp" \
    'BEGIN {printf "| %s | %d | %d | %.1f | %.1f | %.2f | %.0f |\n", n, c, d, mp, s, c / s, k / 1024}'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
echo "| batch | files | corrected | megapixels | seconds | files/s | peak MB |"
echo "|---|---|---|---|---|---|---|"
# The colour originals (the grey one is refused by design).
mapfile -t originals < <(awk -F'\t' 'NR > 1 && $2 == "original" && $12 !~ /^grey/ {print $1}' "$root/data/photos/manifest.tsv" |
  grep -Ei '\.(jpe?g|png|tiff?|bmp)$' | sed "s|^|$PHOTOS/|")
batch originals "${originals[@]}"
large=()
for f in "$PHOTOS"/derived/large/*.jpg; do
  for _ in $(seq "$LARGE_COPIES"); do large+=("$f"); done
done
batch large "${large[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
