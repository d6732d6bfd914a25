/*
 * Assembles the closing page of the setup from top to bottom: a check mark and title, a drawn
 * imitation of a desktop panel, the list of hints, and the start button. Everything is built once
 * in the constructor, and the panel is made of plain labels that react to nothing. The only
 * control is the button, whose click runs the completion callback. The static bullets and
 * panelClockText supply the texts and can be used without a widget.
 */
#include "onboarding/DoneStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/LocaleDates.h"
#include "onboarding/BulletPoint.h"
#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QStringList& DoneStep::bullets() {
  // The tray menu opens the settings and the histories; the rest lives in Settings….
  static const QStringList lines = {
      QStringLiteral("Open Settings… to switch your microphone"),
      QStringLiteral("Open Settings… to change your recording shortcuts"),
      QStringLiteral("Open Settings… to toggle text cleanup on/off"),
      QStringLiteral("Open Settings… to edit the cleanup prompt"),
      QStringLiteral("Open your copy history and voice history"),
  };
  return lines;
}

QString DoneStep::panelClockText(const QDateTime& now, const QLocale& locale) {
  // The locale orders and punctuates the fields; the hour follows its 12- or 24-hour clock.
  return LocaleDates::fromSkeleton(now, QStringLiteral("EEEMMMdjmm"), locale);
}

// The clock label is filled from now once and does not tick while the page is open.
DoneStep::DoneStep(std::function<void()> onComplete, QDateTime now, QWidget* parent)
    : QWidget(parent), onComplete(std::move(onComplete)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(20);
  // This stretch and the one after the list share the spare height, which centres the content and
  // holds the button at the bottom.
  page->addStretch(1);

  auto* check = new QLabel(this);
  check->setPixmap(style::checkmarkCircle(48));
  page->addWidget(check, 0, Qt::AlignHCenter);
  auto* title = style::label(QStringLiteral("You're All Set!"), style::TextStyle::body, style::primary(), this);
  // Replaces the body font set by style::label with a larger bold one.
  title->setFont(style::systemFont(28, QFont::Bold));
  page->addWidget(title, 0, Qt::AlignHCenter);
  page->addWidget(style::label(QStringLiteral("Wendril lives in your system tray"), style::TextStyle::callout,
                               style::secondary(), this),
                  0, Qt::AlignHCenter);

  // The page has no margins of its own, so this wrapper insets the strip by 40 pixels on each
  // side; the list and the button get theirs the same way.
  auto* stripBox = new QWidget(this);
  auto* stripMargins = new QHBoxLayout(stripBox);
  stripMargins->setContentsMargins(40, 0, 40, 0);
  // A desktop panel as this desktop has one: the applications menu on the left, then the tray
  // with Wendril's icon among the usual ones, and the clock.
  auto* strip = new QFrame(stripBox);
  // The style sheet selects by this name. Without it the background and rounded corners would not
  // apply, and a selector by type such as QFrame would also match the labels inside, because
  // QLabel is a QFrame.
  strip->setObjectName(QStringLiteral("panelStrip"));
  strip->setAccessibleName(QStringLiteral("Desktop panel"));
  strip->setStyleSheet(QStringLiteral("#panelStrip { background: %1; border-radius: 8px; }").arg(panelColor.name()));
  auto* items = new QHBoxLayout(strip);
  items->setContentsMargins(12, 8, 12, 8);
  items->setSpacing(10);
  // Returns the label so that the tray icon can be kept and named; the other glyphs ignore the
  // result.
  const auto addGlyph = [&](const QPixmap& pixmap) {
    auto* glyph = new QLabel(strip);
    glyph->setPixmap(pixmap);
    items->addWidget(glyph, 0, Qt::AlignVCenter);
    return glyph;
  };
  const QColor panelText(0xE6, 0xE6, 0xE6);
  addGlyph(style::symbol(QStringLiteral("view-app-grid-symbolic"), 16, panelText));
  // Pushes everything added after it to the right end of the strip.
  items->addStretch(1);
  addGlyph(style::symbol(QStringLiteral("wifi"), 13, panelText));
  addGlyph(style::symbol(QStringLiteral("audio-volume-high-symbolic"), 13, panelText));
  trayGlyph = addGlyph(style::trayIcon(16, style::orange()));
  trayGlyph->setAccessibleName(QStringLiteral("Wendril"));
  clock = new QLabel(panelClockText(now, QLocale()), strip);
  clock->setTextFormat(Qt::PlainText);
  clock->setFont(style::font(style::TextStyle::caption));
  // QColor::name() yields "#e6e6e6" here, a form style sheets accept.
  clock->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(panelText.name()));
  items->addWidget(clock, 0, Qt::AlignVCenter);
  stripMargins->addWidget(strip);
  page->addWidget(stripBox);

  auto* listBox = new QWidget(this);
  auto* list = new QVBoxLayout(listBox);
  list->setContentsMargins(40, 0, 40, 0);
  list->setSpacing(8);
  list->addWidget(style::label(QStringLiteral("From the tray menu you can:"), style::TextStyle::callout,
                               style::secondary(), listBox));
  for (const QString& line : bullets()) list->addWidget(new BulletPoint(line, listBox));
  page->addWidget(listBox);
  page->addStretch(1);

  auto* buttonBox = new QWidget(this);
  auto* buttonLayout = new QVBoxLayout(buttonBox);
  buttonLayout->setContentsMargins(40, 0, 40, 24);
  button = style::primaryStepButton(QStringLiteral("Start Using Wendril"), buttonBox);
  buttonLayout->addWidget(button);
  page->addWidget(buttonBox);
  connect(button, &QPushButton::clicked, this, [this] {
    // An empty callback is allowed and makes the click do nothing. The this-> is needed because
    // the parameter of the same name has been moved from.
    if (this->onComplete) this->onComplete();
  });
}

}  // namespace wendril
