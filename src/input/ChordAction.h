#pragma once

#include <QString>
#include <array>
#include <map>
#include <optional>

#include "input/KeyChord.h"

namespace wendril {

// What a chord does. The raw values name the actions in stored keys and log lines.
enum class ChordAction { pushToTalk, toggleToTalk, fennowChat, copyHistory };

QString rawValue(ChordAction action);
// No action for a string that is not exactly one of the raw values.
std::optional<ChordAction> chordActionFromRaw(const QString& raw);
// Every action, in declaration order.
const std::array<ChordAction, 4>& allChordActions();
KeyChord defaultChord(ChordAction action);

// The chords in force; an action without an entry never matches.
using ChordBindings = std::map<ChordAction, KeyChord>;

}  // namespace wendril
