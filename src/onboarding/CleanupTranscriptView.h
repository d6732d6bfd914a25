#pragma once

#include <QScrollArea>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace wendril {

// One cleanup exchange: what was sent to the cleanup model and what it returned, selectable
// for copying, with "Done".
class CleanupTranscriptView : public QScrollArea {
  Q_OBJECT

 public:
  static inline const QString fallbackText =
      QStringLiteral("Cleanup fell back because the selected model was unavailable or returned no usable output.");

  // `rawModelOutput` is absent when the cleanup fell back.
  CleanupTranscriptView(const QString& prompt, const QString& inputText, const std::optional<QString>& rawModelOutput,
                        std::function<void()> onClose, QWidget* parent = nullptr);

  static QString sentText(const QString& prompt, const QString& inputText);
  static QString returnedText(const std::optional<QString>& rawModelOutput);

  QLabel* sentBody() const { return sent; }
  QLabel* returnedBody() const { return returned; }
  QPushButton* doneButton() const { return done; }

 private:
  std::function<void()> onClose;
  QLabel* sent;
  QLabel* returned;
  QPushButton* done;
};

}  // namespace wendril
