#pragma once

#include <QDateTime>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "assistant/FennowChatMessage.h"

class QKeyEvent;

class QVBoxLayout;

namespace wendril {

class FennowChatSession;
class Scheduler;

// The chat panel's content: one of the recording, the review of a spoken command with what
// was captured, the progress of an answer, the conversation, or nothing (the panel then hides
// itself), chosen from the session's state. Main thread only.
class ContextBubbleView final : public QWidget {
  Q_OBJECT

 public:
  enum class BubbleState { recording, review, thinking, response, empty };
  enum class BundleAction { send, trello, copy };
  enum class NoteSaveState { none, saved, failed };

  // A removable summary of the captured context.
  struct ContextChip {
    QString id;
    QString key;
    QString icon;
    QString text;
    bool operator==(const ContextChip&) const = default;
  };

  // A short message above the bubble's content, such as how a Trello hand-off ended. Its texts
  // are shown as plain text.
  struct Notice {
    QString title;
    QString detail;
    bool isProblem = false;
    bool operator==(const Notice&) const = default;
  };

  using BundleHandler = std::function<void(const QString& command, const std::optional<QString>& context)>;

  static constexpr int bubbleWidth = 380;
  static constexpr double savedNoteSeconds = 2.0;
  // How long good news stays; a problem stays until the user closes it or acts.
  static constexpr double noticeSeconds = 5.0;
  static constexpr int transcriptMaxHeight = 500;
  // What the conversation lays out at most, so a huge answer costs no more than a long one:
  // characters of one message, and of all shown messages together.
  static constexpr qsizetype shownMessageLength = 6000;
  static constexpr qsizetype shownTranscriptLength = 12000;
  static constexpr int chipSpacing = 6;
  static inline const QString appChipKey = QStringLiteral("app");
  static inline const QString urlChipKey = QStringLiteral("url");

  explicit ContextBubbleView(FennowChatSession& session, QWidget* parent = nullptr);
  ~ContextBubbleView() override;

  // Hides the panel.
  std::function<void()> onMinimize;
  // Hands the bundle to the chat assistant; returns at once.
  BundleHandler onSendToWendril;
  // Turns the bundle into a Trello card; may be absent.
  BundleHandler onSendToTrello;
  // Puts the text on the clipboard.
  std::function<void(const QString& text)> onCopyBundle;
  // Opens a link of an answer the user clicked.
  std::function<void(const QUrl& url)> openLink;
  // The note's day and the "Saved!" reset; tests set them.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  Scheduler* scheduler;

  FennowChatSession& session() const { return chatSession; }
  // Whether the Trello action is offered; the panel asks anew each time it shows.
  bool isTrelloConfigured() const { return trelloConfigured; }
  void setTrelloConfigured(bool value);

  // Which state the session calls for, in order of priority.
  static BubbleState bubbleState(const FennowChatSession& session);
  BubbleState shownState() const { return currentState; }
  // The height the bubble takes at its fixed width.
  int preferredHeight() const;

  // Shows `notice` above whatever the bubble shows, replacing an earlier one. While a notice is
  // up, the bubble does not hide itself for having nothing else to show.
  void showNotice(const Notice& notice);
  void clearNotice();
  const std::optional<Notice>& notice() const { return currentNotice; }

  // Review.
  static QString bundleText(const QString& command, const std::optional<QString>& context);
  static BundleAction defaultCommandAction(const QString& command);
  void selectDefaultAction(const QString& command);
  int selectedActionIndex() const { return selectedAction; }
  int lastActionIndex() const { return trelloConfigured ? 2 : 1; }
  void sendBundle(const QString& command, const std::optional<QString>& context);
  void sendBundleToTrello(const QString& command, const std::optional<QString>& context);
  void copyBundle(const QString& command, const std::optional<QString>& context);
  // Keys of the review, only while it is on screen and only in this panel.
  void installKeyMonitor(const QString& command, const std::optional<QString>& context);
  // True when the key was used (and swallowed).
  bool handleKeyDown(const QKeyEvent& event, const QString& command, const std::optional<QString>& context);
  void removeKeyMonitor();
  bool hasKeyMonitor() const { return keyMonitor.has_value(); }

  // Captured context.
  QList<ContextChip> contextChips(const QString& context) const;
  static QString contextPreviewText(const QString& context);
  void removeContextChip(const QString& key);
  const QSet<QString>& removedContextKeys() const { return removedKeys; }
  // The context the bundle carries: the captured one without what the user removed.
  std::optional<QString> bundleContext(const std::optional<QString>& context) const;
  // The name of the applications whose windows gave the context.
  QString capturedApplicationName() const;

  // Conversation.
  // A message as the panel shows it: its text cut to the bound, and how much was left out.
  struct ShownMessage {
    FennowChatMessage message;
    QString text;
    qsizetype hiddenLength = 0;
  };
  // The newest messages that fit the bounds, oldest first (the newest one always), and how
  // many older ones were left out.
  static QList<ShownMessage> shownMessages(const QList<FennowChatMessage>& visible, qsizetype* hiddenEarlier);
  void copyMessageText(const FennowChatMessage& message);
  void saveAsNote();
  NoteSaveState noteSaveState() const { return savedNote; }
  QString saveNoteLabel() const;
  // Why the last save failed.
  const QString& lastNoteSaveError() const { return noteSaveError; }
  bool isPulsing() const { return pulsing; }
  // The conversation's scroll area while it is on screen.
  QScrollArea* transcript() const { return transcriptArea; }

 signals:
  // The bubble's content changed its height.
  void preferredHeightChanged();
  // Another state came on screen.
  void shownStateChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct KeyMonitor {
    QString command;
    std::optional<QString> context;
  };

  void scheduleRefresh();
  void refresh();
  void enterState(BubbleState state);
  QWidget* buildBody(BubbleState state);
  QWidget* recordingSection();
  QWidget* thinkingSection();
  QWidget* reviewSection();
  QWidget* responseSection();
  QWidget* capturedContextSection(const QString& context);
  QWidget* screenshotStrip();
  QWidget* contextChipView(const ContextChip& chip);
  QWidget* actionBar(const QString& command, const std::optional<QString>& context);
  QWidget* actionButton(int index, BundleAction action, const QString& command, const std::optional<QString>& context,
                        bool compact);
  QWidget* threadSection(const QList<FennowChatMessage>& visible);
  QWidget* threadTopBar();
  QWidget* transcriptList(const QList<FennowChatMessage>& visible);
  QWidget* messageRow(const ShownMessage& shown);
  QWidget* copyLastResponseButton(const FennowChatMessage& message);
  QWidget* closeButton(qreal opacity);
  QWidget* noticeBanner(const Notice& notice, bool alone);
  void runSelectedAction(const QString& command, const std::optional<QString>& context);
  void endReview();
  void scrollTranscriptToEnd();

  FennowChatSession& chatSession;
  bool trelloConfigured = false;
  QVBoxLayout* stack;
  QPointer<QWidget> body;
  QPointer<QWidget> noticeWidget;
  std::optional<Notice> currentNotice;
  quint64 noticeGeneration = 0;
  BubbleState currentState = BubbleState::empty;
  bool stateShown = false;
  bool refreshPending = false;
  bool sessionAlive = true;
  qsizetype shownMessageCount = 0;
  QPointer<QScrollArea> transcriptArea;

  QSet<QString> removedKeys;
  int selectedAction = 0;
  std::optional<KeyMonitor> keyMonitor;
  bool pulsing = false;
  NoteSaveState savedNote = NoteSaveState::none;
  QString noteSaveError;
};

}  // namespace wendril
