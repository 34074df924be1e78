#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
# Extra arguments go to ctest (for example: -R api_http).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh
bash scripts/build.sh
BUILD_DIR=${TUNDREL_BUILD_DIR:-build}

# The real audio output test needs a sound server. When none answers, a
# private pulseaudio with a null sink runs for this test run only (in a folder
# of its own, so it meets no other server) and is stopped afterwards.
pulse_pid=""
pulse_dir=""
stop_pulse() {
  if [ -n "$pulse_pid" ]; then
    kill "$pulse_pid" 2>/dev/null || true
    wait "$pulse_pid" 2>/dev/null || true
  fi
  if [ -n "$pulse_dir" ]; then
    rm -rf "$pulse_dir"
  fi
}
if command -v pulseaudio >/dev/null 2>&1 && ! pactl info >/dev/null 2>&1; then
  pulse_dir=$(mktemp -d)
  trap stop_pulse EXIT
  XDG_RUNTIME_DIR="$pulse_dir" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --load=module-null-sink --load=module-native-protocol-unix \
    --log-target=stderr >"$pulse_dir/log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 50); do
    [ -S "$pulse_dir/pulse/native" ] && break
    sleep 0.1
  done
  if [ -S "$pulse_dir/pulse/native" ]; then
    export PULSE_SERVER="unix:$pulse_dir/pulse/native"
  else
    echo "test.sh: the private pulseaudio did not start; the real audio output test will skip" >&2
    sed 's/^/  pulseaudio: /' "$pulse_dir/log" >&2 || true
  fi
fi

ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" "$@"
