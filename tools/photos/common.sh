# Shared settings and helpers of the photograph scripts (sourced, not run).
# The cache lives outside the source tree; ORCADA_PHOTO_CACHE moves it.

PHOTO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PHOTO_CACHE="${ORCADA_PHOTO_CACHE:-$HOME/.cache/orcada/photos}"
PHOTO_MANIFEST="${ORCADA_PHOTO_MANIFEST:-$PHOTO_ROOT/data/photos/manifest.tsv}"
# ImageMagick itself, never a wrapper that may stand before it on PATH.
IM_CONVERT=/usr/bin/convert
[ -x "$IM_CONVERT" ] || IM_CONVERT=convert

photo_say() { printf 'photos: %s\n' "$*"; }
photo_die() { printf 'photos: error: %s\n' "$*" >&2; exit 1; }

# Prints the manifest rows (no header, no comments) of the given kind
# ("original", "derived" or "" for all), tab separated:
#   file kind sha256 package version licence faces width height exif source note
manifest_rows() {
  local kind="${1:-}"
  [ -f "$PHOTO_MANIFEST" ] || photo_die "manifest $PHOTO_MANIFEST is missing"
  awk -F'\t' -v k="$kind" 'NR > 1 && $0 !~ /^#/ && NF > 0 && (k == "" || $2 == k)' "$PHOTO_MANIFEST"
}

# The sha256 the manifest records for a cache file, or nothing.
manifest_sha() {
  awk -F'\t' -v f="$1" 'NR > 1 && $1 == f { print $3 }' "$PHOTO_MANIFEST"
}

file_sha() { sha256sum "$1" | cut -d' ' -f1; }

# True when the cache file exists and carries the recorded hash.
cache_ok() {
  local rel="$1" want
  want="$(manifest_sha "$rel")"
  [ -n "$want" ] && [ -f "$PHOTO_CACHE/$rel" ] && [ "$(file_sha "$PHOTO_CACHE/$rel")" = "$want" ]
}
