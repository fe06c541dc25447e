#!/usr/bin/env bash
# The labelling teachers (tools/label): the pinned npm packages of
# tools/label/package-lock.json, installed once into a folder outside the source
# tree (ORCADA_TEACHER_DIR, by default ~/.cache/orcada/teachers) and installed
# again only when the lock file changes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
DIR="${ORCADA_TEACHER_DIR:-$HOME/.cache/orcada/teachers}"
LOCK="$ROOT/tools/label/package-lock.json"

if [ -d "$DIR/node_modules" ] && cmp -s "$LOCK" "$DIR/.installed-lock.json"; then
  echo "teachers: present in $DIR"
  exit 0
fi
command -v npm >/dev/null || { echo "teachers: error: npm is needed" >&2; exit 1; }
mkdir -p "$DIR"
cp "$ROOT/tools/label/package.json" "$LOCK" "$DIR/"
echo "teachers: installing the pinned teacher packages into $DIR"
(cd "$DIR" && npm ci --silent --no-audit --no-fund --ignore-scripts) ||
  { echo "teachers: error: npm ci failed in $DIR" >&2; exit 1; }
cp "$LOCK" "$DIR/.installed-lock.json"
