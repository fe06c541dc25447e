#!/usr/bin/env bash
# The filter plug-in in the test host on the 6000 x 4000 photographs of the cache, at 8
# and 16 bits (bench_psplugin_testhost: Start split by stage, peak memory as a
# multiple of the document), and on a 12-megapixel copy beside the development
# command's run of the same file with the same record (`zvdev develop`, which also
# reads the file's shot facts) and a plain copy of the file.
#
#   bench/testhost_run.sh [BUILD]        (BUILD defaults to build/)
#
# Not a test: it takes a few minutes and its figures depend on the machine's load.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
large=$HOME/.cache/orcada/photos/derived/large
for tool in convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "testhost_run: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/testhost_run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The record: the defaults with tint correction and face retouching on, master strength 130.
cat > "$work/portrait.json" <<'JSON'
[{"key": "bTi0", "type": "boolean", "value": true},
 {"key": "bFs0", "type": "boolean", "value": true}, {"key": "iFs0", "type": "integer", "value": 60},
 {"key": "bFt0", "type": "boolean", "value": true}, {"key": "iFt0", "type": "integer", "value": 40},
 {"key": "bFh0", "type": "boolean", "value": true}, {"key": "iFh0", "type": "integer", "value": 50},
 {"key": "iUb0", "type": "integer", "value": 130}]
JSON
fields="bTint=1 fSilkora=1 iSilkora=60 fTeeth=1 iTeeth=40 fEyeenh=1 iEyeenh=50 iUber=130"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for photo in "$large"/*.jpg; do
  for bits in 8 16; do
    "$build/bin/bench_psplugin_testhost" "$photo" "$bits" "$work/portrait.json" 2>/dev/null
  done
done

# 12 megapixels (4240 x 2832), no metadata: both runs know no shot facts.
convert "$large/sample1-6000x4000.jpg" -resize 4240x2832! -strip -quality 92 "$work/twelve.jpg"
echo
"$build/bin/bench_psplugin_testhost" "$work/twelve.jpg" 8 "$work/portrait.json" 2>/dev/null
run() { /usr/bin/time -f "%e s, peak resident %M kB" "$@" 2>&1 >/dev/null | tail -1; }
echo "  testhost (whole command): $(run "$build/bin/testhost" --plugin "$build/lib/Orcada.so" --in "$work/twelve.jpg" --out "$work/a.png" --replay "$work/portrait.json")"
# shellcheck disable=SC2086
echo "  zvdev develop:            $(run "$build/bin/zvdev" develop "$work/twelve.jpg" "$work/b.png" $fields)"
echo "  cp of the file:           $(run cp "$work/twelve.jpg" "$work/c.jpg")"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
