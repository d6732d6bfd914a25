#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <optional>

namespace wendril {

// The chat panel's window: frameless, above other windows, able to take the keyboard, moved
// by dragging its background, with a soft shadow around the content. Closing it only asks
// `onCloseRequested`; the window stays.
class FennowChatPanel final : public QWidget {
  Q_OBJECT

 public:
  // Room around the content for the shadow.
  static constexpr int shadowMargin = 24;

  explicit FennowChatPanel(QWidget* content);

  QWidget* content() const { return contentWidget; }
  // Fits the window to the content's size.
  void fitToContent();

  std::function<void()> onCloseRequested;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* contentWidget;
  std::optional<QPoint> dragOffset;
};

}  // namespace wendril
