#!/usr/bin/env bash
# Starts the real app (under tests/support/with-x11.sh), each time with a fresh profile, over
# whatever a home folder may hold where a store should be: a FIFO, a link to /dev/zero, a folder,
# a link to a damaged store, a link to a sound one, a file past the store's bound; and for the
# settings, links to notes that are no settings (only "#" lines, "key = value" lines, nothing)
# and a file of the user's with comments. Every start reaches its first showing (the record of
# model files that loaded: ready to dictate) within a few seconds and ends with SIGTERM; a linked
# file that is no sound store is byte for byte what it was, every kept-aside copy is the original
# byte for byte, a sound store behind a link is updated through it while the link stays, comments
# stay where they stood, and damaged Lab timings leave the Lab's index and audio in use. Then the
# same while the app runs: stores replaced by links to notes after their first write, a hand edit
# of the settings, the autostart entry a link to notes (one app at a time). Then: a
# data folder of another user, or one others can write to, is refused with a message and nothing
# is written in it; folders open only to the user's own group are used and closed; and a second
# app on the same data folder with another runtime folder ends at once, having written nothing
# (no file's size or checksum changes), also when the lock file is a link or a folder.
set -uo pipefail
app="$1"
work=$(mktemp -d)
[ -n "${WENDRIL_TEST_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
# Cases run side by side; each is a second or two of a sanitized build.
parallel=${WENDRIL_TEST_PARALLEL:-6}
ready_seconds=${WENDRIL_TEST_READY_SECONDS:-40}

# store name -> path below the profile (data/ or config/), and its damaged and sound contents.
declare -A where damaged sound bound notes
where[settings]="config/Wendril/Wendril.ini"
damaged[settings]=$'[General]\ncleanupPrompt="Rewrite this\nspeechModel=openai_whisper-tiny.en\n'
# Plainly the app's: three of its keys.
sound[settings]=$'[General]\nspeechModel=openai_whisper-tiny.en\nplaySounds=false\npauseMediaWhileRecording=false\n'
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
# Read when the speech model loads: those starts are ready to dictate.
where[tried]="data/tried-model-files.json"
damaged[tried]=$'Shopping\n- oats\n- a pop filter\n'
sound[tried]='{"files":[]}'
bound[tried]=$((1024 * 1024))
stores=(${WENDRIL_TEST_STORES:-settings history labindex labtimings tried})
kinds=(${WENDRIL_TEST_KINDS:-fifo zero folder linkdamaged linksound oversized})
# Cases that only one store has: settings links to notes that happen to read as settings, and a
# settings file of the user's with comments.
only=(${WENDRIL_TEST_ONLY:-settings/linkhashnotes settings/linkkeynotes settings/linkempty settings/linksharedkey settings/comments})
notes[linkhashnotes]=$'# Groceries\n## Monday\n#- oats\n#- a pop filter\n'
notes[linkkeynotes]=$'milk = 2 litres\nbread = rye, sliced\n'
notes[linkempty]=''
# Another program's INI that shares one key name with the app's settings.
notes[linksharedkey]=$'[General]\npreferredLanguage=de\nvoice=Kate\n'
commented=$'# Mine, by hand.\n[General]\n# The small model is fast enough here.\nspeechModel=openai_whisper-tiny.en\n\n; Quiet, please.\nplaySounds=false\n# The end.\n'
lab_entry='{"id":"8F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F","createdAt":900000000,"audioFileName":"8F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F.wav","audioDuration":2,"speechModelID":"m","cleanupModelName":"c","cleanupUsedFallback":false,"speakerFilteringEnabled":false,"speakerFilteringRan":false,"speakerFilteringUsedFallback":false}'

# A profile ready to dictate: a speech model on disk, served by the engine host's stand-in.
make_ready() {
  local data=$1 config=$2
  local model="$data/whisper-models/models/openai/whisper-small.en"
  mkdir -p "$model"
  for f in small.en-encoder.int8.onnx small.en-decoder.int8.onnx small.en-tokens.txt; do echo stand-in >"$model/$f"; done
  printf '[General]\nonboardingCompleted=true\ncleanupEnabled=false\n' >"$config/Wendril/Wendril.ini"
}

# Waits for the first showing (the setup window, which the log records, or the hotkeys of an app
# ready to dictate); 0 when it came.
wait_ready() {
  local pid=$1 log=$2
  for _ in $(seq 1 $((ready_seconds * 10))); do
    grep -qE "setup window|Hotkey monitor event tap started" "$log" 2>/dev/null && return 0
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
  [ "$store" = tried ] && make_ready "$data" "$config"
  local audio="$data/transcription-lab/audio/8F1C2F40-7A7B-4D39-9C1E-0A1B2C3D4E5F.wav"
  if [ "$store" = labtimings ] && [ "$kind" != linksound ]; then
    # A recording the damaged timings must not take with them.
    printf '[%s]' "$lab_entry" >"$data/transcription-lab/transcription-lab-index.json"
    mkdir -p "$(dirname "$audio")"
    printf 'RIFF recording' >"$audio"
    cp "$data/transcription-lab/transcription-lab-index.json" "$home/lab-index"
  fi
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
    linkhashnotes | linkkeynotes | linkempty | linksharedkey)
      printf '%s' "${notes[$kind]}" >"$target"; ln -s "$target" "$path"; original="$target" ;;
    comments) printf '%s' "$commented" >"$path" ;;
  esac
  [ -n "$original" ] && cp -p "$original" "$home/original"

  local -a env=(WENDRIL_DATA_DIR="$data" XDG_CONFIG_HOME="$config")
  [ "$store" = tried ] && env+=(WENDRIL_STAND_IN_RECOGNIZER='{}')
  env "${env[@]}" "$app" >"$home/stdout" 2>"$home/stderr" &
  local pid=$!
  local fail
  fail() { echo "$store/$kind: $1"; failed=1; }
  wait_ready "$pid" "$data/debug-log.json" || fail "no first showing within ${ready_seconds}s"
  # The record is written once the model's load is settled, just after the hotkeys start.
  if [ "$store" = tried ] && [ "$kind" != linksound ]; then
    for _ in $(seq 1 100); do [ -f "$path" ] && [ ! -L "$path" ] && [ -s "$path" ] && break; sleep 0.1; done
  fi
  stop "$pid"
  [ "$stop_status" = 0 ] || fail "SIGTERM did not end it cleanly ($stop_status)"

  case $kind in
    linkdamaged | linkhashnotes | linkkeynotes | linkempty | linksharedkey)
      cmp -s "$target" "$home/original" || fail "the link's target was changed"
      # The settings and the record are written at every such start: by then the link is gone.
      if [ "$store" = settings ] || [ "$store" = tried ]; then
        [ -L "$path" ] && fail "the link to what is no store of the app's is still in use"
      fi
      ;;
    linksound)
      [ -L "$path" ] || fail "the link was replaced"
      cmp -s "$target" "$home/original" && fail "the store was not updated through its link"
      ;;
    comments)
      grep -q '^cleanupBackend=' "$path" || fail "the settings were not written at start"
      # Each comment still stands where it stood: before the same line.
      grep -qx '# Mine, by hand.' <(head -n 1 "$path") || fail "the file's first comment moved: $(cat "$path")"
      for pair in '# The small model is fast enough here.|speechModel=openai_whisper-tiny.en' \
                  '; Quiet, please.|playSounds=false'; do
        grep -A1 -xF "${pair%%|*}" "$path" | tail -n 1 | grep -qxF "${pair#*|}" ||
          fail "the comment \"${pair%%|*}\" no longer stands before ${pair#*|}: $(cat "$path")"
      done
      # And the blank line before it.
      grep -B1 -xF '; Quiet, please.' "$path" | head -n 1 | grep -qx '' || fail "the blank line was dropped: $(cat "$path")"
      grep -qxF '# The end.' "$path" || fail "the last comment was lost: $(cat "$path")"
      ;;
  esac
  if [ "$store" = tried ] && [ "$kind" != linksound ]; then
    # A record of the app's own in its place, listing the model that loaded.
    { [ -f "$path" ] && [ ! -L "$path" ] && grep -q 'small.en-encoder' "$path"; } ||
      fail "no record of the app's own after the load"
  fi
  if [ "$store" = labtimings ] && [ "$kind" != linksound ]; then
    cmp -s "$data/transcription-lab/transcription-lab-index.json" "$home/lab-index" ||
      fail "the Lab's index did not stay in use"
    [ "$(cat "$audio" 2>/dev/null)" = "RIFF recording" ] || fail "the Lab's audio did not stay in use"
  fi
  # Every kept-aside copy (a file, a link to the untouched target, or one in a damaged-* folder)
  # equals the original.
  if [ -n "$original" ] && [ "$kind" != linksound ]; then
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
cases=()
for store in "${stores[@]}"; do
  for kind in "${kinds[@]}"; do cases+=("$store/$kind"); done
done
cases+=("${only[@]}")
jobs_running=0
for each in "${cases[@]}"; do
  ( run_case "${each%%/*}" "${each#*/}" >"$results/${each/\//-}" 2>&1; echo $? >"$results/${each/\//-}.rc" ) &
  jobs_running=$((jobs_running + 1))
  if [ "$jobs_running" -ge "$parallel" ]; then
    wait -n
    jobs_running=$((jobs_running - 1))
  fi
done
wait

failed=0
for each in "${cases[@]}"; do
  cat "$results/${each/\//-}"
  [ "$(cat "$results/${each/\//-}.rc" 2>/dev/null)" = 0 ] || failed=1
done

# --- Stores changed while the app runs ---
# After the app's first write of them, the stores are replaced by links to a notes file of the
# user's (as dotfiles and sync tools do), or the settings file is edited by hand; dictations (the
# push-to-talk chord held over the sine microphone, transcribed by the stand-in) make the app write
# again, and a model file touched under a restarted engine host makes it write the record of model
# files. The notes stay byte for byte what they were, the log names each link it moved aside, and
# the hand edit is in the settings file. The autostart entry is a link to the notes at first start.
# One app at a time: they share the display's keyboard.
declare -A live
live[settings]="config/Wendril/Wendril.ini"
live[history]="data/copy-history.json"
live[labindex]="data/transcription-lab/transcription-lab-index.json"
live[labtimings]="data/transcription-lab/transcription-lab-timings.json"
live[debuglog]="data/debug-log.json"
live[tried]="data/tried-model-files.json"
live_stores=(${WENDRIL_TEST_LIVE_STORES:-settings history labindex labtimings debuglog tried})

# Holds the push-to-talk chord (Right Super + Right Alt, as key codes) for the seconds given: the
# stand-in gives one word per 0.4 s of audio it got, and the copy history passes over a repeat of
# its newest text, so two dictations differ in length by far more than a starved machine stretches
# or cuts a hold (a late keyup, a late microphone).
dictate() { xdotool keydown 134 keydown 108; sleep "$1"; xdotool keyup 108 keyup 134; }
# Waits up to 30 s for a command to succeed.
wait_for() { for _ in $(seq 1 300); do "$@" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
# Whether the copy history holds at least that many dictations.
history_holds() { [ "$(grep -o '"type":"voice"' "$1" 2>/dev/null | wc -l)" -ge "$2" ]; }
own_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
# Whether the file's checksum is no longer the one given.
changed_since() { [ "$(sha256sum <"$1")" != "$2" ]; }

# swapped: every store becomes a link to the notes; edited: the settings are edited by hand, and
# the autostart entry is a link to the notes from the start.
live_case() {
  local name=$1 home="$work/live-$1" bad=0
  local data="$home/data" config="$home/config" notes="$home/notes.md"
  local settings="$config/Wendril/Wendril.ini" history="$data/copy-history.json"
  mkdir -p "$data" "$config/Wendril"
  chmod 700 "$data" "$config" "$config/Wendril"
  make_ready "$data" "$config"
  printf 'transcriptionLabEnabled=true\n' >>"$settings"
  printf '# My notes\n- oats\n' >"$notes"
  chmod 644 "$notes"
  local before edited_sum=""
  before=$(sha256sum <"$notes")
  if [ "$name" = edited ]; then
    mkdir -p "$config/autostart"
    ln -s "$notes" "$config/autostart/wendril.desktop"
  fi
  lfail() { echo "live/$name: $1"; bad=1; }
  WENDRIL_DATA_DIR="$data" XDG_CONFIG_HOME="$config" WENDRIL_STAND_IN_RECOGNIZER='{}' \
    "$app" >"$home/stdout" 2>"$home/stderr" &
  local pid=$!
  wait_ready "$pid" "$data/debug-log.json" || lfail "no first showing within ${ready_seconds}s"
  wait_for [ -s "$data/${live[tried]#data/}" ] || lfail "the record of model files was not written at start"
  # The first write of every store: the first dictation.
  dictate 1.5
  wait_for history_holds "$history" 1 ||
    lfail "the first dictation reached no copy history; the app heard: $(grep -ho 'The microphone gave [^"]*' "$data"/debug-log*.json)"
  wait_for [ -s "$data/${live[labtimings]#data/}" ] || lfail "the first dictation reached no Lab"
  wait_for grep -q 'usageStats' "$settings" || lfail "the first dictation wrote no usage statistics"
  case $name in
    swapped)
      for store in "${live_stores[@]}"; do ln -sf "$notes" "$home/${live[$store]}"; done
      # The record is written when a model file it knows changes under a new engine host.
      touch "$data"/whisper-models/models/openai/whisper-small.en/*
      for host in $(pgrep -P "$pid" node); do kill "$host"; done
      ;;
    edited)
      grep -q '^\[General\]' "$settings" || lfail "no [General] section to edit: $(cat "$settings")"
      printf '# my hand edit\nmyNote=keep me\n' >>"$settings"
      edited_sum=$(sha256sum <"$settings")
      ;;
  esac
  dictate 4
  wait_for history_holds "$history" 2 ||
    lfail "the second dictation reached no copy history; the app heard: $(grep -ho 'The microphone gave [^"]*' "$data"/debug-log*.json)"
  if [ "$name" = swapped ]; then
    for store in "${live_stores[@]}"; do
      wait_for own_file "$home/${live[$store]}" || lfail "$store: no file of the app's own in the link's place"
    done
  else
    wait_for changed_since "$settings" "$edited_sum" || lfail "the settings were not written again"
  fi
  kill -0 "$pid" 2>/dev/null || lfail "the app ended: $(tail -c 2000 "$home/stderr")"
  stop "$pid"
  [ "$stop_status" = 0 ] || lfail "SIGTERM did not end it cleanly ($stop_status)"

  [ "$(sha256sum <"$notes")" = "$before" ] || lfail "the notes were changed: $(cat "$notes")"
  [ "$(stat -c %a "$notes")" = 644 ] || lfail "the notes' mode was changed"
  local log="$data/debug-log.json"
  case $name in
    swapped)
      for store in "${live_stores[@]}"; do
        local path="$home/${live[$store]}" kept
        kept=$(find "$(dirname "$path")" -maxdepth 2 -type l -lname "$notes" -name "*$(basename "${path%.*}")*" | head -n 1)
        [ -n "$kept" ] || lfail "$store: the link was not kept aside as it is"
        grep -qF "$(basename "$path")" <(grep -F "link to $notes" "$log") ||
          lfail "$store: the log does not say the link was moved aside"
      done
      ;;
    edited)
      grep -qxF '# my hand edit' "$settings" && grep -qxF 'myNote=keep me' "$settings" ||
        lfail "the hand edit was lost: $(cat "$settings")"
      grep -q 'usageStats' "$settings" || lfail "the app's own settings were lost: $(cat "$settings")"
      [ -L "$config/autostart/wendril.desktop" ] && lfail "the autostart entry is still the link"
      grep -q '^Exec=' "$config/autostart/wendril.desktop" || lfail "no autostart entry of the app's own"
      [ -n "$(find "$config/autostart" -type l -lname "$notes" ! -name '*.desktop')" ] ||
        lfail "the autostart link was not kept aside (or kept as a .desktop the session would start)"
      grep -q "autostart entry.*link to $notes" "$log" || lfail "the log does not say the autostart link was moved"
      ;;
  esac
  grep -qE "AddressSanitizer|runtime error" "$home/stderr" && lfail "sanitizer report: $(head -c 2000 "$home/stderr")"
  [ "$bad" = 0 ] && echo "live/$name: ok"
  return "$bad"
}
for name in ${WENDRIL_TEST_LIVE:-swapped edited}; do
  live_case "$name" || failed=1
done
# --- end of the stores changed while the app runs ---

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

# Every file below the profile as it stands: path, type, size, inode and checksum; the log, which
# the first app keeps writing, aside.
snapshot() {
  (cd "$1" && find data config ! -name 'debug-log*.json' -printf '%p %y %s %i\n' | sort &&
    find data config -type f ! -name 'debug-log*.json' -exec sha256sum {} + | sort -k 2)
}

# Two apps on one data folder, each with a runtime folder of its own; the lock file as the app
# makes it, as a link to a file of the user's, or as a folder.
two_apps() {
  local lock=$1 home="$work/two-$1" bad=0
  mkdir -p "$home/data" "$home/config/Wendril" "$home/run1" "$home/run2" "$home/dotfiles"
  chmod 700 "$home/data" "$home/config" "$home/run1" "$home/run2"
  make_ready "$home/data" "$home/config"
  case $lock in
    link) printf '# Not a lock\n' >"$home/dotfiles/notes.md"; cp "$home/dotfiles/notes.md" "$home/original"
          ln -s "$home/dotfiles/notes.md" "$home/data/wendril.lock" ;;
    folder) mkdir -p "$home/data/wendril.lock/inside" ;;
  esac
  WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run1" \
    WENDRIL_STAND_IN_RECOGNIZER='{}' "$app" >"$home/stdout1" 2>"$home/stderr1" &
  local first=$!
  if wait_ready "$first" "$home/data/debug-log.json"; then
    # Settled: the record of model files is written just after the hotkeys start.
    for _ in $(seq 1 100); do [ -s "$home/data/tried-model-files.json" ] && break; sleep 0.1; done
    local before after second
    before=$(snapshot "$home")
    # Limited in CPU time, not wall time: a starved machine starts the app slowly, and only an app
    # that spins should fail here. ctest's time limit ends one that waits forever.
    WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run2" \
      WENDRIL_STAND_IN_RECOGNIZER='{}' prlimit --cpu=60 "$app" >"$home/stdout2" 2>"$home/stderr2"
    second=$?
    after=$(snapshot "$home")
    [ "$second" = 0 ] || { echo "two/$lock: the second app ended with $second"; cat "$home/stderr2"; bad=1; }
    grep -q "Another Wendril uses this data folder" "$home/stdout2" ||
      { echo "two/$lock: the second app did not say why it ended"; cat "$home/stdout2"; bad=1; }
    [ "$before" = "$after" ] ||
      { echo "two/$lock: the second app changed:"; diff <(echo "$before") <(echo "$after"); bad=1; }
  else
    echo "two/$lock: the first app did not start"; cat "$home/stderr1"; bad=1
  fi
  stop "$first"
  [ "$stop_status" = 0 ] || { echo "two/$lock: the first app did not end cleanly ($stop_status)"; bad=1; }
  # A second app that had got as far as its stores would have logged its own start.
  local starts
  starts=$(grep -o "Hotkey monitor event tap started" "$home/data/debug-log.json" | wc -l)
  [ "$starts" = 1 ] || { echo "two/$lock: $starts starts in the log"; bad=1; }
  if [ "$lock" = link ]; then
    cmp -s "$home/dotfiles/notes.md" "$home/original" || { echo "two/$lock: the linked file was changed"; bad=1; }
  fi
  if [ "$lock" != plain ]; then
    [ -n "$(ls "$home/data" | grep '^wendril\.unusable-.*\.lock$')" ] ||
      { echo "two/$lock: what stood at the lock's place was not kept aside"; ls -la "$home/data"; bad=1; }
    grep -q "could not be used" "$home/data/debug-log.json" || { echo "two/$lock: the log does not say"; bad=1; }
  fi
  [ "$bad" = 0 ] && echo "two/$lock: ok"
  return "$bad"
}
for lock in plain link folder; do
  two_apps "$lock" || failed=1
done

# A settings file grown past what the store reads by one usage-statistics value of 100 MB: the app
# starts ready to dictate on the user's own settings (onboarding, model, chord, language), the
# file as it was is kept aside whole, and the log names the line that was dropped.
oversized_usage() {
  local home="$work/oversized-usage" bad=0
  local ini="$home/config/Wendril/Wendril.ini"
  mkdir -p "$home/data" "$home/config/Wendril"
  chmod 700 "$home/data" "$home/config" "$home/config/Wendril"
  make_ready "$home/data" "$home/config"
  local chord='chordBinding.pushToTalk="@ByteArray({\"keys\":[{\"keyCode\":49},{\"keyCode\":58}]})"'
  { printf '[General]\nonboardingCompleted=true\ncleanupEnabled=false\nspeechModel=openai_whisper-small.en\n'
    printf '%s\npreferredLanguage=de\nusageStats.events.v1=@Variant(' "$chord"
    head -c 100000000 /dev/zero | tr '\0' 'x'
    printf ')\n'; } >"$ini"
  local size
  size=$(stat -c %s "$ini")
  WENDRIL_DATA_DIR="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
    WENDRIL_STAND_IN_RECOGNIZER='{}' "$app" >"$home/stdout" 2>"$home/stderr" &
  local pid=$!
  if wait_ready "$pid" "$home/data/debug-log.json"; then
    grep -q "Hotkey monitor event tap started" "$home/data/debug-log.json" ||
      { echo "oversized-usage: sent to the setup window"; bad=1; }
  else
    echo "oversized-usage: no first showing"; cat "$home/stderr"; bad=1
  fi
  stop "$pid"
  [ "$stop_status" = 0 ] || { echo "oversized-usage: did not end cleanly ($stop_status)"; bad=1; }
  for line in onboardingCompleted=true speechModel=openai_whisper-small.en "$chord" preferredLanguage=de; do
    grep -qxF "$line" "$ini" || { echo "oversized-usage: $line was lost: $(head -c 2000 "$ini")"; bad=1; }
  done
  [ "$(stat -c %s "$ini")" -lt 1000000 ] || { echo "oversized-usage: the oversized line is still there"; bad=1; }
  local kept
  kept=$(ls "$home/config/Wendril" | grep '^Wendril\.oversized-.*\.ini$')
  [ -n "$kept" ] && [ "$(stat -c %s "$home/config/Wendril/$kept")" = "$size" ] ||
    { echo "oversized-usage: the file as it was is not kept aside"; ls -la "$home/config/Wendril"; bad=1; }
  grep -q "usageStats.events.v1 were too long and were dropped" "$home/data/debug-log.json" ||
    { echo "oversized-usage: the log does not say what was dropped"; bad=1; }
  grep -qE "AddressSanitizer|runtime error" "$home/stderr" && { echo "oversized-usage: sanitizer report"; bad=1; }
  [ "$bad" = 0 ] && echo "oversized-usage: ok"
  return "$bad"
}
oversized_usage || failed=1

exit "$failed"
