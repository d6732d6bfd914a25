#!/usr/bin/env bash
# The paste's stages (paste() to the text in a field) for this tree and for an earlier commit,
# run in turn on one private desktop, so both see the same machine and the same load.
#
#   [TARGETS="qt gtk3 mousepad xterm"] bench/paste-side-by-side.sh BASE [ROUNDS] [BUSY]
#
# BASE is the commit to compare with; ROUNDS the pastes per run (default 20); BUSY the number of
# busy processes kept running meanwhile (default: none), to see a loaded machine. TARGETS are the
# fields pasted into (default: the tests' Qt line edit; see bench/PasteStagesBench.cpp); with any
# other, the desktop has openbox for a window manager, as users have one. Besides the stages, it
# tells how long the user's copy took to come back after the text was in the field. Each version
# runs three times per target, alternating. Builds both optimised (through ccache where it is
# installed, JOBS at a time, default 3): BASE in a temporary worktree, this tree in build-rel/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
base=${1:?usage: bench/paste-side-by-side.sh BASE [ROUNDS] [BUSY]}
rounds=${2:-20}
busy=${3:-0}
work=$(mktemp -d)
cleanup() {
  [ -n "${busy_pids:-}" ] && kill $busy_pids 2>/dev/null || true
  git -C "$top" worktree remove --force "$work/base" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

bash "$top/scripts/deps.sh"
jobs=${JOBS:-3}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
configure() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWENDRIL_BUILD_TESTS=OFF -DWENDRIL_BUILD_BENCH=ON \
    -DWENDRIL_WERROR=OFF "${launcher[@]}" >/dev/null
}
# The earlier version gets this tree's bench program and its event-loop wait: it marks the stages through interfaces
# both versions have.
git -C "$top" worktree add --detach "$work/base" "$base" >/dev/null
cp "$top/bench/PasteStagesBench.cpp" "$top/bench/BenchWait.h" "$work/base/bench/"
configure "$work/base" "$work/base/build"
# A version whose clipboard answers requests itself is built with the bench's switch for it.
if grep -q setRequestHandler "$work/base/src/platform/Pasteboard.h" &&
  ! grep -q WENDRIL_PASTEBOARD_REQUESTS "$work/base/src/platform/Pasteboard.h"; then
  cmake "$work/base/build" -DCMAKE_CXX_FLAGS=-DWENDRIL_PASTEBOARD_REQUESTS=1 >/dev/null
fi
cmake --build "$work/base/build" --target PasteStagesBench -j "$jobs"
configure "$top" "$top/build-rel"
cmake --build "$top/build-rel" --target PasteStagesBench paste_target_app -j "$jobs"

busy_pids=""
for _ in $(seq 1 "$busy"); do
  (while :; do :; done) &
  busy_pids="$busy_pids $!"
done

target=$(find "$top/build-rel/bench" -name paste_target_app -type f | head -n 1)
targets=${TARGETS:-qt}
out="$work/out.tsv"
# Both versions are given this tree's helpers: the earlier one may have none of them.
"$top/tests/support/with-x11.sh" bash -c '
  base_bench=$1 this_bench=$2 app=$3 rounds=$4 targets=$5 gtk=$6 inserted=$7 pagelog=$8
  if [ "$targets" != qt ]; then
    openbox --sm-disable 2>/dev/null &
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do sleep 0.1; done
  fi
  for t in $targets; do
    for run in 1 2 3; do
      for bench in "$base_bench" "$this_bench"; do
        label="this tree"
        [ "$bench" = "$base_bench" ] && label="base ('"$base"')"
        "$bench" --target "$t" --target-app "$app" --rounds "$rounds" --label "$label" \
          --gtk-target "$gtk" --text-inserted "$inserted" --page-logger "$pagelog"
      done
    done
  done' - "$work/base/build/bench/PasteStagesBench" "$top/build-rel/bench/PasteStagesBench" "$target" "$rounds" \
  "$targets" "$top/tests/paste/target/gtk_target.py" "$top/bench/text_inserted.py" \
  "$top/tests/browser/page_logger.py" | tee "$out"

# Per target: the median over the three runs of each stage's median, by version; then the time to
# the text in the field, and from there to the user's copy back, over every paste of the three runs.
awk -F'\t' '
  /^LABEL / { label = substr($0, 7); if (!(label in seen)) { seen[label] = 1; labels[++n] = label } next }
  /^TARGET / { target = substr($0, 8); if (!(target in tseen)) { tseen[target] = 1; targets[++nt] = target } next }
  /^STAGE/ { if (!($2 in known)) { known[$2] = 1; stages[++m] = $2 }
             k = target SUBSEP label SUBSEP $2; v[k, ++c[k]] = $3 }
  /^PASTE/ { k = target SUBSEP label SUBSEP "paste"; v[k, ++c[k]] = $2 }
  /^BACK/ { k = target SUBSEP label SUBSEP "back"; v[k, ++c[k]] = $2 }
  function at(k, p,   i, j, t, a, cnt) {
    cnt = c[k]; for (i = 1; i <= cnt; i++) a[i] = v[k, i]
    for (i = 1; i <= cnt; i++) for (j = i + 1; j <= cnt; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return cnt ? a[int(p * (cnt - 1) + 1.5)] : -1
  }
  END {
    for (ti = 1; ti <= nt; ti++) {
      tg = targets[ti]
      printf "\n%-28s", tg ": ms from paste() (median)"; for (i = 1; i <= n; i++) printf "  %22s", labels[i]; printf "\n"
      for (s = 1; s <= m; s++) {
        printf "%-28s", stages[s]
        for (i = 1; i <= n; i++) printf "  %22.1f", at(tg SUBSEP labels[i] SUBSEP stages[s], 0.5)
        printf "\n"
      }
    }
    printf "\n%-10s", "text in"; for (i = 1; i <= n; i++) printf "  %32s", labels[i] " median / p90 (n)"; printf "\n"
    for (ti = 1; ti <= nt; ti++) {
      tg = targets[ti]; printf "%-10s", tg
      for (i = 1; i <= n; i++) { k = tg SUBSEP labels[i] SUBSEP "paste"; printf "  %18.1f / %5.1f (%3d)", at(k, 0.5), at(k, 0.9), c[k] }
      printf "\n"
    }
    printf "\n%-10s", "copy back"; for (i = 1; i <= n; i++) printf "  %32s", labels[i] " median / p90 (n)"; printf "\n"
    for (ti = 1; ti <= nt; ti++) {
      tg = targets[ti]; printf "%-10s", tg
      for (i = 1; i <= n; i++) { k = tg SUBSEP labels[i] SUBSEP "back"; printf "  %18.1f / %5.1f (%3d)", at(k, 0.5), at(k, 0.9), c[k] }
      printf "\n"
    }
  }' "$out"
