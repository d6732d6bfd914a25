#pragma once

#include <QList>

namespace wendril::test {

// Presses (or releases) keys by X key code through XTest, on the test's display, in order.
void pressKeys(const QList<unsigned int>& keyCodes, bool down);
// Whether a window manager has announced itself on the test's display.
bool windowManagerRuns();
// Clears what a window manager that has gone left on the root window, so the next test sees
// a display without one.
void removeWindowManagerHints();

}  // namespace wendril::test
