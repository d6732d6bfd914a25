#include <QCoreApplication>
#include <utility>

#include "paste/PasteRun.h"
#include "paste/TerminalPasteKeystroke.h"

namespace wendril {

TextPaster::Steps TextPaster::defaultSteps(const FocusedElementLocator& locator, KeyboardSynthesizer& keyboard,
                                           Pasteboard* primarySelection) {
  Steps steps;
  // Lives as long as the steps, that is as the paster: answers that come back later are dropped.
  auto requester = std::make_shared<bool>(true);
  steps.pasteSessionProvider = [locator, requester](const QString& text, const QDateTime& date,
                                                    std::function<void(std::optional<PasteSession>)> done) {
    locator.makePasteSession(text, date, requester, std::move(done));
  };
  steps.decide = [locator, requester](std::function<void(Decision)> done) {
    decidePaste(locator, requester, std::move(done));
  };
  steps.preparePasteKeystroke = [&keyboard](Keystroke keystroke) {
    return makePasteKeystrokePoster(keyboard, keystroke);
  };
  steps.primarySelection = primarySelection;
  steps.lookAtWork = [locator](qint32 processID, double startedWithinSeconds, std::function<void(bool)> done) {
    locator.frontmost().lookAtWork(processID, startedWithinSeconds, std::move(done));
  };
  steps.focusedTopLevelWindow = [locator] { return locator.frontmost().focusedTopLevelWindow(); };
  steps.pingWindow = [locator](quint32 window, double timeoutSeconds,
                               std::function<void(FrontmostApplication::PingAnswer)> done) {
    locator.frontmost().pingWindow(window, timeoutSeconds, std::move(done));
  };
  steps.clipboardServedElsewhere = [locator](qint32 processID) {
    return locator.frontmost().clipboardServedElsewhere(processID);
  };
  steps.ownChordHeld = [&keyboard] { return keyboard.ownChordHeld && keyboard.ownChordHeld(); };
  return steps;
}

void TextPaster::decidePaste(const FocusedElementLocator& locator, std::weak_ptr<const void> requester,
                             std::function<void(Decision)> done) {
  using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;
  const std::optional<RunningApplication> app = locator.frontmost().frontmostApplication();
  Decision decision;
  if (!app || app->processID == static_cast<qint32>(QCoreApplication::applicationPid())) {
    locator.worker().timeLimits().schedule(0, [requester, done = std::move(done), decision] {
      if (!requester.expired()) done(decision);
    });
    return;
  }
  decision.keystroke = TerminalPasteKeystroke::forWindowClass(app->bundleIdentifier).value_or(Keystroke::controlV);
  decision.targetProcessID = app->processID;
  locator.canPasteIntoFocusedElement(requester, [locator, requester, decision, done = std::move(done)](
                                                    FocusedElementLocator::PasteTargetAnswer answer) mutable {
    // A terminal that accessibility knows of but whose window's class is not in the table.
    if (answer.isTerminal && decision.keystroke == Keystroke::controlV) {
      decision.keystroke = TerminalPasteKeystroke::unlistedTerminal;
    }
    decision.secret = answer.isSecure;
    decision.fieldUnknown = answer.noAnswer;
    if (answer.verdict != Verdict::notPasteTarget) {
      // A paste target, or an application that tells nothing about its focus: a terminal,
      // an application off the accessibility bus. The keystroke goes to whatever has the focus.
      decision.paste = true;
      done(decision);
      return;
    }
    const qint32 processID = *decision.targetProcessID;
    locator.worker().run<bool>(
        requester, locator.timeLimit,
        [processID, clock = &locator.clock(), walk = locator.walkTimeLimit](Accessibility& ax) {
          return menuBarPasteEnabled(ax, processID, *clock, walk);
        },
        [decision, done = std::move(done)](std::optional<bool> enabled) mutable {
          decision.paste = enabled.value_or(false);
          done(decision);
        });
  });
}

std::optional<TextPaster::PasteKeystrokePoster> TextPaster::makePasteKeystrokePoster(KeyboardSynthesizer& keyboard,
                                                                                     Keystroke keystroke) {
  if (!keyboard.canPostPasteKeystroke(keystroke)) return std::nullopt;
  return PasteKeystrokePoster([&keyboard, keystroke](std::function<void(KeystrokeResult)> done) {
    keyboard.postPasteKeystroke(keystroke, std::move(done));
  });
}

std::optional<TextPaster::SavedPasteboard> TextPaster::snapshotPasteboard(const PasteboardContents& contents,
                                                                          qint64 byteLimit) {
  if (contents.status != PasteboardReadStatus::ok) return std::nullopt;
  PasteboardItem item;
  bool hasData = false;
  for (const QString& type : contents.types) {
    std::optional<QByteArray> bytes = contents.bytes(type);
    if (type == paste::passwordHint()) {
      // Put back without its mark, a password would be recorded by clipboard histories
      // (ours included) as any copied text.
      item.append({type, bytes ? *bytes : QByteArrayLiteral("secret")});
      continue;
    }
    if (!bytes || bytes->isEmpty()) continue;
    // The formats that fit in the limit, in the owner's order (the plainest usually first).
    if (bytes->size() > byteLimit) continue;
    byteLimit -= bytes->size();
    item.append({type, std::move(*bytes)});
    hasData = true;
  }
  SavedPasteboard saved;
  if (hasData) saved.append(item);
  for (const PasteboardItem& more : contents.moreItems) {
    qint64 size = 0;
    for (const auto& pair : more) size += pair.second.size();
    if (more.isEmpty() || size > byteLimit) continue;
    byteLimit -= size;
    saved.append(more);
  }
  if (saved.isEmpty()) return std::nullopt;
  return saved;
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

bool TextPaster::menuBarPasteEnabled(Accessibility& ax, qint32 processID, const Clock& clock, double timeLimit) {
  const AXElement application = ax.applicationElement(processID);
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
