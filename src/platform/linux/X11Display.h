#pragma once

#include <functional>

typedef struct _XDisplay Display;

namespace wendril {

// Xlib ends the whole process, from whichever thread first notices, when its X server goes
// away; with other threads still running that crashed the app. Connections opened here only
// note the loss: their calls fail from then on, and the app quits on its own terms.

// XOpenDisplay, with the loss of the connection noted instead of ending the process.
Display* openX11Display(const char* name = nullptr);
// Whether a connection opened above has lost its X server.
bool isX11DisplayLost();
// Runs once on the main thread when the first connection is lost; replaces an earlier handler.
void setX11DisplayLostHandler(std::function<void()> handler);

}  // namespace wendril
