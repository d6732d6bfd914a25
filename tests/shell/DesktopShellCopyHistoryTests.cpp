/*
 * Checks that an AppState given a clipboard keeps a copy history and that the desktop windows can
 * show it. Two tests build the state through the fixture with a pasteboard; the last takes the
 * rig's plain state, which has no history, and expects a log line in place of a window.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/CoordinatorRig.h"
#include "app/CopyHistoryRecording.h"
#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryView.h"
#include "shell/DesktopShellWindows.h"

using namespace wendril;

namespace {

class DesktopShellCopyHistoryTest : public testing::Test {
 protected:
  // The coordinator as the application builds it: with the desktop's clipboard.
  AppState& makeWithClipboard() {
    AppServices services = rig.services();
    // This pointer is what brings the copy history into being: the state from rig.make() in the
    // last test goes without it and has a null copyHistory.
    services.pasteboard = &rig.pasteboard;
    // The rig owns the new state, so the returned reference holds until the rig replaces or
    // destroys it.
    rig.state = std::make_unique<AppState>(*rig.settingsStore, rig.secrets, rig.debugLog, std::move(services));
    return *rig.state;
  }

  wendril::test::CoordinatorRig rig;
  // Declared after the rig and so destroyed before it, while the state its windows were given
  // still exists.
  DesktopShellWindows windows;
};

TEST_F(DesktopShellCopyHistoryTest, TheCoordinatorKeepsDictationsInItsCopyHistory) {
  AppState& state = makeWithClipboard();
  ASSERT_TRUE(state.copyHistory);
  ASSERT_EQ(state.copyHistoryStore, state.copyHistoryRecording.get());
  // Written through the store pointer and read back through copyHistory, which shows that the two
  // are connected. The outer spaces and the newline are trimmed on the way.
  state.copyHistoryStore->addEntry(CopyHistoryRecording::EntryType::voice, "  dictated words \n");
  ASSERT_EQ(state.copyHistory->entries().size(), 1);
  EXPECT_EQ(state.copyHistory->entries().first().type, CopyHistoryEntryType::voice);
  EXPECT_EQ(state.copyHistory->entries().first().text, "dictated words");
  EXPECT_EQ(state.copyHistory->saveURL, rig.dataDir.filePath("copy-history.json"));
}

TEST_F(DesktopShellCopyHistoryTest, CopyAndVoiceHistoryOpenOneWindowWithTheirFilters) {
  AppState& state = makeWithClipboard();
  // The second argument picks the filter: true opens on voice entries, false on all of them.
  windows.showCopyHistory(state, true);
  QCoreApplication::processEvents();
  CopyHistoryWindowController& controller = windows.copyHistoryWindowController;
  ASSERT_TRUE(controller.window);
  QWidget* window = controller.window;
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(controller.filterState->filter(), CopyHistoryFilter::voice);

  window->close();
  windows.showCopyHistory(state, false);
  QCoreApplication::processEvents();
  // Closing kept the window, so the second call reuses it and has to change the filter left at
  // voice.
  EXPECT_EQ(controller.window, window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(controller.filterState->filter(), CopyHistoryFilter::all);
}

TEST_F(DesktopShellCopyHistoryTest, WithoutAClipboardThereIsNoHistoryToShow) {
  AppState& state = rig.make();
  EXPECT_FALSE(state.copyHistory);
  EXPECT_EQ(state.copyHistoryStore, nullptr);
  QStringList notes;
  windows.debugLogger = [&](DebugLogCategory, const QString& line) { notes.append(line); };
  windows.showCopyHistory(state, false);
  EXPECT_FALSE(windows.copyHistoryWindowController.window);
  EXPECT_EQ(notes.size(), 1);
}

}  // namespace
