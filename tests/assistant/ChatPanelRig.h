#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <memory>

#include "FakeChatBackend.h"
#include "assistant/ContextBubbleView.h"
#include "assistant/FennowChatSession.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"

namespace wendril::test {

// A chat session with a backend the test answers, and a bubble view over it with its
// closures recorded.
struct ChatPanelRig {
  struct Bundle {
    QString command;
    std::optional<QString> context;
    bool operator==(const Bundle&) const = default;
  };

  ChatPanelRig() {
    view.scheduler = &scheduler;
    view.now = [this] { return now; };
    view.onMinimize = [this] { ++minimizes; };
    view.onSendToWendril = [this](const QString& command, const std::optional<QString>& context) {
      sent.append({command, context});
    };
    view.onSendToTrello = [this](const QString& command, const std::optional<QString>& context) {
      trello.append({command, context});
    };
    view.onCopyBundle = [this](const QString& text) { copied.append(text); };
    view.openLink = [this](const QUrl& url) { opened.append(url); };
  }

  // Opens a review of `command` with `context`, as a processed recording does.
  void review(const QString& command, const std::optional<QString>& context, const QStringList& appNames = {}) {
    session.setIsRecording(true);
    session.setCapturedAppNames(appNames);
    QList<FennowChatCapturedWindow> windows;
    for (const QString& name : appNames) windows.append({name, std::nullopt, context});
    session.setCapturedWindows(windows);
    session.setIsRecording(false);
    session.setCapturedCommand(command);
    session.setCapturedScreenContext(context);
    session.setIsReviewingContext(true);
    settle();
  }

  // Lets queued work (a finished reply, the view's redraw after it) run its course.
  static void settle() {
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
  }

  // Adds a question and its answer to the conversation.
  void converse(const QString& question, const QString& answer) {
    FakeChatBackend& fake = *backend;
    session.send(question, std::nullopt);
    fake.reply(fake.calls.size() - 1, answer);
    settle();
  }

  std::shared_ptr<FakeChatBackend> backend = std::make_shared<FakeChatBackend>();
  FennowChatSession session{[](std::vector<float>) { return QtFuture::makeReadyFuture(std::optional<QString>()); },
                            [this]() -> std::shared_ptr<FennowChatBackend> { return backend; }};
  FakeScheduler scheduler;
  QDateTime now = QDateTime(QDate(2026, 3, 9), QTime(14, 30));
  ContextBubbleView view{session};
  int minimizes = 0;
  QList<Bundle> sent;
  QList<Bundle> trello;
  QStringList copied;
  QList<QUrl> opened;
};

// Renders a widget with its children onto a transparent picture.
inline QImage renderWidget(QWidget& widget) {
  widget.ensurePolished();
  if (widget.layout()) widget.layout()->activate();
  QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

}  // namespace wendril::test
