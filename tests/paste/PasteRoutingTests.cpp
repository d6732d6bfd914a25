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

// A request that is no unfinished paste's: a client owing a keystroke given up gets that
// keystroke's words, a late client what the selection shows; its own new paste comes first.
TEST(PasteRouting, ARequestOfNoUnfinishedPasteGoesWhereItsClientIsOwed) {
  using paste::Route;
  using paste::Routing;
  constexpr quint64 editor = 20, browser = 10, other = 50;
  constexpr qint32 editorPID = 200, browserPID = 100;
  struct Case {
    const char* name;
    Routing routing;
    PasteboardRequest request;
    Route route;
  };
  const std::vector<Case> cases = {
      {"a client owing a given-up keystroke", {{}, {browser, editor}, {}}, from(editor, editorPID),
       {Route::To::givenUp, 1}},
      {"its own newer paste first", {{{editor, editorPID}}, {editor}, {}}, from(editor, editorPID),
       {Route::To::paste, 0}},
      {"a helper of that process is no given-up keystroke's", {{}, {editor}, {}}, from(other, editorPID),
       {Route::To::nobody, 0}},
      {"a late client", {{{browser, browserPID}}, {}, {editor}}, from(editor, editorPID), {Route::To::late, 0}},
      {"given up before late", {{}, {editor}, {editor}}, from(editor, editorPID), {Route::To::givenUp, 0}},
      {"nobody's", {{}, {editor}, {browser}}, from(other, 1), {Route::To::nobody, 0}},
      {"a reader the server cannot name", {{}, {0}, {0}}, from(0, 1), {Route::To::nobody, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paste::route(c.request, c.routing), c.route);
  }
}

}  // namespace
}  // namespace wendril
