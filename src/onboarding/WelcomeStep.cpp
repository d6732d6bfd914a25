/*
 * Builds a page stacked in one vertical layout, and draws the icon it shows at the top. The
 * constructor creates every widget with a Qt parent, so the widget tree owns and deletes them.
 * Control leaves the page one way: a click on the button runs the callback handed to the
 * constructor. The icon drawing is static and needs no page to exist.
 */
#include "onboarding/WelcomeStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

QPixmap WelcomeStep::appIcon(int size) {
  const qreal ratio = 2.0;
  // The pixmap holds twice the pixels each way, but its ratio lets the painter work in logical
  // units: for 128 it has 256 x 256 pixels, drawn with coordinates 0 to 128.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 0, size);
  fill.setColorAt(0, style::orange().lighter(115));
  fill.setColorAt(1, style::orange().darker(110));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(0, 0, size, size), size * 24.0 / 128, size * 24.0 / 128);
  // Multiplied before dividing, since 5 / 8 alone is 0 in integers. For 128 the glyph is 80, which
  // leaves 24 on each side.
  const int glyph = size * 5 / 8;
  painter.drawPixmap(QPointF((size - glyph) / 2.0, (size - glyph) / 2.0), style::trayIcon(glyph, Qt::white));
  return pixmap;
}

WelcomeStep::WelcomeStep(std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent), onContinue(std::move(onContinue)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(20);
  // This stretch and its equal after the privacy box share the spare height, centring the content
  // and keeping the button at the bottom.
  page->addStretch(1);

  auto* icon = new QLabel(this);
  icon->setPixmap(appIcon(128));
  icon->setFixedSize(128, 128);
  page->addWidget(icon, 0, Qt::AlignHCenter);

  auto* name = style::label(QStringLiteral("Wendril"), style::TextStyle::body, style::primary(), this);
  name->setFont(style::systemFont(28, QFont::Bold));
  page->addWidget(name, 0, Qt::AlignHCenter);

  auto* pitch = style::label(QStringLiteral("Hold-to-talk speech-to-text\nfor your desktop"), style::TextStyle::title3,
                             style::secondary(), this);
  pitch->setAlignment(Qt::AlignCenter);
  page->addWidget(pitch, 0, Qt::AlignHCenter);

  auto* privacyBox = new QWidget(this);
  auto* privacyMargins = new QHBoxLayout(privacyBox);
  privacyMargins->setContentsMargins(24, 0, 24, 0);
  auto* privacy = new QFrame(privacyBox);
  privacy->setObjectName(QStringLiteral("privacy"));
  const QColor green = style::green();
  // The #privacy selector keeps the border off the labels inside the frame. Each arg() replaces
  // both uses of its marker, so the background and the border get the same green.
  privacy->setStyleSheet(QStringLiteral("#privacy { background: rgba(%1, %2, %3, 20); border: 1px solid rgba(%1, %2, "
                                        "%3, 51); border-radius: 10px; }")
                             .arg(green.red())
                             .arg(green.green())
                             .arg(green.blue()));
  auto* privacyRow = new QHBoxLayout(privacy);
  privacyRow->setContentsMargins(12, 12, 12, 12);
  privacyRow->setSpacing(8);
  auto* shield = new QLabel(privacy);
  shield->setPixmap(style::symbol(QStringLiteral("lock.shield.fill"), 20, green));
  privacyRow->addWidget(shield, 0, Qt::AlignVCenter);
  auto* privacyText = style::label(
      QStringLiteral("100% Private — Everything runs locally on your computer.\nNo cloud, no accounts, no data ever "
                     "leaves your machine."),
      style::TextStyle::callout, style::secondary(), privacy);
  privacyText->setWordWrap(true);
  privacyRow->addWidget(privacyText, 1);
  privacyMargins->addWidget(privacy);
  page->addWidget(privacyBox);
  page->addStretch(1);

  auto* buttonBox = new QWidget(this);
  auto* buttonLayout = new QVBoxLayout(buttonBox);
  buttonLayout->setContentsMargins(40, 0, 40, 24);
  button = style::primaryStepButton(QStringLiteral("Get Started"), buttonBox);
  buttonLayout->addWidget(button);
  page->addWidget(buttonBox);
  // The constructor's parameter hides the member and has been moved from, hence this->. An empty
  // callback makes the click do nothing; calling it would throw.
  connect(button, &QPushButton::clicked, this, [this] {
    if (this->onContinue) this->onContinue();
  });
}

}  // namespace wendril
