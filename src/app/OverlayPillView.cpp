/*
 * Draws one overlay message as a capsule and answers where that capsule lies. Measuring comes
 * first: layout() works from the current width and the message, capsuleRect() centres the result,
 * and painting, the window region and hit-testing take their geometry from these two. Nothing
 * measured is stored, so a resize needs no invalidation. Two looping animations write the dot
 * opacity and spinner angle and ask for a repaint; showEvent starts the one the indicator needs.
 * The opaque flag selects between a blended, smoothed capsule and a solid one with hard edges.
 */
#include "app/OverlayPillView.h"

#include <QBitmap>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

namespace wendril {

namespace {

constexpr double pulseLowOpacity = 0.4;
constexpr int pulseHalfPeriodMs = 600;
constexpr int spinnerPeriodMs = 1000;
constexpr int spinnerSpokes = 12;

}  // namespace

OverlayPillView::OverlayPillView(OverlayMessage message, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), pillMessage(std::move(message)), tapHandler(std::move(onTap)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  // Clicking the pill must not pull keyboard focus to it.
  setFocusPolicy(Qt::NoFocus);

  // Ease in and out over 0.6 s, then back, for ever.
  pulse.setStartValue(1.0);
  // One loop lasts 1200 ms and runs from 1.0 through 0.4 at the halfway key to 1.0 again, so its
  // end meets its start and the repeat shows no jump.
  pulse.setKeyValueAt(0.5, pulseLowOpacity);
  pulse.setEndValue(1.0);
  pulse.setDuration(2 * pulseHalfPeriodMs);
  pulse.setLoopCount(-1);
  pulse.setEasingCurve(QEasingCurve::InOutSine);
  connect(&pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    currentDotOpacity = value.toDouble();
    update();
  });

  // 0 and 360 degrees look the same, so the endless loop has no visible seam.
  spin.setStartValue(0.0);
  spin.setEndValue(360.0);
  spin.setDuration(spinnerPeriodMs);
  spin.setLoopCount(-1);
  connect(&spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    spinnerAngle = value.toDouble();
    update();
  });
}

QFont OverlayPillView::titleFont() {
  QFont font;
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  return font;
}

QFont OverlayPillView::subtitleFont() {
  QFont font;
  font.setPixelSize(12);
  font.setWeight(QFont::Medium);
  return font;
}

// Measures the row without painting. Any indicator other than the spinner or check mark is sized
// as a dot, matching the default branch in paintIndicator.
OverlayPillView::Layout OverlayPillView::layout() const {
  Layout result;
  switch (pillMessage.indicator()) {
    case OverlayMessage::Indicator::spinner:
      result.indicatorSize = QSizeF(spinnerDiameter, spinnerDiameter);
      break;
    case OverlayMessage::Indicator::checkMark:
      result.indicatorSize = QSizeF(checkMarkDiameter, checkMarkDiameter);
      break;
    default:
      result.indicatorSize = QSizeF(dotDiameter, dotDiameter);
  }

  // The text column may take what the view leaves after padding and indicator.
  const double available = std::max(1.0, width() - 2.0 * horizontalPadding - result.indicatorSize.width() - rowSpacing);
  const QFontMetricsF titleMetrics(titleFont());
  result.titleHeight = titleMetrics.height();
  // A short title narrows the capsule and a long one stops at the space available. In a 300 pixel
  // view with a dot, 300 - 32 - 10 - 10 leaves 248, so a 90 pixel title gives 90 and a 310 pixel
  // one gives 248, to be elided when painted.
  result.textWidth = std::min(available, titleMetrics.horizontalAdvance(pillMessage.title()));

  if (const auto subtitle = pillMessage.subtitle()) {
    const QFontMetricsF metrics(subtitleFont());
    result.subtitleLineHeight = metrics.height();
    QTextLayout textLayout(*subtitle, subtitleFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textLayout.setTextOption(option);
    textLayout.beginLayout();
    double widest = 0;
    while (true) {
      QTextLine line = textLayout.createLine();
      if (!line.isValid()) break;
      // The line holds no text until it has a width; textStart, textLength and naturalTextWidth
      // are meaningful only after this call.
      line.setLineWidth(available);
      // With a maximum of two lines this holds once one line is stored. A subtitle that fits on
      // one line never gets here, because the next createLine is invalid and ends the loop.
      if (result.subtitle.size() == subtitleMaxLines - 1) {
        // The last line allowed takes the rest of the text, elided to fit.
        const QString rest = subtitle->mid(line.textStart());
        const QString elided = metrics.elidedText(rest, Qt::ElideRight, available);
        result.subtitle.append(elided);
        widest = std::max(widest, metrics.horizontalAdvance(elided));
        break;
      }
      // Trimming drops the space left at the point where the line wrapped.
      const QString text = subtitle->mid(line.textStart(), line.textLength()).trimmed();
      result.subtitle.append(text);
      widest = std::max(widest, std::min(available, line.naturalTextWidth()));
    }
    textLayout.endLayout();
    result.textWidth = std::max(result.textWidth, widest);
  }

  // The spacing is added once, between title and subtitle, and not between subtitle lines. A title
  // of 16 with two lines of 15 gives 16 + 2 + 30 = 48. paintEvent repeats this sum, so the two
  // must change together.
  const double textHeight =
      result.titleHeight +
      (result.subtitle.isEmpty() ? 0.0 : lineSpacing + result.subtitle.size() * result.subtitleLineHeight);
  result.contentSize = QSizeF(result.indicatorSize.width() + rowSpacing + result.textWidth,
                              std::max(result.indicatorSize.height(), textHeight));
  return result;
}

// Adds the padding and centres the result. Content of 120 by 34 in a 300 by 80 view gives a 152 by
// 54 capsule at (74, 13). A view smaller than the capsule gives a negative origin.
QRectF OverlayPillView::capsuleRect() const {
  const Layout l = layout();
  const QSizeF size(l.contentSize.width() + 2 * horizontalPadding, l.contentSize.height() + 2 * verticalPadding);
  return QRectF(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
}

QStringList OverlayPillView::subtitleLines() const { return layout().subtitle; }

QRegion OverlayPillView::capsuleRegion() const {
  // A view without area has no pixels to paint a mask on, so its region is empty.
  if (width() <= 0 || height() <= 0) return {};
  const QRectF capsule = capsuleRect();
  QBitmap bitmap(size());
  bitmap.fill(Qt::color0);
  QPainter painter(&bitmap);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::color1);
  painter.drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
  // Painting must be finished before the bitmap is read; the region is then made of the pixels set
  // to color1.
  painter.end();
  return QRegion(bitmap);
}

// Changes only how the capsule is painted; the window's shape is not set here.
void OverlayPillView::setOpaque(bool value) {
  if (opaque == value) return;
  opaque = value;
  update();
}

// A check mark is static, so it starts neither animation and causes no periodic repaints.
void OverlayPillView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  pulsing = true;
  const auto indicator = pillMessage.indicator();
  if (indicator == OverlayMessage::Indicator::spinner) {
    if (spin.state() != QAbstractAnimation::Running) spin.start();
  } else if (indicator != OverlayMessage::Indicator::checkMark) {
    if (pulse.state() != QAbstractAnimation::Running) pulse.start();
  }
}

void OverlayPillView::paintEvent(QPaintEvent*) {
  const Layout l = layout();
  const QRectF capsule = capsuleRect();

  QPainter painter(this);
  if (opaque) {
    // Exactly the pixels of the window's shape: a smoothed edge would blend with black.
    painter.setClipRegion(capsuleRegion());
    // The fill covers the whole view, but the clip limits it to the capsule. The clip is lifted
    // afterwards so that it does not cut the smoothed indicator and text.
    painter.fillRect(rect(), opaqueFill);
    painter.setClipping(false);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Qt::NoPen);
  if (!opaque) {
    painter.setBrush(QColor(0, 0, 0, qRound(0.85 * 255)));
    const double radius = capsule.height() / 2.0;
    painter.drawRoundedRect(capsule, radius, radius);
  }

  const QRectF content(capsule.topLeft() + QPointF(horizontalPadding, verticalPadding), l.contentSize);
  const QRectF indicatorRect(QPointF(content.left(), content.center().y() - l.indicatorSize.height() / 2.0),
                             l.indicatorSize);
  paintIndicator(painter, indicatorRect);

  // The text block is centred on the same line as the indicator, so a title without a subtitle
  // sits level with it.
  const double textHeight =
      l.titleHeight + (l.subtitle.isEmpty() ? 0.0 : lineSpacing + l.subtitle.size() * l.subtitleLineHeight);
  const double textLeft = indicatorRect.right() + rowSpacing;
  double y = content.center().y() - textHeight / 2.0;

  painter.setPen(Qt::white);
  painter.setFont(titleFont());
  // The spare pixel keeps a title that measures exactly textWidth from being elided or cut over a
  // fraction of a pixel.
  painter.drawText(QRectF(textLeft, y, l.textWidth + 1, l.titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(titleFont()).elidedText(pillMessage.title(), Qt::ElideRight, l.textWidth + 1));
  y += l.titleHeight + lineSpacing;

  painter.setFont(subtitleFont());
  painter.setPen(QColor(255, 255, 255, qRound(0.8 * 255)));
  // These lines were wrapped and elided by layout(), so they are drawn as they stand.
  for (const QString& line : l.subtitle) {
    painter.drawText(QRectF(textLeft, y, l.textWidth + 1, l.subtitleLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     line);
    y += l.subtitleLineHeight;
  }
}

// Each branch saves and restores the painter, so its pen, brush and rotation do not reach the text
// drawn next.
void OverlayPillView::paintIndicator(QPainter& painter, const QRectF& rect) const {
  const QColor color = pillMessage.indicatorColor();
  switch (pillMessage.indicator()) {
    case OverlayMessage::Indicator::spinner: {
      painter.save();
      painter.translate(rect.center());
      // Rounds the angle down to a whole spoke, so the spinner ticks in steps of 30 degrees: 100
      // becomes 3 * 30 = 90.
      painter.rotate(std::floor(spinnerAngle / (360.0 / spinnerSpokes)) * (360.0 / spinnerSpokes));
      QPen pen(color);
      pen.setWidthF(1.6);
      pen.setCapStyle(Qt::RoundCap);
      for (int spoke = 0; spoke < spinnerSpokes; ++spoke) {
        QColor spokeColor = color;
        // Opacity climbs from 0.3125 on the first spoke to 1.0 on the twelfth. The spokes are laid
        // clockwise, the way the spinner turns, so the brightest leads and the rest fade behind
        // it.
        spokeColor.setAlphaF(0.25 + 0.75 * (spoke + 1) / spinnerSpokes);
        pen.setColor(spokeColor);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -rect.height() * 0.25), QPointF(0, -rect.height() * 0.47));
        painter.rotate(360.0 / spinnerSpokes);
      }
      painter.restore();
      break;
    }
    case OverlayMessage::Indicator::checkMark: {
      painter.save();
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(rect);
      QPen pen(Qt::white);
      pen.setWidthF(2.2);
      pen.setCapStyle(Qt::RoundCap);
      pen.setJoinStyle(Qt::RoundJoin);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      QPainterPath tick;
      // The points are fractions of the circle's rectangle, so the tick scales with it. At a
      // diameter of 18 the stroke starts at (5.04, 9.36), turns at (7.92, 12.24) and ends at
      // (13.14, 6.3).
      tick.moveTo(rect.left() + rect.width() * 0.28, rect.top() + rect.height() * 0.52);
      tick.lineTo(rect.left() + rect.width() * 0.44, rect.top() + rect.height() * 0.68);
      tick.lineTo(rect.left() + rect.width() * 0.73, rect.top() + rect.height() * 0.35);
      painter.drawPath(tick);
      painter.restore();
      break;
    }
    default: {
      painter.save();
      painter.setPen(Qt::NoPen);
      QColor dot = color;
      dot.setAlphaF(currentDotOpacity);
      painter.setBrush(dot);
      painter.drawEllipse(rect);
      painter.restore();
    }
  }
}

// Tests the capsule's bounding rectangle, so its rounded-off corners count as hits too. The view
// is still used after the handler returns, so a handler that closes the pill must defer deleting
// it.
void OverlayPillView::mouseReleaseEvent(QMouseEvent* event) {
  if (tapHandler && event->button() == Qt::LeftButton && capsuleRect().contains(event->position())) {
    tapHandler();
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace wendril
