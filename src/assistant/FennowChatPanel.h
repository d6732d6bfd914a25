#pragma once

#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <optional>

namespace wendril {

// The chat panel's window: frameless, above other windows, moved by dragging its background.
// Translucent with a soft shadow around the content where a compositing manager blends it;
// otherwise the window takes the content's rounded shape and is drawn opaque. Closing it only
// asks `onCloseRequested`; the window stays.
class FennowChatPanel final : public QWidget {
  Q_OBJECT

 public:
  // Room around the content for the shadow.
  static constexpr int shadowMargin = 24;
  static constexpr int cornerRadius = 16;

  explicit FennowChatPanel(QWidget* content);

  QWidget* content() const { return contentWidget; }
  // Fits the window to the content's size.
  void fitToContent();

  // Translucent with a shadow, or opaque in the content's shape.
  void setTranslucent(bool value);
  bool isTranslucent() const { return translucent; }
  // The pixels the window keeps when opaque: the content's rounded rectangle.
  QRegion opaqueShape() const;

  // Whether the window may take the keyboard focus; one that may not is shown without being
  // activated and ignores clicks' requests for the focus.
  void setAcceptsFocus(bool value);
  bool acceptsFocus() const { return !windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus); }

  std::function<void()> onCloseRequested;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void applyShape();

  QWidget* contentWidget;
  bool translucent = true;
  std::optional<QPoint> dragOffset;
};

}  // namespace wendril
