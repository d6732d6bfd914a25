#include "assistant/FennowChatPanel.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace wendril {

namespace {

// The bubble's darkest colour, under its own gradient where nothing blends the window.
const QColor opaqueBase = QColor::fromRgbF(0.1f, 0.1f, 0.1f);
const char* const showWithoutActivatingProperty = "_q_showWithoutActivating";

}  // namespace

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
  applyShape();
}

void FennowChatPanel::setTranslucent(bool value) {
  if (translucent == value) return;
  translucent = value;
  applyShape();
  update();
}

QRegion FennowChatPanel::opaqueShape() const {
  if (width() <= 0 || height() <= 0) return {};
  QBitmap bitmap(size());
  bitmap.fill(Qt::color0);
  QPainter painter(&bitmap);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::color1);
  painter.drawRoundedRect(contentWidget->geometry(), cornerRadius, cornerRadius);
  painter.end();
  return QRegion(bitmap);
}

void FennowChatPanel::applyShape() {
  if (translucent) {
    clearMask();
  } else {
    setMask(opaqueShape());
  }
}

void FennowChatPanel::setAcceptsFocus(bool value) {
  if (acceptsFocus() == value) return;
  const Qt::WindowFlags flags = windowFlags().setFlag(Qt::WindowDoesNotAcceptFocus, !value);
  // Told to the window as it is: setting the widget's flags would re-create a shown window.
  overrideWindowFlags(flags);
  setAttribute(Qt::WA_ShowWithoutActivating, !value);
  if (QWindow* handle = windowHandle()) {
    handle->setFlags(flags);
    handle->setProperty(showWithoutActivatingProperty, !value);
  }
}

void FennowChatPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!translucent) {
    painter.setClipRegion(opaqueShape());
    painter.fillRect(rect(), opaqueBase);
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Layers of faint black, offset downwards, fading outwards.
  const QRectF bubble = QRectF(contentWidget->geometry()).translated(0, 8);
  const int layers = 12;
  for (int i = layers; i >= 1; --i) {
    const qreal grow = i * 1.6;
    QPainterPath layer;
    layer.addRoundedRect(bubble.adjusted(-grow, -grow, grow, grow), cornerRadius + grow, cornerRadius + grow);
    painter.fillPath(layer, QColor(0, 0, 0, 10));
  }
}

void FennowChatPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyShape();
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
