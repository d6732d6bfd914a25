#include <gtest/gtest.h>

#include "paste/PasteRouting.h"

namespace wendril {
namespace {

using paste::Routed;

PasteboardRequest from(quint64 client, qint32 processID = 0, QList<qint32> readsFor = {}) {
  PasteboardRequest request;
  request.client = client;
  request.processID = processID;
  request.readsForProcessIDs = std::move(readsFor);
  return request;
}

// Which unfinished target paste a request is for, as the paster asks it for every request: the
// pastes in keystroke order, the request as the display server names it.
TEST(PasteRouting, EachRequestGoesToThePasteItCanBeTiedTo) {
  constexpr quint64 browser = 10, editor = 20, helper = 30, manager = 40;
  constexpr qint32 browserPID = 100, editorPID = 200, wineServerPID = 300;
  struct Case {
    const char* name;
    std::vector<Routed> pastes;
    PasteboardRequest request;
    std::optional<std::size_t> servedBy;
  };
  const std::vector<Case> cases = {
      {"its own client's paste", {{browser, browserPID}}, from(browser, browserPID), 0},
      // A browser reads through one requestor window for all of its windows: every read of its
      // client, at the keystroke or the page's own seconds later, is its one unfinished paste's.
      {"a second read of the same client, later", {{browser, browserPID}}, from(browser, browserPID), 0},
      {"the client of the newer of two programs' pastes",
       {{browser, browserPID}, {editor, editorPID}},
       from(editor, editorPID),
       1},
      {"two pastes into one client: the oldest first, in turn",
       {{editor, editorPID}, {browser, browserPID}, {editor, editorPID}},
       from(editor, editorPID),
       0},
      {"a helper that reads for the target's process (xclip -o)",
       {{browser, browserPID}, {editor, editorPID}},
       from(helper, 555, {editorPID, 1}),
       1},
      {"Wine's clipboard server, for the group it serves",
       {{editor, editorPID}},
       from(helper, wineServerPID, {editorPID}),
       0},
      {"another connection of the target's own process", {{editor, editorPID}}, from(helper, editorPID), 0},
      {"a helper of the process while its client has a paste: told apart by its connection",
       {{editor, editorPID}, {helper, editorPID}},
       from(helper, editorPID),
       1},
      {"a clipboard manager reads: nobody's paste", {{editor, editorPID}}, from(manager, 999), std::nullopt},
      {"a reader the server cannot name", {{editor, editorPID}}, from(0, editorPID), std::nullopt},
      {"a process that cannot be told reads for nobody", {{editor, std::nullopt}}, from(helper, 0), std::nullopt},
      {"nothing owed", {}, from(editor, editorPID), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paste::route(c.request, c.pastes), c.servedBy);
  }
}

}  // namespace
}  // namespace wendril
