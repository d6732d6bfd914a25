#include "support/FakeAccessibility.h"

namespace wendril::test {

FakeElementPtr makeElement(const QString& name, std::optional<QString> role) {
  auto element = std::make_shared<FakeElement>();
  element->name = name;
  element->role = std::move(role);
  return element;
}

FakeElementPtr addChild(const FakeElementPtr& parent, FakeElementPtr child) {
  child->parent = parent;
  parent->children.push_back(child);
  return child;
}

struct FakeAccessibility::Observer final : AccessibilityObserver {
  Observer(FakeAccessibility& owner, int id) : owner(owner), alive(owner.alive), id(id) {}
  ~Observer() override {
    if (!alive.expired()) owner.observers.erase(id);
  }
  FakeAccessibility& owner;
  std::weak_ptr<bool> alive;
  int id;
};

const FakeElement* FakeAccessibility::get(const AXElement& element) {
  ++reads;
  if (onRead) onRead();
  const auto* e = dynamic_cast<const FakeElement*>(element.get());
  if (e && e->timesOut) {
    ++unanswered;
    return nullptr;
  }
  return e;
}

bool FakeAccessibility::isServiceEnabled() { return serviceEnabled; }

AXElement FakeAccessibility::applicationElement(qint32 processID) {
  ++reads;
  if (onRead) onRead();
  const auto it = applications.find(processID);
  return it == applications.end() ? nullptr : it->second;
}

AXElement FakeAccessibility::focusedUIElement(const AXElement& application) {
  const FakeElement* e = get(application);
  return e ? e->focusedUIElement : nullptr;
}

AXElement FakeAccessibility::focusedWindow(const AXElement& application) {
  const FakeElement* e = get(application);
  return e ? e->focusedWindow : nullptr;
}

AXElement FakeAccessibility::menuBar(const AXElement& application) {
  const FakeElement* e = get(application);
  return e ? e->menuBar : nullptr;
}

std::vector<AXElement> FakeAccessibility::children(const AXElement& element) {
  const FakeElement* e = get(element);
  if (!e) return {};
  return {e->children.begin(), e->children.end()};
}

AXElement FakeAccessibility::parent(const AXElement& element) {
  const FakeElement* e = get(element);
  return e ? e->parent.lock() : nullptr;
}

bool FakeAccessibility::isSameElement(const AXElement& a, const AXElement& b) { return a == b; }

std::optional<QString> FakeAccessibility::role(const AXElement& element) {
  const FakeElement* e = get(element);
  return e ? e->role : std::nullopt;
}

std::optional<bool> FakeAccessibility::isEnabled(const AXElement& element) {
  const FakeElement* e = get(element);
  return e ? e->enabled : std::nullopt;
}

std::optional<bool> FakeAccessibility::isEditable(const AXElement& element) {
  const FakeElement* e = get(element);
  return e ? e->editable : std::nullopt;
}

std::optional<bool> FakeAccessibility::isFocused(const AXElement& element) {
  const FakeElement* e = get(element);
  return e ? e->focused : std::nullopt;
}

bool FakeAccessibility::hasSelectedTextRange(const AXElement& element) {
  const FakeElement* e = get(element);
  return e && e->selectedTextRange;
}

bool FakeAccessibility::isValueSettable(const AXElement& element) {
  const FakeElement* e = get(element);
  return e && e->valueSettable;
}

bool FakeAccessibility::isSecureTextField(const AXElement& element) {
  const FakeElement* e = get(element);
  return e && e->secure;
}

bool FakeAccessibility::isTerminal(const AXElement& element) {
  const FakeElement* e = get(element);
  return e && e->terminal;
}

std::optional<QString> FakeAccessibility::stringValue(const AXElement& element) {
  const FakeElement* e = get(element);
  return e && !e->secure ? e->value : std::nullopt;
}

std::optional<QRect> FakeAccessibility::frame(const AXElement& element) {
  const FakeElement* e = get(element);
  return e ? e->frame : std::nullopt;
}

std::optional<QString> FakeAccessibility::menuItemCmdChar(const AXElement& element) {
  const FakeElement* e = get(element);
  return e ? e->cmdChar : std::nullopt;
}

std::optional<int> FakeAccessibility::menuItemCmdModifiers(const AXElement& element) {
  const FakeElement* e = get(element);
  return e ? e->cmdModifiers : std::nullopt;
}

std::unique_ptr<AccessibilityObserver> FakeAccessibility::observe(
    qint32 processID, std::function<void(const AXElement&, AccessibilityNotification)> handler) {
  if (failObservers) return nullptr;
  ++observersCreated;
  const int id = nextObserverID++;
  observers[id] = {processID, std::move(handler)};
  return std::make_unique<Observer>(*this, id);
}

Scheduler& FakeAccessibility::timeLimits() { return scheduler ? *scheduler : Scheduler::main(); }

void FakeAccessibility::post(Job job) {
  ++jobsPosted;
  if (holdJobs) {
    heldJobs.push_back(std::move(job));
    return;
  }
  timeLimits().schedule(jobLatency, [weak = std::weak_ptr<bool>(alive), this, job = std::move(job)] {
    if (weak.expired()) return;
    ++jobsRun;
    job(*this);
  });
}

AccessibilityWorker::Delivery FakeAccessibility::delivery() {
  return [weak = std::weak_ptr<bool>(alive), scheduler = &timeLimits()](std::function<void()> task) {
    if (!weak.expired()) scheduler->schedule(0, std::move(task));
  };
}

void FakeAccessibility::releaseJobs() {
  holdJobs = false;
  std::vector<Job> jobs;
  jobs.swap(heldJobs);
  for (Job& job : jobs) post(std::move(job));
}

void FakeAccessibility::notify(qint32 processID, const AXElement& element, AccessibilityNotification name) {
  const auto current = observers;
  for (const auto& [id, entry] : current) {
    if (entry.processID == processID && observers.count(id)) entry.handler(element, name);
  }
}

std::vector<qint32> FakeAccessibility::observedProcesses() const {
  std::vector<qint32> result;
  for (const auto& [id, entry] : observers) result.push_back(entry.processID);
  return result;
}

}  // namespace wendril::test
