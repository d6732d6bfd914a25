#include "assistant/FennowChatPanel.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace wendril {

FennowChatPanel::FennowChatPanel(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), contentWidget(content) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QStringLiteral("Wendril Chat"));
  setAccessibleName(QStringLiteral("Wendril Chat"));
  setFocusPolicy(Qt::StrongFocus);
  content->setParent(this);
  content->move(shadowMargin, shadowMargin / 2);
  fitToContent();
}

void FennowChatPanel::fitToContent() {
  const QSize inner(contentWidget->width(), contentWidget->height());
  setFixedSize(inner.width() + 2 * shadowMargin, inner.height() + shadowMargin + shadowMargin / 2);
}

void FennowChatPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Layers of faint black, offset downwards, fading outwards.
  const QRectF bubble = QRectF(contentWidget->geometry()).translated(0, 8);
  const int layers = 12;
  for (int i = layers; i >= 1; --i) {
    const qreal grow = i * 1.6;
    QPainterPath layer;
    layer.addRoundedRect(bubble.adjusted(-grow, -grow, grow, grow), 16 + grow, 16 + grow);
    painter.fillPath(layer, QColor(0, 0, 0, 10));
  }
}

void FennowChatPanel::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (onCloseRequested) onCloseRequested();
}

void FennowChatPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
  QWidget::mousePressEvent(event);
}

void FennowChatPanel::mouseMoveEvent(QMouseEvent* event) {
  if (dragOffset && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - *dragOffset);
  QWidget::mouseMoveEvent(event);
}

void FennowChatPanel::mouseReleaseEvent(QMouseEvent* event) {
  dragOffset.reset();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace wendril
