#!/usr/bin/env bash
# The sound server's wakeups per second while the app waits between dictations (no app, BASE,
# this tree), and press to first sample with every core busy (BASE, this tree), in one run on one
# private server whose default source is a virtual microphone (a null sink's monitor, remapped).
#
#   bench/mic-side-by-side.sh BASE [SECONDS] [STARTS]
#
# SECONDS of idle per wakeup row (default 60), STARTS per busy row (default 60). Builds both
# optimised through ccache (JOBS at a time, default 3): BASE in a temporary worktree with this
# tree's bench program, this tree in build-rel/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
base=${1:?usage: bench/mic-side-by-side.sh BASE [SECONDS] [STARTS]}
seconds=${2:-60}
starts=${3:-60}
work=$(mktemp -d)
cleanup() {
  XDG_RUNTIME_DIR="$work/run" HOME="$work/run" pulseaudio -k 2>/dev/null || true
  git -C "$top" worktree remove --force "$work/base" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

jobs=${JOBS:-3}
configure() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWENDRIL_BUILD_TESTS=OFF -DWENDRIL_BUILD_BENCH=ON \
    -DWENDRIL_WERROR=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
}
git -C "$top" worktree add --detach "$work/base" "$base" >/dev/null
cp "$top/bench/MicStartBench.cpp" "$work/base/bench/"
configure "$work/base" "$work/base/build"
cmake --build "$work/base/build" --target MicStartBench -j "$jobs" >/dev/null
configure "$top" "$top/build-rel"
cmake --build "$top/build-rel" --target MicStartBench -j "$jobs" >/dev/null

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/run"
unset PULSE_SERVER
pulseaudio -D --exit-idle-time=-1 -n --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=bench_speaker" \
  --load="module-remap-source master=bench_speaker.monitor source_name=bench_mic" 2>/dev/null
pactl set-default-source bench_mic
before="$work/base/build/bench/MicStartBench"
after="$top/build-rel/bench/MicStartBench"

echo "load average $(cut -d' ' -f1-3 /proc/loadavg); server wakeups per second over ${seconds} s idle"
echo "  no app  $("$after" --idle "$seconds" none)"
echo "  before  $("$before" --idle "$seconds")"
echo "  after   $("$after" --idle "$seconds")"
# Speech into the virtual microphone for the starts, which wait for sound.
pactl load-module module-sine sink=bench_speaker frequency=440 >/dev/null
echo "press to first sample p50 / p95 in ms, every core busy, ${starts} starts"
echo "  before  $("$before" --busy "$starts")"
echo "  after   $("$after" --busy "$starts")"
