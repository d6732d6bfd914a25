/*
 * Maps each chord action to its stored name and its default chord. chordActionFromRaw() searches
 * by way of rawValue(), so the two directions cannot disagree, but it finds only actions listed in
 * allChordActions().
 */
#include "input/ChordAction.h"

namespace wendril {

QString rawValue(ChordAction action) {
  switch (action) {
    case ChordAction::pushToTalk:
      // ChordBindingStore builds its settings keys from these strings; changing one leaves chords
      // stored under the old name unread.
      return QStringLiteral("pushToTalk");
    case ChordAction::toggleToTalk:
      return QStringLiteral("toggleToTalk");
    case ChordAction::fennowChat:
      return QStringLiteral("fennowChat");
    case ChordAction::copyHistory:
      return QStringLiteral("copyHistory");
  }
  return {};
}

std::optional<ChordAction> chordActionFromRaw(const QString& raw) {
  for (ChordAction action : allChordActions()) {
    if (rawValue(action) == raw) return action;
  }
  return std::nullopt;
}

const std::array<ChordAction, 4>& allChordActions() {
  static const std::array<ChordAction, 4> actions = {ChordAction::pushToTalk, ChordAction::toggleToTalk,
                                                     ChordAction::fennowChat, ChordAction::copyHistory};
  return actions;
}

KeyChord defaultChord(ChordAction action) {
  switch (action) {
    case ChordAction::pushToTalk:
      return *KeyChord::make({54, 61});
    case ChordAction::toggleToTalk:
      // The push-to-talk chord plus key 49: adding that key while talking lets ChordEngine turn
      // push-to-talk into toggle-to-talk.
      return *KeyChord::make({54, 61, 49});
    case ChordAction::fennowChat:
      return *KeyChord::make({54, 31});
    case ChordAction::copyHistory:
      return *KeyChord::make({54, 4});
  }
  return *KeyChord::make({54, 61});
}

}  // namespace wendril
