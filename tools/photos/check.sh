#!/usr/bin/env bash
# Checks the photograph cache against the manifest: every listed file must be
# present and carry the recorded sha256. Usage: check.sh [original|derived]
# (both when no kind is given). Exits non-zero, naming every bad file.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

kind="${1:-}"
bad=0 count=0
while IFS=$'\t' read -r file k sha rest; do
  count=$((count + 1))
  path="$PHOTO_CACHE/$file"
  if [ ! -f "$path" ]; then
    printf 'photos: error: %s is missing from the cache (%s)\n' "$file" "$PHOTO_CACHE" >&2
    bad=$((bad + 1))
  elif [ "$(file_sha "$path")" != "$sha" ]; then
    printf 'photos: error: %s is altered: sha256 %s, manifest says %s\n' \
      "$file" "$(file_sha "$path")" "$sha" >&2
    bad=$((bad + 1))
  fi
done < <(manifest_rows "$kind")

[ "$count" -gt 0 ] || photo_die "the manifest lists no ${kind:-} files"
if [ "$bad" -gt 0 ]; then
  photo_die "$bad of $count ${kind:+$kind }file(s) missing or altered; scripts/setup fetches or remakes them (a file that stays wrong after that comes from a damaged package in $PHOTO_CACHE/packages: remove the package)"
fi
photo_say "$count ${kind:+$kind }file(s) present and intact in $PHOTO_CACHE"
