#!/usr/bin/env bash
# Fills the measured columns of the manifest (sha256, width, height, exif) from
# the files in the cache, keeping the hand-kept columns (package, version,
# licence, faces, source, note). For the developer who adds or remakes a file:
#   tools/photos/manifest.sh            refresh the manifest in place
# The exif column lists which of these a file carries: Make, Model, Orientation,
# ISO, Flash, DateTimeOriginal, GPS (any GPS tag), ICC (an embedded colour profile).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

command -v exiftool >/dev/null || photo_die "exiftool is needed (libimage-exiftool-perl)"

tags_of() {
  local f="$1" out=() v
  local -a names=(Make Model Orientation ISO Flash DateTimeOriginal)
  mapfile -t vals < <(exiftool -m -s3 -f -n -EXIF:Make -EXIF:Model -EXIF:Orientation -EXIF:ISO \
      -EXIF:Flash -EXIF:DateTimeOriginal "$f")
  for i in "${!names[@]}"; do
    v="${vals[$i]:--}"
    [ "$v" = "-" ] || out+=("${names[$i]}")
  done
  [ -z "$(exiftool -m -s3 -GPS:all "$f")" ] || out+=(GPS)
  [ -z "$(exiftool -m -s3 -ICC_Profile:ProfileDescription "$f")" ] || out+=(ICC)
  if [ "${#out[@]}" -eq 0 ]; then echo "-"; else (IFS=,; echo "${out[*]}"); fi
}

tmp="$(mktemp)"
{
  head -n1 "$PHOTO_MANIFEST"
  tail -n +2 "$PHOTO_MANIFEST" | while IFS=$'\t' read -r file kind sha pkg ver lic faces w h exif src note; do
    case "$file" in ''|'#'*) printf '%s\n' "$file"; continue ;; esac
    path="$PHOTO_CACHE/$file"
    if [ -f "$path" ]; then
      sha="$(file_sha "$path")"
      case "$file" in
        *.icc) w=-; h=-; exif=- ;;
        *) read -r w h < <(exiftool -m -s3 -n -File:ImageWidth -File:ImageHeight -PNG:ImageWidth \
               -PNG:ImageHeight -IFD0:ImageWidth -IFD0:ImageHeight "$path" | head -n2 | tr '\n' ' '; echo)
           exif="$(tags_of "$path")" ;;
      esac
    else
      photo_say "not in the cache, left as it was: $file" >&2
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
      "$file" "$kind" "$sha" "$pkg" "$ver" "$lic" "$faces" "$w" "$h" "$exif" "$src" "$note"
  done
} > "$tmp"
mv "$tmp" "$PHOTO_MANIFEST"
photo_say "manifest refreshed: $PHOTO_MANIFEST"
