#!/usr/bin/env bash
# The editor inside the test host on the 6000 x 4000 photographs of the cache, at 8
# and 16 bits: the time from the launch of the test host to the editor window shown
# (reading the file, the plug-in's fetch, scaling and analysis, the window's first
# correction), the final render after OK (window closed to the process end) and the
# peak resident memory of the whole run. OK is pressed by a window script at once.
# Beside each, the same document filtered without the editor, as the reference.
#
#   bench/bundle_run.sh [BUILD]        (BUILD defaults to build/; needs xvfb-run)
#
# Not a test: it takes a few minutes and its figures depend on the machine's load.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
large=$HOME/.cache/orcada/photos/derived/large
for tool in convert /usr/bin/time xvfb-run python3; do
  command -v "$tool" >/dev/null || { echo "bundle_run: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/bundle_run.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
printf 'ok\n' > "$work/script.txt"
now() { python3 -c 'import time; print(f"{time.monotonic():.3f}")'; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for photo in "$large"/*.jpg; do
  for bits in 8 16; do
    in="$work/in-$bits.png"
    if [ "$bits" = 16 ]; then convert "$photo" -depth 16 "PNG48:$in"; else convert "$photo" "PNG24:$in"; fi
    start=$(now)
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
      ORCADA_WINDOW_SCRIPT="$work/script.txt" ORCADA_BUNDLE_TIMES=1 \
      /usr/bin/time -f "peak %M" -o "$work/time.txt" \
      xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/testhost" --plugin "$build/lib/Orcada.so" \
      --in "$in" --out "$work/out.png" --dialog > /dev/null 2> "$work/err.txt"
    end=$(now)
    shown=$(sed -n 's/^OrcadaBundle: window shown at //p' "$work/err.txt")
    closed=$(sed -n 's/^OrcadaBundle: window closed at //p' "$work/err.txt")
    peak=$(sed -n 's/^peak //p' "$work/time.txt")
    python3 - "$(basename "$photo")" "$bits" "$start" "$shown" "$closed" "$end" "$peak" <<'PY'
import sys
name, bits, start, shown, closed, end, peak = sys.argv[1:]
print(f"{name} {bits}-bit: window shown after {float(shown) - float(start):.2f} s, "
      f"final render and write {float(end) - float(closed):.2f} s, peak resident {int(peak) / 1024:.0f} MB")
PY
    # The reference beside it: the same document filtered without the editor (the
    # plug-in's silent run with its defaults), launch to process end.
    start=$(now)
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
      /usr/bin/time -f "peak %M" -o "$work/time.txt" \
      xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/testhost" --plugin "$build/lib/Orcada.so" \
      --in "$in" --out "$work/out.png" > /dev/null 2> "$work/err.txt"
    end=$(now)
    peak=$(sed -n 's/^peak //p' "$work/time.txt")
    python3 - "$(basename "$photo")" "$bits" "$start" "$end" "$peak" <<'PY'
import sys
name, bits, start, end, peak = sys.argv[1:]
print(f"{name} {bits}-bit: without the editor, launch to written {float(end) - float(start):.2f} s, "
      f"peak resident {int(peak) / 1024:.0f} MB")
PY
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
