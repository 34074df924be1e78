#!/usr/bin/env bash
# Configures and builds into ./build (or $TUNDREL_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TUNDREL_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
# Ninja's moc step does not notice a Q_OBJECT header that appears after its
# last run (a new file, a merge); dropping its stamps makes it rescan, and moc
# still reruns only for headers that changed.
find "$BUILD_DIR" -path '*_autogen/timestamp' -delete
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
