/*
 * Supplies the copy history's colours, fonts and per-type badges as plain functions without state.
 * The ranked text colours all come from primary(), which thins the palette's text colour, so they
 * follow a palette change as soon as the caller asks again. The status and type colours are fixed
 * and ignore the palette.
 */
#include "history/HistoryStyle.h"

#include <QApplication>

namespace wendril::historyStyle {

QColor primary(const QPalette& palette, qreal opacity) {
  QColor color = palette.color(QPalette::WindowText);
  // Replaces the palette colour's own alpha instead of scaling it, so 0.05 means 5 % even if the
  // text colour was already translucent.
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

QColor secondary(const QPalette& palette) { return primary(palette, 0.62); }
QColor tertiary(const QPalette& palette) { return primary(palette, 0.48); }
QColor quaternary(const QPalette& palette) { return primary(palette, 0.40); }

QColor material(const QPalette& palette) {
  QColor color = palette.color(QPalette::Base);
  color.setAlphaF(0.72f);
  return color;
}

QColor green() { return QColor(0x2F, 0xA8, 0x4F); }
QColor red() { return QColor(0xE0, 0x3B, 0x30); }

QColor typeColor(CopyHistoryEntryType type) {
  switch (type) {
    case CopyHistoryEntryType::voice:
      return QColor(0x0A, 0x7A, 0xF0);
    case CopyHistoryEntryType::clipboard:
      return QColor(0xA0, 0x4E, 0xD0);
    case CopyHistoryEntryType::file:
      return QColor(0xF0, 0x8A, 0x00);
  }
  // Reached only by a value outside the enumerators; the colour is then invalid, as the two
  // functions below then return an empty string.
  return {};
}

QString typeSymbol(CopyHistoryEntryType type) {
  switch (type) {
    case CopyHistoryEntryType::voice:
      return QStringLiteral("waveform");
    case CopyHistoryEntryType::clipboard:
      return QStringLiteral("doc.on.clipboard");
    case CopyHistoryEntryType::file:
      return QStringLiteral("doc.fill");
  }
  return {};
}

QString typeLabel(CopyHistoryEntryType type) {
  switch (type) {
    case CopyHistoryEntryType::voice:
      return QStringLiteral("Voice");
    case CopyHistoryEntryType::clipboard:
      return QStringLiteral("Clipboard");
    case CopyHistoryEntryType::file:
      return QStringLiteral("File");
  }
  return {};
}

QFont font(int pixelSize, QFont::Weight weight) {
  QFont result = QApplication::font();
  // The pixel size overrides the application font's point size; its family carries over.
  result.setPixelSize(pixelSize);
  result.setWeight(weight);
  return result;
}

QFont monospacedDigitFont(int pixelSize) {
  // The desktop's sans faces (DejaVu, Noto, Cantarell) draw digits of one width already.
  return font(pixelSize);
}

}  // namespace wendril::historyStyle
