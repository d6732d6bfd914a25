#!/usr/bin/env bash
# The paste's stages (paste() to text in a Qt line edit) for this tree and for an earlier commit,
# run in turn on one private desktop, so both see the same machine and the same load.
#
#   bench/paste-side-by-side.sh BASE [ROUNDS] [BUSY]
#
# BASE is the commit to compare with; ROUNDS the pastes per run (default 20); BUSY the number of
# busy processes kept running meanwhile (default: none), to see a loaded machine. Each version
# runs three times, alternating. Builds both optimised (through ccache where it is installed, JOBS
# at a time, default 3): BASE in a temporary worktree, this tree in build-rel/.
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
# The earlier version gets this tree's bench program: it marks the stages through interfaces
# both versions have.
git -C "$top" worktree add --detach "$work/base" "$base" >/dev/null
cp "$top/bench/PasteStagesBench.cpp" "$work/base/bench/"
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
out="$work/out.tsv"
"$top/tests/support/with-x11.sh" bash -c '
  for run in 1 2 3; do
    "$1" --target-app "$3" --rounds "$4" --label "base ('"$base"')"
    "$2" --target-app "$3" --rounds "$4" --label "this tree"
  done' - "$work/base/build/bench/PasteStagesBench" "$top/build-rel/bench/PasteStagesBench" "$target" "$rounds" \
  | tee "$out"

# The median over the three runs of each stage's median, by version.
awk -F'\t' '
  /^LABEL / { label = substr($0, 7); if (!(label in seen)) { seen[label] = 1; labels[++n] = label } next }
  /^STAGE/ { if (!($2 in known)) { known[$2] = 1; stages[++m] = $2 }
             k = label SUBSEP $2; v[k, ++c[k]] = $3 }
  function med(k,   i, j, t, a, cnt) {
    cnt = c[k]; for (i = 1; i <= cnt; i++) a[i] = v[k, i]
    for (i = 1; i <= cnt; i++) for (j = i + 1; j <= cnt; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return cnt ? a[int((cnt + 1) / 2)] : -1
  }
  END {
    printf "\n%-28s", "ms from paste() (median)"; for (i = 1; i <= n; i++) printf "  %22s", labels[i]; printf "\n"
    for (s = 1; s <= m; s++) {
      printf "%-28s", stages[s]
      for (i = 1; i <= n; i++) printf "  %22.1f", med(labels[i] SUBSEP stages[s])
      printf "\n"
    }
  }' "$out"
