#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace wendril::test {

// Presses (or releases) keys by X key code through XTest, on the test's display, in order.
void pressKeys(const QList<unsigned int>& keyCodes, bool down);
// Whether a window manager has announced itself on the test's display.
bool windowManagerRuns();
// What another program (xclip) gets when it pastes `selection` ("clipboard" or "primary") now,
// as text (or as `type`); the event loop runs meanwhile, so a selection of this process is served. None when the
// paste got nothing.
std::optional<QByteArray> pasteInAnotherProcess(const char* selection = "clipboard", const char* type = "UTF8_STRING");
// Clears what a window manager that has gone left on the root window, so the next test sees
// a display without one.
void removeWindowManagerHints();

}  // namespace wendril::test
