#pragma once

#include <QAbstractButton>
#include <QColor>

class QHBoxLayout;

namespace wendril {

// A plain button of the chat panel: its label is the row of widgets it holds, drawn on an
// optional rounded fill and outline.
class ChatPanelButton final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ChatPanelButton(const QString& accessibleName, QWidget* parent = nullptr);

  QHBoxLayout* row() const { return content; }
  void setFrame(const QColor& fill, const QColor& outline, qreal outlineWidth, qreal radius);

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override;

 private:
  QHBoxLayout* content;
  QColor fill = Qt::transparent;
  QColor outline = Qt::transparent;
  qreal outlineWidth = 0;
  qreal radius = 0;
};

}  // namespace wendril
