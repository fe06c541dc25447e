#!/usr/bin/env bash
# Test photographs: fetched into the photograph cache (ORCADA_PHOTO_CACHE, by
# default ~/.cache/orcada/photos) and checked against data/photos/manifest.tsv.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../tools/photos/fetch.sh"
