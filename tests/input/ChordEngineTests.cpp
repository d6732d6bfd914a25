/*
 * Feeds ChordEngine a sequence of pressed-key sets and checks the effects it returns and the
 * action left active after each one. The main test is a table: a case gives the bindings, the
 * action active at the start and the steps, and the loop runs them on one engine, so state carries
 * from step to step but not from case to case. Two shorter tests cover exact matching and reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QtPrinters.h"
#include "input/ChordEngine.h"

namespace wendril {
namespace {

using Effect = ChordEngine::Effect;
constexpr auto ptt = ChordAction::pushToTalk;
constexpr auto toggle = ChordAction::toggleToTalk;
constexpr auto chat = ChordAction::fennowChat;
constexpr auto history = ChordAction::copyHistory;

// Right Super 54, Right Alt 61, Space 49, O 31, H 4.
ChordBindings defaults() {
  ChordBindings bindings;
  for (ChordAction action : allChordActions()) bindings.emplace(action, defaultChord(action));
  return bindings;
}

// Lets a case start with an action active that has no chord, or leave out the toggle chord so that
// push-to-talk has nothing to be upgraded to.
ChordBindings without(ChordAction action) {
  ChordBindings bindings = defaults();
  bindings.erase(action);
  return bindings;
}

struct Step {
  // The whole set held after the change, not just the keys that went down: going from {54, 61} to
  // {54} is a release of 61.
  std::vector<std::uint16_t> pressed;
  std::optional<ChordAction> activeAfter;
  std::vector<Effect> effects;
};

struct Case {
  std::string name;
  ChordBindings bindings;
  // Empty means idle. A value starts the case in the middle of an activity without any step having
  // begun it.
  std::optional<ChordAction> activeBefore;
  std::vector<Step> steps;
};

// Gives failures a readable name for the action, or "idle" when there is none.
std::string describe(const std::optional<ChordAction>& action) {
  return action ? rawValue(*action).toStdString() : std::string("idle");
}

TEST(ChordEngineTest, TransitionTable) {
  // From idle an action starts on an exact match. Push-to-talk and chat then tolerate extra keys
  // and end once one of their own keys is missing; toggle ends when its full chord is completed
  // again; copy history ends at the next change. In the upgrade case, {54, 61} starts push-to-talk
  // and adding 49 gives one restart, not a stop and a start. Going back to {54, 61} is ignored,
  // and the second {54, 61, 49} stops it. A change that ends an action starts no other, even when
  // the remaining keys match a chord exactly. Copy history also reports startRecording, so the
  // active action tells which one began.
  const std::vector<Case> cases = {
      {"exact push-to-talk chord starts it",
       defaults(),
       {},
       {{{54}, {}, {}}, {{54, 61}, ptt, {Effect::startRecording}}}},
      {"part of a chord or a chord plus extras matches nothing from idle",
       defaults(),
       {},
       {{{61}, {}, {}}, {{61, 4}, {}, {}}, {{54, 61, 4}, {}, {}}, {{}, {}, {}}}},
      {"extra keys keep push-to-talk; releasing one chord key stops it",
       defaults(),
       {},
       {{{54, 61}, ptt, {Effect::startRecording}}, {{54, 61, 4}, ptt, {}}, {{54}, {}, {Effect::stopRecording}}}},
      {"completing the toggle chord upgrades push-to-talk; the exact push-to-talk match on the way back is ignored",
       defaults(),
       {},
       {{{54}, {}, {}},
        {{54, 61}, ptt, {Effect::startRecording}},
        {{54, 61, 49}, toggle, {Effect::restartRecording}},
        {{54, 61}, toggle, {}},
        {{}, toggle, {}},
        {{54}, toggle, {}},
        {{54, 61}, toggle, {}},
        {{54, 61, 49}, {}, {Effect::stopRecording}}}},
      {"toggle ignores every other chord and releases",
       defaults(),
       {},
       {{{54, 61, 49}, toggle, {Effect::startRecording}},
        {{}, toggle, {}},
        {{54, 61}, toggle, {}},
        {{54, 31}, toggle, {}},
        {{54, 4}, toggle, {}},
        {{54, 61, 49}, {}, {Effect::stopRecording}}}},
      {"reaching the toggle chord without passing push-to-talk starts toggle directly",
       defaults(),
       {},
       {{{54}, {}, {}}, {{54, 49}, {}, {}}, {{54, 49, 61}, toggle, {Effect::startRecording}}}},
      {"chat lasts while its chord is held and the stop starts nothing",
       defaults(),
       {},
       {{{54, 31}, chat, {Effect::startRecording}},
        {{54, 31, 61}, chat, {}},
        {{54, 61}, {}, {Effect::stopRecording}},
        {{54}, {}, {}},
        {{54, 61}, ptt, {Effect::startRecording}}}},
      {"copy history fires once; the next change returns to idle without matching",
       defaults(),
       {},
       {{{54, 4}, history, {Effect::startRecording}},
        {{54, 61, 4}, {}, {}},
        {{54, 61}, ptt, {Effect::startRecording}}}},
      {"copy history followed at once by the push-to-talk chord starts nothing",
       defaults(),
       {},
       {{{54, 4}, history, {Effect::startRecording}}, {{54, 61}, {}, {}}}},
      {"a change that ends push-to-talk never starts copy history",
       defaults(),
       {},
       {{{54, 61}, ptt, {Effect::startRecording}},
        {{54, 61, 4}, ptt, {}},
        {{54, 4}, {}, {Effect::stopRecording}},
        {{54}, {}, {}},
        {{54, 4}, history, {Effect::startRecording}}}},
      {"without a toggle chord push-to-talk is never upgraded",
       without(toggle),
       {},
       {{{54, 61}, ptt, {Effect::startRecording}}, {{54, 61, 49}, ptt, {}}, {{54, 49}, {}, {Effect::stopRecording}}}},
      {"a modifier-only chord and a chord without modifiers both match",
       ChordBindings{{ptt, *KeyChord::make({59, 62})}, {history, *KeyChord::make({122})}},
       {},
       {{{59, 62}, ptt, {Effect::startRecording}},
        {{59}, {}, {Effect::stopRecording}},
        {{122}, history, {Effect::startRecording}}}},
      {"push-to-talk whose chord was unbound ends silently", without(ptt), ptt, {{{54, 61, 4}, {}, {}}}},
      {"chat whose chord was unbound ends silently", without(chat), chat, {{{54, 31}, {}, {}}}},
      {"an empty pressed set while idle does nothing", defaults(), {}, {{{}, {}, {}}}},
  };

  for (const Case& c : cases) {
    ChordEngine engine(c.bindings);
    // Set directly because an action without a chord cannot be started by pressing keys.
    engine.activeRecordingAction = c.activeBefore;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      KeySet pressed;
      for (std::uint16_t code : step.pressed) pressed.insert(PhysicalKey{code});
      // Replaces the set instead of adding to it, so that keys missing from a step count as
      // released.
      engine.pressedKeys = pressed;
      // This call also moves activeRecordingAction on, so the action is compared afterwards.
      const std::vector<Effect> effects = engine.evaluate();
      EXPECT_EQ(effects, step.effects) << c.name << ", step " << i;
      EXPECT_EQ(describe(engine.activeRecordingAction), describe(step.activeAfter)) << c.name << ", step " << i;
    }
  }
}

TEST(ChordEngineTest, MatchedActionNeedsTheExactSet) {
  ChordEngine engine(defaults());
  EXPECT_FALSE(engine.matchedAction().has_value());
  engine.pressedKeys = {PhysicalKey{61}, PhysicalKey{54}};
  EXPECT_EQ(engine.matchedAction(), ptt);
  // Each added key changes the answer: 54 and 61 match push-to-talk, 49 makes it the toggle chord,
  // and 4 makes a set that no chord equals.
  engine.pressedKeys.insert(PhysicalKey{49});
  EXPECT_EQ(engine.matchedAction(), toggle);
  engine.pressedKeys.insert(PhysicalKey{4});
  EXPECT_FALSE(engine.matchedAction().has_value());
}

TEST(ChordEngineTest, ResetForgetsKeysAndActivityButKeepsBindings) {
  ChordEngine engine(defaults());
  engine.pressedKeys = {PhysicalKey{54}, PhysicalKey{61}};
  // Makes push-to-talk active first, so that reset has both keys and an activity to clear.
  ASSERT_EQ(engine.evaluate(), std::vector<Effect>{Effect::startRecording});
  engine.reset();
  EXPECT_TRUE(engine.pressedKeys.isEmpty());
  EXPECT_FALSE(engine.activeRecordingAction.has_value());
  EXPECT_EQ(engine.bindings.size(), 4u);
}

}  // namespace
}  // namespace wendril
