#!/usr/bin/env bash
# Makes the derived test cases from the cached originals. Every case is made by
# deterministic tools (jpegtran, exiv2, exiftool, ImageMagick with fixed settings),
# so the manifest records their hashes like those of the originals; a case that is
# present with its recorded hash is not made again.
#
#   derived/upright/      the kphotoalbum photographs stored turned, stood upright
#                         (lossless jpegtran; -trim drops the partial edge blocks
#                         that a lossless turn cannot move, at most 15 pixels)
#   derived/orientation/  one photograph stored eight ways with EXIF orientation 1..8,
#                         each showing the same upright picture when the tag is obeyed
#   derived/exif/         ISO, flash and camera model present or absent
#   derived/large/        upscaled to about 6000 x 4000, for timing
#   derived/wide-gamut/   16-bit TIFF and PNG in ProPhoto RGB with the profile embedded
# No derived file carries GPS data.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

for tool in jpegtran exiv2 exiftool "$IM_CONVERT"; do
  command -v "$tool" >/dev/null || photo_die "$tool is needed to make the derived cases"
done

O="$PHOTO_CACHE/original"
D="$PHOTO_CACHE/derived"
SRGB="$PHOTO_CACHE/icc/sRGB.icc"
PROPHOTO="$PHOTO_CACHE/icc/ProPhotoRGB.icc"
made=0

# make REL COMMAND...: runs COMMAND with $out set to a scratch file and moves the
# result to REL in the cache, unless REL is already there with its recorded hash.
make_case() {
  local rel="$1"; shift
  cache_ok "$rel" && return 0
  mkdir -p "$(dirname "$PHOTO_CACHE/$rel")"
  out="$(mktemp "$PHOTO_CACHE/.derive.XXXXXX").${rel##*.}"
  "$@" || { rm -f "$out"; photo_die "making $rel failed"; }
  drop_gps "$out"
  mv -f "$out" "$PHOTO_CACHE/$rel"
  made=$((made + 1))
}

drop_gps() {
  if [ -n "$(exiftool -m -s3 -GPS:all "$1")" ]; then
    exiftool -q -m -overwrite_original -gps:all= "$1"
  fi
}

# --- upright: the turn recorded in the album's index, clockwise --------------------
upright() { jpegtran -copy all -trim -rotate "$2" -outfile "$out" "$O/kphotoalbum/$1.jpg"; }
for turn in new_wave_1:90 wayne:90 grand_canyon_1:180 pool_2:270; do
  make_case "derived/upright/${turn%%:*}.jpg" upright "${turn%%:*}" "${turn#*:}"
done

# --- EXIF orientation: the stored pixels are the upright picture put through the
# inverse of what each orientation value asks the viewer to do ----------------------
oriented() {
  local k="$1"; local -a t=()
  case "$k" in
    1) t=() ;; 2) t=(-flip horizontal) ;; 3) t=(-rotate 180) ;; 4) t=(-flip vertical) ;;
    5) t=(-transpose) ;; 6) t=(-rotate 270) ;; 7) t=(-transverse) ;; 8) t=(-rotate 90) ;;
  esac
  jpegtran -copy all -perfect "${t[@]}" -outfile "$out" "$O/face-api/sample1.jpg"
  exiv2 -M"set Exif.Image.Orientation Short $k" "$out"
}
for k in 1 2 3 4 5 6 7 8; do
  make_case "derived/orientation/sample1-o$k.jpg" oriented "$k"
done

# --- EXIF fields present and absent (sample6: flash fired) -------------------------
exif_variant() {
  cp "$O/face-api/sample6.jpg" "$out"
  [ "$#" -eq 0 ] || exiftool -q -m -overwrite_original "$@" "$out"
}
make_case derived/exif/sample6-full.jpg    exif_variant
make_case derived/exif/sample6-no-iso.jpg   exif_variant -EXIF:ISO=
make_case derived/exif/sample6-no-flash.jpg exif_variant -EXIF:Flash=
make_case derived/exif/sample6-no-model.jpg exif_variant -EXIF:Model=
make_case derived/exif/sample6-bare.jpg     exif_variant -all=

# --- large copies for timing ------------------------------------------------------
large() {
  "$IM_CONVERT" "$O/face-api/$1.jpg" -strip -filter Lanczos -resize "$2" \
    -sampling-factor 2x2 -quality 92 "$out"
}
make_case derived/large/sample1-6000x4000.jpg large sample1 '6000x4000!'
make_case derived/large/sample4-6000.jpg large sample4 6000x

# --- 16-bit wide-gamut copies: sRGB converted to ProPhoto RGB, profile embedded ----
wide() {
  local -a fmt=()
  case "$out" in
    *.png) fmt=(-define png:exclude-chunk=date,tIME) ;;
    *.tif) fmt=(-compress zip -define tiff:rows-per-strip=64) ;;
  esac
  "$IM_CONVERT" "$1" -strip -profile "$SRGB" -profile "$PROPHOTO" -depth 16 \
    "${fmt[@]}" "$out"
}
for ext in png tif; do
  make_case "derived/wide-gamut/astronaut-prophoto16.$ext" wide "$O/skimage/astronaut.png"
  make_case "derived/wide-gamut/sample3-prophoto16.$ext" wide "$O/face-api/sample3.jpg"
done

[ "$made" -eq 0 ] || photo_say "made $made derived file(s)"
exec bash "$(dirname "${BASH_SOURCE[0]}")/check.sh" derived
