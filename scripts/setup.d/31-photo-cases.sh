#!/usr/bin/env bash
# Derived test cases (orientations, EXIF variants, large and wide-gamut copies),
# made from the cached originals and checked against the manifest.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../tools/photos/derive.sh"
