#!/usr/bin/env bash
# Builds the interface's static export into out/, which the program embeds.
# Skips with a message when node or the installed packages are missing, and
# when out/ is newer than every source file (nothing changed).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

if ! command -v node >/dev/null 2>&1; then
  echo "web: node is not installed; the program embeds the placeholder page" >&2
  exit 0
fi
if [[ ! -x node_modules/.bin/next ]]; then
  echo "web: interface packages are not installed (scripts/setup runs npm ci); the program embeds the placeholder page" >&2
  exit 0
fi

# Several build folders may share this tree: one export at a time, and the
# ones that waited find it up to date.
exec 9>.export.lock
flock 9

sources=(pages components lib styles public package.json package-lock.json next.config.mjs
         tailwind.config.js postcss.config.js tsconfig.json)
stamp=.export-stamp
if [[ -f out/index.html && -f "$stamp" ]]; then
  if [[ -z "$(find "${sources[@]}" -newer "$stamp" -print -quit 2>/dev/null)" ]]; then
    exit 0
  fi
fi

echo "web: building the interface's static export" >&2
export NEXT_TELEMETRY_DISABLED=1
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! node_modules/.bin/next build >"$log" 2>&1; then
  cat "$log" >&2
  # A half-written export must not be embedded as if it were whole.
  rm -rf out
  echo "web: the interface build failed" >&2
  exit 1
fi
touch "$stamp"
