#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <limits>

namespace wendril {

// A row of items that wraps onto new rows when the next item would pass the available
// width; each item keeps its ideal size. The first item of a row never wraps.
class FlowLayout final : public QLayout {
 public:
  struct Arrangement {
    QList<QPointF> positions;
    QSizeF size;
  };

  explicit FlowLayout(qreal spacing, QWidget* parent = nullptr);
  ~FlowLayout() override;

  // Positions of items of the given sizes within `availableWidth` (infinite: one row), and
  // the size they take; the width counts the spacing after the widest row's last item.
  static Arrangement arrange(qreal availableWidth, const QList<QSizeF>& sizes, qreal spacing);
  static constexpr qreal unbounded = std::numeric_limits<qreal>::infinity();

  qreal flowSpacing() const { return gap; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 private:
  QList<QSizeF> itemSizes() const;

  qreal gap;
  QList<QLayoutItem*> items;
};

}  // namespace wendril
