#!/usr/bin/env bash
# Installs missing packages before a build: directly as root, through sudo for
# any other user (so the application itself still runs as that user).
set -euo pipefail
cd "$(dirname "$0")/.."
if bash scripts/install-deps.sh --check; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
  exec sudo bash scripts/install-deps.sh
fi
exec bash scripts/install-deps.sh
