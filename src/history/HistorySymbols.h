#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace wendril {

// The copy history's symbols, by the names its views use ("trash", "doc.on.doc"...), drawn from
// the desktop's symbolic icon theme in one colour.
class HistorySymbols {
 public:
  // The freedesktop icon name that stands for `symbol`.
  static QString themeName(const QString& symbol);
  // `symbol` in `color`, `size` device-independent pixels square; never an empty picture.
  static QPixmap pixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);
};

}  // namespace wendril
