#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wendril {

// An element of another application's accessibility tree; what it refers to belongs to the
// implementation. Compare elements with Accessibility::isSameElement, not by pointer.
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
};
using AXElement = std::shared_ptr<const AccessibleElement>;

// The focus changes an observer reports.
enum class AccessibilityNotification {
  focusedUIElementChanged,  // "AXFocusedUIElementChanged": the keyboard focus moved to the element
  focusedWindowChanged,     // "AXFocusedWindowChanged": the element (a window) became the focused window
};

// A live observation of one application; destroying it stops the notifications.
class AccessibilityObserver {
 public:
  virtual ~AccessibilityObserver() = default;
};

// Reads the accessibility trees of other applications. Every read that fails, times out or
// finds a value of another kind answers "absent" (unansweredReads() tells a time-out from a
// real answer); nothing here throws, and every call is bounded
// by a short time-out. An instance is confined to the thread it was made on, the accessibility
// thread (see AccessibilityWorker): its reads wait for other applications, which must never
// stall the main thread. Roles use the names "AXTextField", "AXTextArea", "AXComboBox",
// "AXButton", "AXStaticText", "AXWindow", "AXMenuBar", "AXMenu", "AXMenuItem",
// "AXApplication" and "AXUnknown"; a terminal's screen is an "AXTextArea".
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether the accessibility service is on, so that applications expose their trees.
  virtual bool isServiceEnabled() = 0;
  // The application element of a process, or null.
  virtual AXElement applicationElement(qint32 processID) = 0;
  // The application's focused element ("AXFocusedUIElement"), or null.
  virtual AXElement focusedUIElement(const AXElement& application) = 0;
  // The application's focused window ("AXFocusedWindow"), or null.
  virtual AXElement focusedWindow(const AXElement& application) = 0;
  // The application's menu bar ("AXMenuBar"), or null.
  virtual AXElement menuBar(const AXElement& application) = 0;
  // The element's children in order ("AXChildren"); empty when unreadable.
  virtual std::vector<AXElement> children(const AXElement& element) = 0;
  // The element's parent ("AXParent"), or null.
  virtual AXElement parent(const AXElement& element) = 0;
  // Whether two handles refer to the same element.
  virtual bool isSameElement(const AXElement& a, const AXElement& b) = 0;

  // "AXRole", mapped to the names above.
  virtual std::optional<QString> role(const AXElement& element) = 0;
  // "AXEnabled".
  virtual std::optional<bool> isEnabled(const AXElement& element) = 0;
  // "AXEditable".
  virtual std::optional<bool> isEditable(const AXElement& element) = 0;
  // "AXFocused".
  virtual std::optional<bool> isFocused(const AXElement& element) = 0;
  // Whether "AXSelectedTextRange" reads with a value (a caret or selection exists).
  virtual bool hasSelectedTextRange(const AXElement& element) = 0;
  // Whether "AXValue" is settable (the element's text can be changed).
  virtual bool isValueSettable(const AXElement& element) = 0;
  // Whether the element is a password field ("AXSecureTextField"), whose text is never read.
  // Implementations that cannot tell say no.
  virtual bool isSecureTextField(const AXElement&) { return false; }
  // Whether the element is a terminal's screen, which pastes with the terminal's own keystroke.
  // Implementations that cannot tell say no.
  virtual bool isTerminal(const AXElement&) { return false; }
  // "AXValue" as text; never read from password fields.
  virtual std::optional<QString> stringValue(const AXElement& element) = 0;
  // "AXPosition" and "AXSize" as one rectangle in global screen coordinates.
  virtual std::optional<QRect> frame(const AXElement& element) = 0;
  // "AXMenuItemCmdChar": the key of a menu item's shortcut.
  virtual std::optional<QString> menuItemCmdChar(const AXElement& element) = 0;
  // "AXMenuItemCmdModifiers": the shortcut's modifiers beyond the primary one (Ctrl here):
  // 0 = the primary modifier alone; adds 1 for Shift, 2 for Alt, 4 for Super, 8 when the
  // primary modifier is not part of the shortcut.
  virtual std::optional<int> menuItemCmdModifiers(const AXElement& element) = 0;

  // How many reads so far got no answer: the application did not answer in time or is gone, or
  // a walk of its tree ran out of time. Such a read answers "absent" like a real "no"; a caller
  // that must tell the two apart compares this count before and after. Implementations that
  // cannot tell count none.
  virtual quint64 unansweredReads() const { return 0; }

  // Observes focus changes in a process; the handler runs later on this instance's thread, never
  // inside another accessibility call. Null when the observation cannot be made.
  virtual std::unique_ptr<AccessibilityObserver> observe(
      qint32 processID, std::function<void(const AXElement&, AccessibilityNotification)> handler) = 0;
};

}  // namespace wendril
