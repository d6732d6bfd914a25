#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

#include "app/OverlayMessage.h"

namespace wendril {

// The pill's content: a dark capsule sized to its row (indicator, then title over an
// optional subtitle), centred in the view. Dots pulse; the spinner turns. Translucent where a
// compositing manager blends it; opaque otherwise, its window then shaped to the capsule.
class OverlayPillView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int rowSpacing = 10;
  static constexpr int lineSpacing = 2;
  static constexpr int horizontalPadding = 16;
  static constexpr int verticalPadding = 10;
  static constexpr int dotDiameter = 10;
  static constexpr int spinnerDiameter = 16;
  static constexpr int checkMarkDiameter = 18;
  static constexpr int subtitleMaxLines = 2;
  // The capsule's fill where nothing blends it with the desktop: 85 % black over a light one.
  static inline const QColor opaqueFill = QColor(32, 32, 32);

  OverlayPillView(OverlayMessage message, std::function<void()> onTap, QWidget* parent = nullptr);

  const OverlayMessage& message() const { return pillMessage; }
  const std::function<void()>& onTap() const { return tapHandler; }
  bool isPulsing() const { return pulsing; }

  // The capsule's rectangle within the view.
  QRectF capsuleRect() const;
  // The pixels the capsule covers, drawn without smoothing: the window's shape when opaque.
  QRegion capsuleRegion() const;
  // Draws the capsule solid, and nothing around it.
  void setOpaque(bool value);
  bool isOpaque() const { return opaque; }
  // The subtitle as laid out, one string per line (at most two, the last elided).
  QStringList subtitleLines() const;
  // The opacity a dot is drawn with now.
  double dotOpacity() const { return currentDotOpacity; }

  static QFont titleFont();
  static QFont subtitleFont();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Layout {
    QSizeF indicatorSize;
    double textWidth = 0;
    double titleHeight = 0;
    QStringList subtitle;
    double subtitleLineHeight = 0;
    QSizeF contentSize;
  };
  Layout layout() const;
  void paintIndicator(QPainter& painter, const QRectF& rect) const;

  OverlayMessage pillMessage;
  std::function<void()> tapHandler;
  bool pulsing = false;
  bool opaque = false;
  double currentDotOpacity = 1.0;
  double spinnerAngle = 0;
  QVariantAnimation pulse;
  QVariantAnimation spin;
};

}  // namespace wendril
