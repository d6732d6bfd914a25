#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include "history/CopyHistoryEntry.h"

namespace wendril {

// The copy history's colours and fonts, derived from the palette so that light and dark
// desktops both read well.
namespace historyStyle {

// The text colour at an opacity (the "primary colour at N %").
QColor primary(const QPalette& palette, qreal opacity = 1.0);
// Text of lower rank: secondary, tertiary and quaternary.
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor quaternary(const QPalette& palette);
// The translucent fill of the header, the search field and the selected chip.
QColor material(const QPalette& palette);

QColor green();
QColor red();

// The entry kind's badge colour, symbol and row label.
QColor typeColor(CopyHistoryEntryType type);
QString typeSymbol(CopyHistoryEntryType type);
QString typeLabel(CopyHistoryEntryType type);

// A system font of `pixelSize` (the sizes the views give are device-independent pixels).
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
// As above, with digits of one width, so counts and ages do not jitter.
QFont monospacedDigitFont(int pixelSize);

}  // namespace historyStyle

}  // namespace wendril
