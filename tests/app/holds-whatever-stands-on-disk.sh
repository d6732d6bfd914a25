#!/usr/bin/env bash
# Starts the real app (under tests/support/with-x11.sh), each time with a fresh profile, over
# whatever a home folder may hold where a store should be: a FIFO, a link to /dev/zero, a folder,
# a link to a damaged store, a link to a sound one, a file past the store's bound. Every start
# reaches its first showing within a few seconds and ends with SIGTERM; a damaged store's link
# target is byte for byte what it was, every kept-aside copy is the original byte for byte, and a
# sound store behind a link is updated through it while the link stays. Then: a data folder of
# another user, or one others can write to, is refused with a message and nothing is written in
# it; folders open only to the user's own group are used and closed; and a second app on the same data folder with another runtime folder ends at once, having
# written nothing.
set -uo pipefail
app="$1"
work=$(mktemp -d)
[ -n "${WENDRIL_TEST_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
# Cases run side by side; each is a second or two of a sanitized build.
parallel=${WENDRIL_TEST_PARALLEL:-6}
ready_seconds=${WENDRIL_TEST_READY_SECONDS:-40}

# store name -> path below the profile (data/ or config/), and its damaged and sound contents.
declare -A where damaged sound bound
where[settings]="config/Wendril/Wendril.ini"
damaged[settings]=$'[General]\ncleanupPrompt="Rewrite this\nspeechModel=openai_whisper-tiny.en\n'
sound[settings]=$'[General]\nspeechModel=openai_whisper-tiny.en\n'
bound[settings]=$((512 * 1024 * 1024))
where[history]="data/copy-history.json"
damaged[history]='[{"id": "trunc'
# One entry past 30 days: the start drops it and saves.
sound[history]='[{"id":"6F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F","type":"voice","text":"old","createdAt":100},{"id":"7F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F","type":"voice","text":"kept","createdAt":900000000}]'
bound[history]=$((2048 * 1024 * 1024))
where[labindex]="data/transcription-lab/transcription-lab-index.json"
damaged[labindex]='[{"id":"8F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F","createdAt":900000000,"audioFileName":"8F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F.wav","audioDuration":2,"speechModelID":"m","cleanupModelName":"c","cleanupUsedFallback":false,"speakerFilteringEnabled":false,"speakerFilteringRan":false,"speakerFilteringUsedFallback":false},"not an entry"]'
# One entry too short to keep: the start drops it and writes the index.
sound[labindex]='[{"id":"8F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F","createdAt":900000000,"audioFileName":"8F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F.wav","audioDuration":2,"speechModelID":"m","cleanupModelName":"c","cleanupUsedFallback":false,"speakerFilteringEnabled":false,"speakerFilteringRan":false,"speakerFilteringUsedFallback":false},{"id":"9F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F","createdAt":900000001,"audioFileName":"9F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F.wav","audioDuration":0.01,"speechModelID":"m","cleanupModelName":"c","cleanupUsedFallback":false,"speakerFilteringEnabled":false,"speakerFilteringRan":false,"speakerFilteringUsedFallback":false}]'
bound[labindex]=$((256 * 1024 * 1024))
where[labtimings]="data/transcription-lab/transcription-lab-timings.json"
damaged[labtimings]='{"8F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F":{"transcriptionDuration":"slow"}}'
sound[labtimings]='{"9F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F":{"transcriptionDuration":1}}'
bound[labtimings]=$((16 * 1024 * 1024))
stores=(${WENDRIL_TEST_STORES:-settings history labindex labtimings})
kinds=(${WENDRIL_TEST_KINDS:-fifo zero folder linkdamaged linksound oversized})

# Waits for the first showing (the setup window, which the log records); 0 when it came.
wait_ready() {
  local pid=$1 log=$2
  for _ in $(seq 1 $((ready_seconds * 10))); do
    grep -q "setup window" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Sends SIGTERM and waits up to ten seconds for the exit; sets stop_status ("hung" when it did not).
stop() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    stop_status=hung
    return
  fi
  wait "$pid"
  stop_status=$?
}

run_case() {
  local store=$1 kind=$2
  local home="$work/$store-$kind" failed=0
  local data="$home/data" config="$home/config"
  local path="$home/${where[$store]}" target="$home/dotfiles/$(basename "${where[$store]}")"
  mkdir -p "$data" "$config/Wendril" "$home/dotfiles" "$(dirname "$path")"
  chmod 700 "$data" "$config" "$config/Wendril"
  local original=""
  case $kind in
    fifo) mkfifo "$path" ;;
    zero) ln -s /dev/zero "$path" ;;
    folder) mkdir "$path" ;;
    linkdamaged) printf '%s' "${damaged[$store]}" >"$target"; ln -s "$target" "$path"; original="$target" ;;
    linksound)
      printf '%s' "${sound[$store]}" >"$target"; ln -s "$target" "$path"; original="$target"
      # The Lab writes its timings only with its index: one that drops a short entry at start.
      [ "$store" = labtimings ] && printf '%s' "${sound[labindex]}" >"$data/transcription-lab/transcription-lab-index.json"
      ;;
    oversized) truncate -s $((bound[$store] + 1)) "$path" ;;
  esac
  [ -n "$original" ] && cp -p "$original" "$home/original"

  WENDRIL_DATA_DIR="$data" XDG_CONFIG_HOME="$config" "$app" >"$home/stdout" 2>"$home/stderr" &
  local pid=$!
  local fail
  fail() { echo "$store/$kind: $1"; failed=1; }
  wait_ready "$pid" "$data/debug-log.json" || fail "no first showing within ${ready_seconds}s"
  stop "$pid"
  [ "$stop_status" = 0 ] || fail "SIGTERM did not end it cleanly ($stop_status)"

  case $kind in
    linkdamaged)
      cmp -s "$target" "$home/original" || fail "the link's target was changed"
      ;;
    linksound)
      [ -L "$path" ] || fail "the link was replaced"
      cmp -s "$target" "$home/original" && fail "the store was not updated through its link"
      ;;
  esac
  # Every kept-aside copy (a file, a link to the untouched target, or one in a damaged-* folder)
  # equals the original.
  if [ "$kind" = linkdamaged ]; then
    while IFS= read -r kept; do
      local copy="$kept"
      [ -d "$kept" ] && copy="$kept/$(basename "$path")"
      [ -e "$copy" ] || continue
      cmp -s "$copy" "$home/original" || fail "the kept-aside copy $copy differs from the original"
    done < <(find "$data" "$config" -mindepth 1 \( -name '*damaged*' -o -name '*unreadable*' \) -prune)
  fi
  # No kept-aside thing is a link to anything but what stood there.
  while IFS= read -r link; do
    case $(readlink "$link") in
      "$target" | /dev/zero) ;;
      *) fail "kept aside as a link to $(readlink "$link")" ;;
    esac
  done < <(find "$data" "$config" -type l ! -path "$path")
  grep -qE "AddressSanitizer|runtime error" "$home/stderr" && fail "sanitizer report: $(head -c 2000 "$home/stderr")"
  [ "$failed" -eq 0 ] && echo "$store/$kind: ok"
  return "$failed"
}

results="$work/results"
mkdir -p "$results"
jobs_running=0
for store in "${stores[@]}"; do
  for kind in "${kinds[@]}"; do
    ( run_case "$store" "$kind" >"$results/$store-$kind" 2>&1; echo $? >"$results/$store-$kind.rc" ) &
    jobs_running=$((jobs_running + 1))
    if [ "$jobs_running" -ge "$parallel" ]; then
      wait -n
      jobs_running=$((jobs_running - 1))
    fi
  done
done
wait

failed=0
for store in "${stores[@]}"; do
  for kind in "${kinds[@]}"; do
    cat "$results/$store-$kind"
    [ "$(cat "$results/$store-$kind.rc" 2>/dev/null)" = 0 ] || failed=1
  done
done

# A data folder that is not the user's own: refused with a message that says who can write to
# it, nothing written in it.
refuse_case() {
  local name=$1 home="$work/refuse-$1"
  local data="$home/data" says="Wendril does not use"
  mkdir -p "$data" "$home/config"
  chmod 700 "$home/config"
  case $name in
    world-writable) chmod 777 "$data"; says="every user can write to it (mode 0777)" ;;
    group-shared)
      if [ "$(id -u)" != 0 ]; then echo "refuse/group-shared: skipped (a group with another member needs root)"; return 0; fi
      shared_group="wdg$$"; shared_user="wdu$$"
      groupadd "$shared_group" && useradd -M -N -s /usr/sbin/nologin -G "$shared_group" "$shared_user" ||
        { echo "refuse/group-shared: the group could not be made"; return 1; }
      chgrp "$shared_group" "$data"; chmod 775 "$data"
      says="members of group $shared_group can write to it (mode 0775)" ;;
    config-world-writable)
      chmod 700 "$data"; mkdir -p "$home/config/Wendril"; chmod 777 "$home/config/Wendril"
      data="$home/config/Wendril" ;;
    foreign)
      if [ "$(id -u)" != 0 ]; then echo "refuse/foreign: skipped (handing a folder to another user needs root)"; return 0; fi
      chown 65534:65534 "$data"; chmod 755 "$data" ;;
    link-to-foreign)
      if [ "$(id -u)" != 0 ]; then echo "refuse/link-to-foreign: skipped (needs root)"; return 0; fi
      mkdir -p "$home/theirs"; chown 65534:65534 "$home/theirs"; chmod 777 "$home/theirs"
      rmdir "$data"; ln -s "$home/theirs" "$data"; data="$home/theirs" ;;
  esac
  WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config" "$app" >"$home/stdout" 2>"$home/stderr" &
  local pid=$!
  local said=1
  for _ in $(seq 1 $((ready_seconds * 10))); do
    grep -qF "$says" "$home/stderr" && { said=0; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  stop "$pid"
  local status=$stop_status bad=0
  if [ "$name" = group-shared ]; then
    userdel "$shared_user"; groupdel "$shared_group"
  fi
  [ "$said" = 0 ] || { echo "refuse/$name: stderr does not say \"$says\""; cat "$home/stderr"; bad=1; }
  [ "$status" = 1 ] || { echo "refuse/$name: exit status $status, not 1"; bad=1; }
  [ -z "$(ls -A "$data")" ] || { echo "refuse/$name: written there: $(ls -A "$data")"; bad=1; }
  # With a data folder of the user's own, the debug log says why too.
  if [ "$name" = config-world-writable ]; then
    grep -q "Wendril does not use" "$home/data/debug-log.json" 2>/dev/null || { echo "refuse/$name: not in the log"; bad=1; }
  fi
  [ "$bad" = 0 ] && echo "refuse/$name: ok ($(head -n 1 "$home/stderr"))"
  return "$bad"
}
for name in world-writable group-shared foreign link-to-foreign config-world-writable; do
  refuse_case "$name" || failed=1
done

# Folders made under umask 002 with the user's own private group as their group: used, closed to
# the user alone, and the log says so.
own_group_case() {
  local home="$work/own-group" group
  group=$(id -gn)
  if [ -n "$(getent group "$group" | cut -d: -f4)" ] ||
     [ "$(getent passwd | awk -F: -v gid="$(id -g)" '$4 == gid' | wc -l)" != 1 ]; then
    echo "own-group: skipped (the group $group is shared with other accounts here)"; return 0
  fi
  (umask 002 && mkdir -p "$home/data" "$home/config/Wendril")
  WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config" "$app" >"$home/stdout" 2>"$home/stderr" &
  local pid=$! bad=0
  wait_ready "$pid" "$home/data/debug-log.json" || { echo "own-group: no first showing"; cat "$home/stderr"; bad=1; }
  stop "$pid"
  [ "$stop_status" = 0 ] || { echo "own-group: SIGTERM did not end it cleanly ($stop_status)"; bad=1; }
  for folder in "$home/data" "$home/config/Wendril"; do
    [ "$(stat -c %a "$folder")" = 700 ] || { echo "own-group: $folder is $(stat -c %a "$folder"), not 700"; bad=1; }
    grep -qF "The folder $folder could be written by group $group, which is yours alone" "$home/data/debug-log.json" ||
      { echo "own-group: the log does not say $folder was closed"; bad=1; }
  done
  [ "$bad" = 0 ] && echo "own-group: ok"
  return "$bad"
}
own_group_case || failed=1

# Two apps on one data folder, each with a runtime folder of its own.
home="$work/two"
mkdir -p "$home/data" "$home/config" "$home/run1" "$home/run2"
chmod 700 "$home/data" "$home/config" "$home/run1" "$home/run2"
WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run1" \
  "$app" >"$home/stdout1" 2>"$home/stderr1" &
first=$!
if wait_ready "$first" "$home/data/debug-log.json"; then
  before=$(cd "$home" && find data config | sort)
  WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run2" \
    timeout 20 "$app" >"$home/stdout2" 2>"$home/stderr2"
  second=$?
  after=$(cd "$home" && find data config | sort)
  [ "$second" = 0 ] || { echo "two: the second app ended with $second"; cat "$home/stderr2"; failed=1; }
  grep -q "Another Wendril uses this data folder" "$home/stdout2" ||
    { echo "two: the second app did not say why it ended"; cat "$home/stdout2"; failed=1; }
  [ "$before" = "$after" ] || { echo "two: the second app made:"; diff <(echo "$before") <(echo "$after"); failed=1; }
else
  echo "two: the first app did not start"; cat "$home/stderr1"; failed=1
fi
stop "$first"
[ "$stop_status" = 0 ] || { echo "two: the first app did not end cleanly ($stop_status)"; failed=1; }
# A second app that had got as far as its stores would have logged its own first showing.
showings=$(grep -o "setup window" "$home/data/debug-log.json" | wc -l)
[ "$showings" = 1 ] || { echo "two: $showings first showings in the log"; failed=1; }
[ "$failed" = 0 ] && echo "two: ok"

exit "$failed"
