#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
# Arguments go to the application (for example: --endpoint beatsaver-api=http://127.0.0.1:8765).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh
bash scripts/build.sh
BUILD_DIR=${TUNDREL_BUILD_DIR:-build}
exec "$BUILD_DIR/src/tundrel" "$@"
