#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/AccessibilityWorker.h"

namespace wendril::test {

// One element of a fake accessibility tree; unset attributes read as absent.
struct FakeElement : AccessibleElement {
  QString name;  // for failure messages only
  std::optional<QString> role;
  std::optional<bool> enabled;
  std::optional<bool> editable;
  std::optional<bool> focused;
  bool selectedTextRange = false;
  bool valueSettable = false;
  std::optional<QString> value;
  bool secure = false;    // a password field: its value is never given out
  bool terminal = false;  // a terminal's screen
  bool timesOut = false;  // its application does not answer reads of it in time
  std::optional<QRect> frame;
  std::optional<QString> cmdChar;
  std::optional<int> cmdModifiers;
  std::vector<std::shared_ptr<FakeElement>> children;
  std::weak_ptr<FakeElement> parent;
  // Of application elements.
  std::shared_ptr<FakeElement> focusedUIElement;
  std::shared_ptr<FakeElement> focusedWindow;
  std::shared_ptr<FakeElement> menuBar;
};
using FakeElementPtr = std::shared_ptr<FakeElement>;

FakeElementPtr makeElement(const QString& name, std::optional<QString> role = std::nullopt);
// Appends `child` to `parent` and returns it.
FakeElementPtr addChild(const FakeElementPtr& parent, FakeElementPtr child);

// Accessibility trees of fake applications, keyed by process id. Observers are called at
// once by notify(). Also the worker that reads them: jobs and their answers run on the main
// thread through `scheduler` (the event loop unless set), each `jobLatency` seconds after it
// was posted; while `holdJobs` is set they wait, as behind a hung application, until
// releaseJobs().
class FakeAccessibility final : public Accessibility, public AccessibilityWorker {
 public:
  bool isServiceEnabled() override;
  AXElement applicationElement(qint32 processID) override;
  AXElement focusedUIElement(const AXElement& application) override;
  AXElement focusedWindow(const AXElement& application) override;
  AXElement menuBar(const AXElement& application) override;
  std::vector<AXElement> children(const AXElement& element) override;
  AXElement parent(const AXElement& element) override;
  bool isSameElement(const AXElement& a, const AXElement& b) override;
  std::optional<QString> role(const AXElement& element) override;
  std::optional<bool> isEnabled(const AXElement& element) override;
  std::optional<bool> isEditable(const AXElement& element) override;
  std::optional<bool> isFocused(const AXElement& element) override;
  bool hasSelectedTextRange(const AXElement& element) override;
  bool isValueSettable(const AXElement& element) override;
  bool isSecureTextField(const AXElement& element) override;
  bool isTerminal(const AXElement& element) override;
  std::optional<QString> stringValue(const AXElement& element) override;
  std::optional<QRect> frame(const AXElement& element) override;
  std::optional<QString> menuItemCmdChar(const AXElement& element) override;
  std::optional<int> menuItemCmdModifiers(const AXElement& element) override;
  std::unique_ptr<AccessibilityObserver> observe(
      qint32 processID, std::function<void(const AXElement&, AccessibilityNotification)> handler) override;
  quint64 unansweredReads() const override { return unanswered; }

  void post(Job job) override;
  Delivery delivery() override;
  Scheduler& timeLimits() override;
  // Runs the held jobs, in order.
  void releaseJobs();

  // Tells the observers of a process about a focus change.
  void notify(qint32 processID, const AXElement& element, AccessibilityNotification name);
  // Processes with a live observer, in the order they were observed.
  std::vector<qint32> observedProcesses() const;

  bool serviceEnabled = true;
  bool failObservers = false;
  std::map<qint32, FakeElementPtr> applications;
  int reads = 0;                 // every call that reads a tree
  quint64 unanswered = 0;        // reads of elements that time out
  std::function<void()> onRead;  // runs on each of them, e.g. to move a clock
  int observersCreated = 0;
  Scheduler* scheduler = nullptr;
  double jobLatency = 0;
  bool holdJobs = false;
  int jobsPosted = 0;
  int jobsRun = 0;

 private:
  const FakeElement* get(const AXElement& element);
  struct Observer;
  struct Entry {
    qint32 processID;
    std::function<void(const AXElement&, AccessibilityNotification)> handler;
  };
  std::map<int, Entry> observers;
  int nextObserverID = 1;
  std::vector<Job> heldJobs;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace wendril::test
