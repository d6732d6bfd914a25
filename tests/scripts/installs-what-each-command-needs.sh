#!/usr/bin/env bash
# On a machine with none of the packages (dpkg-query knows none, there is no node), each make
# command's install step asks apt-get for what that command needs: the app's commands for no
# test program, the tests' for everything they drive. The Makefile and scripts/deps.sh run from a
# copy, so the engine host's npm step has no lockfile to act on.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$top/Makefile" "$work/tree/"
cp "$top/scripts/deps.sh" "$work/tree/scripts/"

# Only these on PATH: no node, no real package tools.
for tool in bash sh grep id dirname cat make nproc; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo "dpkg-query: no packages found matching $3" >&2
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$APT_LOG"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The packages the install step of `make TARGET` asked apt-get to install, one a line.
asked_by() {
  local log="$work/apt-$1.log"
  : >"$log"
  # Only the install step runs: the recipes after it are printed, not run (make -n runs none, so
  # the step is called by name).
  local step
  step=$(PATH="$work/bin" make -s -C "$work/tree" -n "$1" | grep -o 'scripts/deps.sh[ a-z]*' | head -1)
  [ -n "$step" ] || { fail "make $1 runs no scripts/deps.sh"; return; }
  (cd "$work/tree" && PATH="$work/bin" APT_LOG="$log" bash $step >/dev/null) || fail "make $1: $step failed"
  grep '^install' "$log" | tr ' ' '\n' | grep -v '^-' | grep -v '^install$' | sort -u
}

has() { grep -qx "$2" <<<"$1"; }

# Test programs, test servers and test desktops: never for the app alone.
test_only=(chromium firefox-esr xvfb xauth xdotool mousepad xterm openbox xcompmgr xsettingsd gnome-keyring
  gcr libsecret-tools fusefat dosfstools python3-fusepy pulseaudio pulseaudio-utils libgtest-dev libgmock-dev
  googletest libbenchmark-dev libcpp-httplib-dev sox espeak-ng xclip xsel dbus-x11)
# What the app needs to build and run: libraries, its engine host, its data files and buses.
app_needs=(build-essential cmake ninja-build qt6-base-dev qcoro-qt6-dev qtkeychain-qt6-dev libpulse-dev
  libcanberra-pulse sound-theme-freedesktop tesseract-ocr-eng at-spi2-core dbus libsecret-1-0 nodejs npm)

for target in run build; do
  asked=$(asked_by "$target")
  for p in "${test_only[@]}"; do has "$asked" "$p" && fail "make $target asks for $p"; done
  for p in "${app_needs[@]}"; do has "$asked" "$p" || fail "make $target does not ask for $p"; done
done
for target in test bench; do
  asked=$(asked_by "$target")
  for p in "${test_only[@]}" "${app_needs[@]}"; do has "$asked" "$p" || fail "make $target does not ask for $p"; done
done
# A list it does not know installs nothing.
PATH="$work/bin" APT_LOG="$work/apt-bad.log" bash "$work/tree/scripts/deps.sh" neither >/dev/null 2>&1 &&
  fail "deps.sh takes a list it does not have"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "make run and make build ask for the app's packages only; make test and make bench for all"
