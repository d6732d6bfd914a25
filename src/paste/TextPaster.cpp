#include "paste/TextPaster.h"

#include <algorithm>

#include "capture/PasteTargetMonitor.h"

namespace wendril {

struct TextPaster::Run {
  quint64 id = 0;
  QString text;
  std::optional<CommandVPoster> poster;  // none: the text is left on the clipboard
  std::optional<qint32> targetProcessID;
  bool started = false;
  bool keystrokePosted = false;
  bool readByTarget = false;
  bool sessionDelayPassed = false;
  bool ended = false;
};

TextPaster::Steps TextPaster::defaultSteps(const FocusedElementLocator& locator, KeyboardSynthesizer& keyboard) {
  Steps steps;
  steps.pasteSessionProvider = [locator](const QString& text, const QDateTime& date) {
    return locator.makePasteSession(text, date);
  };
  steps.canPasteIntoFocusedElement = [locator] { return locator.canPasteIntoFocusedElement(); };
  steps.menuBarPasteEnabled = [locator] {
    if (!locator.isProcessTrusted || !locator.isProcessTrusted()) return false;
    return menuBarPasteEnabled(locator.accessibility(), locator.frontmost(), locator.clock(), locator.walkTimeLimit);
  };
  steps.prepareCommandV = [&keyboard] { return makeCommandVPoster(keyboard); };
  steps.targetProcessID = [locator]() -> std::optional<qint32> {
    if (const auto app = locator.frontmost().frontmostApplication()) return app->processID;
    return std::nullopt;
  };
  steps.holdFocusNotifications = [monitor = locator.monitor()](bool held) {
    if (monitor) monitor->setNotificationsHeld(held);
  };
  return steps;
}

TextPaster::TextPaster(Pasteboard& pasteboard, Scheduler& scheduler, Steps steps, const Clock& clock)
    : pasteboard(pasteboard), scheduler(scheduler), steps(std::move(steps)), clock(clock) {
  pasteboard.setDataReadHandler([weak = std::weak_ptr<bool>(alive), this](qint32 readerProcessID) {
    if (!weak.expired()) noteRead(readerProcessID);
  });
}

TextPaster::~TextPaster() {
  pasteboard.setDataReadHandler({});
  holdFocusNotifications(false);
}

TextPaster::Outcome TextPaster::paste(const QString& text) {
  auto run = std::make_shared<Run>();
  run->id = nextID++;
  run->text = text;
  if (onPasteStart) onPasteStart(run->id);
  const bool idle = runs.empty();
  // A paste that starts while another is under way keeps the contents saved before the first
  // one: the clipboard now holds our own text, not the user's.
  if (idle) savedPasteboard = snapshotPasteboard(pasteboard);

  if (idle && !pasteboard.writeString(text)) {
    // The old contents are still there: a keystroke now would paste them.
    savedPasteboard.reset();
    if (onPasteEnd) onPasteEnd(run->id);
    return Outcome::failed;
  }

  const bool hasTarget = (steps.canPasteIntoFocusedElement && steps.canPasteIntoFocusedElement()) ||
                         (steps.menuBarPasteEnabled && steps.menuBarPasteEnabled());
  if (hasTarget && steps.prepareCommandV) run->poster = steps.prepareCommandV();
  const bool leftOnClipboard = !run->poster.has_value();

  if (!idle) {
    runs.push_back(run);
    return leftOnClipboard ? Outcome::leftOnClipboard : Outcome::pasting;
  }
  if (leftOnClipboard) {
    savedPasteboard.reset();
    if (onPasteEnd) onPasteEnd(run->id);
    return Outcome::leftOnClipboard;
  }
  run->started = true;
  runs.push_back(run);
  scheduleKeystroke(run);
  return Outcome::pasting;
}

void TextPaster::startQueuedRun(const RunPtr& run) {
  run->started = true;
  if (!pasteboard.writeString(run->text)) {
    failRun(run);
    return;
  }
  if (!run->poster) {
    leaveOnClipboard(run, true, false);
    return;
  }
  scheduleKeystroke(run);
}

void TextPaster::scheduleKeystroke(const RunPtr& run) {
  if (steps.targetProcessID) run->targetProcessID = steps.targetProcessID();
  scheduler.schedule(keystrokeDelay, [weak = std::weak_ptr<bool>(alive), this, run] {
    // The keystroke goes out even when the paster is gone; nothing follows it then.
    const CommandVPoster poster = *run->poster;
    if (!weak.expired()) holdFocusNotifications(true);
    poster([weak, this, run](bool posted) {
      if (!weak.expired()) keystrokeDone(run, posted);
    });
  });
}

void TextPaster::keystrokeDone(const RunPtr& run, bool posted) {
  if (run->ended) return;
  if (!posted) {
    holdFocusNotifications(false);
    leaveOnClipboard(run, true, true);
    return;
  }
  run->keystrokePosted = true;
  scheduler.schedule(sessionDelay, [weak = std::weak_ptr<bool>(alive), this, run] {
    if (!weak.expired()) afterSessionDelay(run);
  });
}

void TextPaster::afterSessionDelay(const RunPtr& run) {
  if (run->ended) return;
  run->sessionDelayPassed = true;
  if (run->readByTarget) {
    finishPaste(run);
    return;
  }
  // Restoring before the target has read our text would paste the old contents instead.
  scheduler.schedule(std::max(0.0, restoreTimeout - sessionDelay), [weak = std::weak_ptr<bool>(alive), this, run] {
    if (!weak.expired() && !run->ended) finishPaste(run);
  });
}

void TextPaster::noteRead(qint32 readerProcessID) {
  if (runs.empty()) return;
  const RunPtr run = runs.front();
  if (!run->keystrokePosted || run->readByTarget || run->ended) return;
  // Another reader, such as a clipboard manager, says nothing about the target.
  if (run->targetProcessID && readerProcessID != 0 && readerProcessID != *run->targetProcessID) return;
  run->readByTarget = true;
  if (!run->sessionDelayPassed) return;
  // Called while the data is being handed over: finish once that is done.
  scheduler.schedule(0, [weak = std::weak_ptr<bool>(alive), this, run] {
    if (!weak.expired() && !run->ended) finishPaste(run);
  });
}

void TextPaster::finishPaste(const RunPtr& run) {
  run->ended = true;
  holdFocusNotifications(false);
  if (steps.pasteSessionProvider) {
    if (const std::optional<PasteSession> session = steps.pasteSessionProvider(run->text, clock.now())) {
      if (onPaste) onPaste(*session);
    }
  }
  // A paste waiting behind this one restores when it is done.
  if (runs.size() <= 1) {
    if (savedPasteboard) restorePasteboard(pasteboard, *savedPasteboard);
    savedPasteboard.reset();
  }
  endRun(run);
}

void TextPaster::leaveOnClipboard(const RunPtr& run, bool textIsOnClipboard, bool reportFallback) {
  run->ended = true;
  if (runs.size() > 1 && textIsOnClipboard) {
    // The pastes behind this one put back what the user was told is on the clipboard.
    savedPasteboard = SavedPasteboard{PasteboardItem{{QStringLiteral("text/plain"), run->text.toUtf8()}}};
  } else if (runs.size() <= 1) {
    savedPasteboard.reset();
  }
  if (reportFallback && onPasteFallback) onPasteFallback(run->id);
  endRun(run);
}

void TextPaster::failRun(const RunPtr& run) {
  run->ended = true;
  // No keystroke follows, so the last paste puts back what the clipboard is meant to hold; a
  // paste still waiting behind this one does that when it ends.
  if (runs.size() <= 1) {
    if (savedPasteboard) restorePasteboard(pasteboard, *savedPasteboard);
    savedPasteboard.reset();
  }
  if (onPasteFailed) onPasteFailed(run->id);
  endRun(run);
}

void TextPaster::endRun(const RunPtr& run) {
  // `run` may be the very element erased below.
  const quint64 id = run->id;
  const auto it = std::find(runs.begin(), runs.end(), run);
  if (it != runs.end()) runs.erase(it);
  const std::weak_ptr<bool> weak = alive;
  if (onPasteEnd) onPasteEnd(id);
  if (weak.expired()) return;
  if (!runs.empty() && !runs.front()->started) startQueuedRun(runs.front());
}

void TextPaster::holdFocusNotifications(bool held) {
  if (notificationsHeld == held) return;
  notificationsHeld = held;
  if (steps.holdFocusNotifications) steps.holdFocusNotifications(held);
}

std::optional<TextPaster::CommandVPoster> TextPaster::makeCommandVPoster(KeyboardSynthesizer& keyboard) {
  if (!keyboard.canPostPasteKeystroke()) return std::nullopt;
  return CommandVPoster([&keyboard](std::function<void(bool)> done) { keyboard.postPasteKeystroke(std::move(done)); });
}

std::optional<TextPaster::SavedPasteboard> TextPaster::snapshotPasteboard(Pasteboard& pasteboard) {
  SavedPasteboard saved;
  const int count = pasteboard.itemCount();
  for (int index = 0; index < count; ++index) {
    PasteboardItem item;
    for (const QString& type : pasteboard.types(index)) {
      if (std::optional<QByteArray> data = pasteboard.data(index, type)) item.append({type, std::move(*data)});
    }
    if (!item.isEmpty()) saved.append(item);
  }
  if (saved.isEmpty()) return std::nullopt;
  return saved;
}

bool TextPaster::restorePasteboard(Pasteboard& pasteboard, const SavedPasteboard& saved) {
  return pasteboard.writeItems(saved);
}

namespace {

// The state of a menu item when it is the Paste item (key V with the primary modifier alone).
std::optional<bool> pasteItemEnabled(Accessibility& ax, const AXElement& item) {
  const std::optional<QString> key = ax.menuItemCmdChar(item);
  if (!key || key->toLower() != QStringLiteral("v")) return std::nullopt;
  const std::optional<int> modifiers = ax.menuItemCmdModifiers(item);
  if (modifiers && *modifiers != 0) return std::nullopt;
  return ax.isEnabled(item).value_or(true);
}

}  // namespace

bool TextPaster::menuBarPasteEnabled(Accessibility& ax, FrontmostApplication& frontmost, const Clock& clock,
                                     double timeLimit) {
  const std::optional<RunningApplication> app = frontmost.frontmostApplication();
  if (!app) return false;
  const AXElement application = ax.applicationElement(app->processID);
  if (!application) return false;
  const AXElement bar = ax.menuBar(application);
  if (!bar) return false;
  const double deadline = clock.uptimeSeconds() + timeLimit;
  // Menu titles, their menus, the menus' items; submenus are not entered. Some toolkits hang
  // the items right under the titles, so the second level is looked at as well.
  for (const AXElement& title : ax.children(bar)) {
    if (!title) continue;
    for (const AXElement& menu : ax.children(title)) {
      if (!menu) continue;
      if (const auto enabled = pasteItemEnabled(ax, menu)) return *enabled;
      if (clock.uptimeSeconds() > deadline) return false;
      for (const AXElement& item : ax.children(menu)) {
        if (!item) continue;
        if (const auto enabled = pasteItemEnabled(ax, item)) return *enabled;
      }
      if (clock.uptimeSeconds() > deadline) return false;
    }
  }
  return false;
}

}  // namespace wendril
