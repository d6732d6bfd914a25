#pragma once

class QWidget;

namespace wendril {

// Shows a top-level window and brings it in front of the others with the keyboard focus,
// restoring it first when it was minimised: showing, raising and activating leave an iconic
// window iconic. Every window the app opens comes forward through this.
void bringToFront(QWidget& window);

}  // namespace wendril
