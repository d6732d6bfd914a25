#!/usr/bin/env bash
# The sound server's wakeups per second while the app waits between dictations (no app, BASE,
# this tree), and press to first sample idle and with every core busy (BASE, this tree), in one
# run, on a private server whose microphone never suspends and on one whose microphone suspends.
#
#   bench/mic-side-by-side.sh BASE [SECONDS] [STARTS]
#
# One run against 995c228 (Release, 8 cores shared with other builds at load average 31-38,
# 30 s per wakeup row, 30 starts per row; ms from the start call to the first sample):
#   microphone       wakeups/s idle: none / base / this   first sample p50/p95 idle, base | this   busy, base | this
#   never suspends                    0.5 / 50.9 / 50.8   13.3 / 16.2 | 14.1 / 16.7             16.6 / 57.2 | 15.0 / 48.2
#   suspends (1 s)                    0.1 /  0.0 /  0.0    1.0 /  2.2 |  1.1 /  5.2              7.9 / 86.2 |  4.1 / 108.9
# Again once the press sent the start and installed the tap itself: the whole run on cores 2-7
# (taskset; the busy rows' 6 spinners there too), load average 21-36 from other builds:
#   never suspends                    0.5 / 50.9 / 50.8   14.4 / 19.3 | 12.1 / 21.0            16.0 / 448.0 | 13.6 / 44.5
#   suspends (1 s)                    0.1 /  0.0 /  0.0    1.5 /  5.4 |  1.1 /  5.3             3.1 /  63.3 |  1.5 / 10.5
#
# SECONDS of idle per wakeup row (default 60; 0 skips them), STARTS per start row (default 60).
# ROWS (default 1) rows of each start measurement, BASE's and this tree's taking turns; KINDS
# (default "never-suspends suspends") the microphones; LOADS (default "idle busy"); SPINNERS the
# busy processes of a busy row (default one per core the bench may run on). Run it under
# `taskset -c 2-7` to keep the builds, the server, the bench and its spinners on those cores.
# Builds both optimised (through ccache where it is installed), niced (JOBS at a time, default 3):
# BASE in a temporary worktree (under TMPDIR; one under ccache's base_dir reuses its cache) with
# this tree's bench program, this tree in build-rel/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
base=${1:?usage: bench/mic-side-by-side.sh BASE [SECONDS] [STARTS]}
seconds=${2:-60}
starts=${3:-60}
rows=${ROWS:-1}
kinds=${KINDS:-never-suspends suspends}
loads=${LOADS:-idle busy}
work=$(mktemp -d)
cleanup() {
  XDG_RUNTIME_DIR="$work/run" HOME="$work/run" pulseaudio -k 2>/dev/null || true
  git -C "$top" worktree remove --force "$work/base" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

jobs=${JOBS:-3}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
configure() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWENDRIL_BUILD_TESTS=OFF -DWENDRIL_BUILD_BENCH=ON \
    -DWENDRIL_WERROR=OFF "${launcher[@]}" >/dev/null
}
git -C "$top" worktree add --detach "$work/base" "$base" >/dev/null
cp "$top/bench/MicStartBench.cpp" "$work/base/bench/"
configure "$work/base" "$work/base/build"
nice -n 10 cmake --build "$work/base/build" --target MicStartBench -j "$jobs" >/dev/null
configure "$top" "$top/build-rel"
nice -n 10 cmake --build "$top/build-rel" --target MicStartBench -j "$jobs" >/dev/null

mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/run"
unset PULSE_SERVER
before="$work/base/build/bench/MicStartBench"
after="$top/build-rel/bench/MicStartBench"

# Two kinds of microphone, each on a fresh server:
# - never suspends: no suspend module, the default source a null sink's monitor remapped, a sine
#   played into the sink for the starts (as a player keeps playing speech);
# - suspends: module-suspend-on-idle (timeout 1 s), a sine source as the default source, and
#   1.5 s between starts so that each press finds it asleep.
for kind in $kinds; do
  XDG_RUNTIME_DIR="$work/run" HOME="$work/run" pulseaudio -k 2>/dev/null || true
  while pulseaudio --check 2>/dev/null; do sleep 0.2; done
  if [ "$kind" = never-suspends ]; then
    pulseaudio -D --exit-idle-time=-1 -n --load=module-native-protocol-unix \
      --load="module-null-sink sink_name=bench_speaker" \
      --load="module-remap-source master=bench_speaker.monitor source_name=bench_mic" 2>/dev/null
    gap=0
  else
    pulseaudio -D --exit-idle-time=-1 -n --load=module-native-protocol-unix \
      --load="module-sine-source source_name=bench_mic frequency=440 rate=48000" \
      --load="module-suspend-on-idle timeout=1" 2>/dev/null
    gap=1500
  fi
  pactl set-default-source bench_mic
  echo "== a microphone that $kind"
  if [ "$seconds" -gt 0 ]; then
    echo "load average $(cut -d' ' -f1-3 /proc/loadavg); server wakeups per second over ${seconds} s idle"
    echo "  no app  $("$after" --idle "$seconds" none)"
    echo "  before  $("$before" --idle "$seconds")"
    echo "  after   $("$after" --idle "$seconds")"
  fi
  # Sound for the starts, which wait for it.
  [ "$kind" = never-suspends ] && pactl load-module module-sine sink=bench_speaker frequency=440 >/dev/null
  echo "press to first sample p50 / p95 in ms, ${starts} starts, ${gap} ms idle before each"
  for load in $loads; do
    mode=--starts
    [ "$load" = busy ] && mode=--busy
    for _ in $(seq 1 "$rows"); do
      echo "  $load before  $("$before" "$mode" "$starts" "$gap")"
      echo "  $load after   $("$after" "$mode" "$starts" "$gap")"
    done
  done
done
