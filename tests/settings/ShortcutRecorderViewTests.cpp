/*
 * Feeds key events to a shortcut recorder row and checks what it captures, commits and reports.
 * RecorderHost logs the row's two callbacks for most tests, while one test sorts keys with the
 * row's ordering function alone. Capture starts from startCapture() or the edit button, events
 * then press and release keys, and the chord goes out through onChange once no captured key is
 * still down. The row's own chord changes when the host calls setChord().
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "settings/ShortcutRecorderView.h"

using namespace wendril;

namespace {

constexpr KeyEventType down = KeyEventType::keyDown;
constexpr KeyEventType up = KeyEventType::keyUp;
constexpr KeyEventType flags = KeyEventType::flagsChanged;

// A row with a host that writes down what it is told.
struct RecorderHost {
  // The row starts on Right Super plus Right Alt (54, 61). The callbacks log and do nothing else:
  // a committed chord is not handed back with setChord().
  RecorderHost() : row(QStringLiteral("Hold to Record"), *KeyChord::make({54, 61}), nullptr, nullptr) {
    row.onRecordingStateChange = [this](bool recording) { states.push_back(recording); };
    row.onChange = [this](const KeyChord& chord) { chords.push_back(chord); };
  }

  // Before the row, which may still report while it is destroyed.
  std::vector<bool> states;
  std::vector<KeyChord> chords;
  ShortcutRecorderView row;
};

struct CaptureCase {
  const char* name;
  // A flagsChanged event does not say whether the key went down or up. The first one for a code
  // counts as the press and the next as the release, so {flags, 56} twice is a full tap.
  std::vector<std::pair<KeyEventType, std::uint16_t>> events;
  // The chord committed, if any, and whether recording is still on afterwards.
  std::optional<std::vector<std::uint16_t>> committed;
  // False after a commit and after a cancel alike; committed tells the two apart.
  bool stillRecording;
};

}  // namespace

TEST(ShortcutRecorderViewTest, CommitsTheChordOnlyWhenEveryKeyIsUp) {
  // A released key stays in the chord while another is held. With 55 then 40 pressed, the release
  // of 40 leaves 55 down and nothing is sent; the release of 55 then commits {55, 40}, not just
  // the last key.
  const CaptureCase cases[] = {
      {"two modifiers, both released", {{flags, 54}, {flags, 61}, {flags, 54}, {flags, 61}}, {{54, 61}}, false},
      {"two modifiers, one released", {{flags, 54}, {flags, 61}, {flags, 54}}, std::nullopt, true},
      {"command then K, K released first", {{flags, 55}, {down, 40}, {up, 40}}, std::nullopt, true},
      {"command then K, both released", {{flags, 55}, {down, 40}, {up, 40}, {flags, 55}}, {{55, 40}}, false},
      {"escape first cancels", {{down, 53}}, std::nullopt, false},
      {"escape with a key held joins the chord", {{flags, 59}, {down, 53}, {up, 53}, {flags, 59}}, {{59, 53}}, false},
      {"a key held from before is ignored", {{up, 40}}, std::nullopt, true},
      {"a modifier held from before counts as pressed, then released", {{flags, 56}, {flags, 56}}, {{56}}, false},
      {"a repeated key down changes nothing", {{down, 12}, {down, 12}, {up, 12}}, {{12}}, false},
      {"caps lock is a key like any other", {{flags, 57}, {flags, 57}}, {{57}}, false},
  };
  for (const CaptureCase& c : cases) {
    RecorderHost host;
    host.row.startCapture();
    // The row claims each of these events, including those that change nothing, such as a stray
    // release or a repeat, and the one that ends the recording.
    for (const auto& [type, code] : c.events) EXPECT_TRUE(host.row.handleCaptureEvent(type, code)) << c.name;
    EXPECT_EQ(host.row.isRecording, c.stillRecording) << c.name;
    if (c.committed) {
      // Several releases still make one commit, and chords[0] below needs it to be there.
      ASSERT_EQ(host.chords.size(), 1u) << c.name;
      KeySet expected;
      for (const std::uint16_t code : *c.committed) expected.insert(PhysicalKey{code});
      EXPECT_EQ(host.chords[0], *KeyChord::make(expected)) << c.name;
    } else {
      EXPECT_TRUE(host.chords.empty()) << c.name;
    }
    // Told true once, and false once when recording ended.
    const std::vector<bool> expectedStates =
        c.stillRecording ? std::vector<bool>{true} : std::vector<bool>{true, false};
    EXPECT_EQ(host.states, expectedStates) << c.name;
  }
}

TEST(ShortcutRecorderViewTest, EveryWayOutWithoutAChordTellsTheHostOnceAndCommitsNothing) {
  const std::pair<const char*, std::function<void(ShortcutRecorderView&)>> ways[] = {
      {"cancel button", [](ShortcutRecorderView& row) { row.cancelButton()->click(); }},
      {"edit button again", [](ShortcutRecorderView& row) { row.toggleCapture(); }},
      {"row leaves the screen", [](ShortcutRecorderView& row) { row.hide(); }},
  };
  for (const auto& [name, leave] : ways) {
    RecorderHost host;
    // Shown first, so that hide() in the last case is a real change from visible to hidden.
    host.row.show();
    host.row.editButton()->click();
    ASSERT_TRUE(host.row.isRecording) << name;
    // Gives each way out a half-made chord to throw away. With no key captured, the check for
    // empty capturedKeys would prove nothing.
    host.row.handleCaptureEvent(flags, 59);  // captured but not released
    leave(host.row);
    EXPECT_FALSE(host.row.isRecording) << name;
    EXPECT_TRUE(host.row.captureState.capturedKeys.isEmpty()) << name;
    EXPECT_EQ(host.states, (std::vector<bool>{true, false})) << name;
    EXPECT_TRUE(host.chords.empty()) << name;
  }
}

TEST(ShortcutRecorderViewTest, OrdersKeysCommandOptionControlShiftFnThenTheRest) {
  // Code 0 is a real key here, not a missing one, and Caps Lock (57) sorts by number after K (40)
  // instead of joining the modifiers.
  KeySet keys{{61}, {56}, {54}, {40}, {57}, {63}, {62}, {0}};
  QList<PhysicalKey> list(keys.begin(), keys.end());
  std::sort(list.begin(), list.end(), &ShortcutRecorderView::keyOrder);
  QList<std::uint16_t> codes;
  for (const PhysicalKey& key : list) codes.append(key.keyCode);
  // Right Super, Right Alt, Right Control, Left Shift, Fn, then A, Caps Lock, K by key code.
  EXPECT_EQ(codes, (QList<std::uint16_t>{54, 61, 62, 56, 63, 0, 40, 57}));
}

TEST(ShortcutRecorderViewTest, WhileRecordingTheAppsKeysGoToTheRecorderOnly) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  RecorderHost host;
  // The window becomes the parent of a row that is a member of host, not a heap object. As host is
  // declared after window, it is destroyed first and the row leaves the window's children; in the
  // other order the window would delete the row itself.
  host.row.setParent(&window);
  window.show();
  field->setFocus();
  host.row.startCapture();

  // Synthesised events carry no scan code: the key names them. Auto-repeats change nothing.
  QTest::keyPress(field, Qt::Key_Control);
  QTest::keyPress(field, Qt::Key_K);
  // The final true marks the release as an auto-repeat. sendEvent() delivers it before returning,
  // so the recording state can be checked straight away.
  QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_K, Qt::ControlModifier, QString(), true);
  QCoreApplication::sendEvent(field, &repeatUp);
  EXPECT_TRUE(host.row.isRecording);
  QTest::keyRelease(field, Qt::Key_K);
  QTest::keyRelease(field, Qt::Key_Control);

  EXPECT_TRUE(field->text().isEmpty());
  ASSERT_EQ(host.chords.size(), 1u);
  // Qt::Key_Control arrived as 59 and Qt::Key_K as 40, the same codes the other tests pass in
  // directly.
  EXPECT_EQ(host.chords[0], *KeyChord::make({59, 40}));
  // Recording over: keys reach the window again.
  QTest::keyClick(field, Qt::Key_K);
  EXPECT_EQ(field->text(), QStringLiteral("k"));
}

TEST(ShortcutRecorderViewTest, ShowsTheHostsChordAfterACommit) {
  RecorderHost host;
  // The host refuses the chord and keeps showing the old one.
  host.row.startCapture();
  host.row.handleCaptureEvent(down, 12);
  host.row.handleCaptureEvent(up, 12);
  // The commit of {12} went to onChange, but the row does not adopt it by itself, so the chord
  // from construction is still there.
  EXPECT_EQ(host.row.chord(), *KeyChord::make({54, 61}));
  host.row.setChord(*KeyChord::make({59, 12}));
  EXPECT_EQ(host.row.chord(), *KeyChord::make({59, 12}));
}
