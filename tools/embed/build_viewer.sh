#!/usr/bin/env bash
# Builds the web interface for embedding. With the npm packages installed it runs the viewer's
# build; without them it falls back to an existing viewer/dist.
set -euo pipefail
viewer=$1
stamp=$2
cd "$viewer"
if [[ -d node_modules ]]; then
  npm run build --silent
elif [[ ! -f dist/index.html ]]; then
  echo "embed: viewer/node_modules is missing and there is no viewer/dist (run scripts/setup)" >&2
  exit 1
fi
touch "$stamp"
