#include "onboarding/DoneStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "onboarding/BulletPoint.h"
#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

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
  // The locale's own hour and minute (and AM/PM where it has one); never the seconds.
  QString time = locale.timeFormat(QLocale::ShortFormat);
  time.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
  return locale.toString(now, QStringLiteral("ddd MMM d")) + QLatin1Char(' ') +
         locale.toString(now.time(), time.trimmed());
}

DoneStep::DoneStep(std::function<void()> onComplete, QDateTime now, QWidget* parent)
    : QWidget(parent), onComplete(std::move(onComplete)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(20);
  page->addStretch(1);

  auto* check = new QLabel(this);
  check->setPixmap(style::checkmarkCircle(48));
  page->addWidget(check, 0, Qt::AlignHCenter);
  auto* title = style::label(QStringLiteral("You're All Set!"), style::TextStyle::body, style::primary(), this);
  title->setFont(style::systemFont(28, QFont::Bold));
  page->addWidget(title, 0, Qt::AlignHCenter);
  page->addWidget(style::label(QStringLiteral("Wendril lives in your system tray"), style::TextStyle::callout,
                               style::secondary(), this),
                  0, Qt::AlignHCenter);

  auto* stripBox = new QWidget(this);
  auto* stripMargins = new QHBoxLayout(stripBox);
  stripMargins->setContentsMargins(40, 0, 40, 0);
  auto* strip = new QFrame(stripBox);
  strip->setObjectName(QStringLiteral("panelStrip"));
  strip->setStyleSheet(
      QStringLiteral("#panelStrip { background: %1; border-radius: 8px; }").arg(style::controlBackground().name()));
  auto* items = new QHBoxLayout(strip);
  items->setContentsMargins(12, 8, 12, 8);
  items->setSpacing(10);
  items->addStretch(1);
  const auto addSymbol = [&](const QString& name, int size, const QColor& color) {
    auto* glyph = new QLabel(strip);
    glyph->setPixmap(name.isEmpty() ? style::trayIcon(size, color) : style::symbol(name, size, color));
    items->addWidget(glyph, 0, Qt::AlignVCenter);
  };
  addSymbol(QStringLiteral("moon.fill"), 13, style::secondary());
  addSymbol(QStringLiteral("display"), 13, style::secondary());
  addSymbol(QString(), 16, style::orange());
  addSymbol(QStringLiteral("wifi"), 13, style::secondary());
  addSymbol(QStringLiteral("battery.75percent"), 15, style::secondary());
  addSymbol(QStringLiteral("magnifyingglass"), 13, style::secondary());
  clock = style::label(panelClockText(now, QLocale()), style::TextStyle::caption, style::secondary(), strip);
  items->addWidget(clock, 0, Qt::AlignVCenter);
  items->addStretch(1);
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
    if (this->onComplete) this->onComplete();
  });
}

}  // namespace wendril
