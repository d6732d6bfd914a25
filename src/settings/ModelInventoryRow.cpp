/*
 * Shows one model as a row of widgets and rebuilds them when a removal begins or ends. build()
 * chooses the controls from the row data, the isDeleting flag and which actions are non-empty.
 * startRemoval() sets the flag, rebuilds, and then runs the delete action and the reset as two
 * delayed steps. An action may cause the owner to retire this view, so those steps hold it through
 * a QPointer and check it again after the action. identity() condenses the row's state into text
 * by which the owner decides whether a view can stay.
 */
#include "settings/ModelInventoryRow.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "settings/ModelInventoryStatusIndicator.h"
#include "settings/SettingsStyle.h"

namespace wendril {

namespace {

QString statusKey(const RuntimeModelStatus& status) {
  switch (status.state) {
    case RuntimeModelStatus::Case::notLoaded:
      return QStringLiteral("not-loaded");
    case RuntimeModelStatus::Case::loading:
      return QStringLiteral("loading");
    case RuntimeModelStatus::Case::loaded:
      return QStringLiteral("loaded");
    case RuntimeModelStatus::Case::downloading:
      // Rounding limits how often a download changes the key: 0.421 and 0.424 both give
      // "downloading-0.42", so the view is kept between them.
      return QStringLiteral("downloading-") +
             (status.progress ? QString::asprintf("%.2f", *status.progress) : QStringLiteral("indeterminate"));
  }
  return {};
}

QIcon trashIcon(const QColor& color) {
  const QIcon themed = QIcon::fromTheme(QStringLiteral("user-trash"));
  if (!themed.isNull()) return themed;
  QPixmap pixmap(24, 24);
  // With a ratio of 2 the 24-pixel pixmap is drawn in coordinates from 0 to 12 and stays sharp on
  // high-density screens. The ratio has to be set before the painter opens.
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(QPointF(2, 3.5), QPointF(10, 3.5));
  painter.drawLine(QPointF(4.5, 3.5), QPointF(4.8, 2));
  painter.drawLine(QPointF(4.8, 2), QPointF(7.2, 2));
  painter.drawLine(QPointF(7.2, 2), QPointF(7.5, 3.5));
  painter.drawRoundedRect(QRectF(3, 3.5, 6, 7), 1, 1);
  painter.drawLine(QPointF(5, 5.5), QPointF(5, 8.5));
  painter.drawLine(QPointF(7, 5.5), QPointF(7, 8.5));
  return QIcon(pixmap);
}

// A red disc with a white exclamation mark, 14 × 14.
QPixmap failureGlyph() {
  QPixmap pixmap(28, 28);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(settingsStyle::red());
  painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
  painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(7, 3.8), QPointF(7, 8));
  // The round cap turns this single point into a dot as wide as the pen, 1.8.
  painter.drawPoint(QPointF(7, 10.4));
  return pixmap;
}

QLabel* textLine(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // QLabel otherwise guesses the format, and a name that looks like markup would be rendered
  // instead of shown as written.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setStyleSheet(settingsStyle::colorRule(color));
  return label;
}

}  // namespace

// For example, a loaded, unselected model with id "base" and a failure gives
// "base-loaded-false-failed".
QString ModelInventoryRow::identity(const RuntimeModelRow& row) {
  return row.id + QLatin1Char('-') + statusKey(row.status) + QLatin1Char('-') +
         (row.isSelected ? QStringLiteral("true") : QStringLiteral("false")) +
         (row.failure ? QStringLiteral("-failed") : QString());
}

QString ModelInventoryRow::statusLine(const RuntimeModelRow& row, bool deleting) {
  // A running removal hides an earlier failure, so the row says "Removing..." and not "Download
  // failed".
  if (row.failure && !deleting) return row.failure->statusLine();
  return statusLine(row.status, deleting);
}

QString ModelInventoryRow::statusLine(const RuntimeModelStatus& status, bool deleting) {
  if (deleting) return QStringLiteral("Removing...");
  switch (status.state) {
    case RuntimeModelStatus::Case::notLoaded:
      return QStringLiteral("Not loaded");
    case RuntimeModelStatus::Case::loading:
      return QStringLiteral("Loading");
    case RuntimeModelStatus::Case::loaded:
      return QStringLiteral("Loaded");
    case RuntimeModelStatus::Case::downloading:
      // Without a known fraction there is no percentage to show.
      if (!status.progress) return QStringLiteral("Preparing");
      return QStringLiteral("Downloading ") + QString::number(RuntimeModelRow::percent(*status.progress)) +
             QLatin1Char('%');
  }
  return {};
}

ModelInventoryRow::ModelInventoryRow(RuntimeModelRow row, Action onDelete, Action onDownload, Action onRetry,
                                     Scheduler* const& scheduler, QWidget* parent)
    : QWidget(parent),
      row(std::move(row)),
      onDelete(std::move(onDelete)),
      onDownload(std::move(onDownload)),
      onRetry(std::move(onRetry)),
      scheduler(scheduler) {
  // The layout is made once and must exist before build(), which fetches it through layout() and
  // casts it to QHBoxLayout.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  build();
}

// Runs again on a live row, so it first empties the layout and then creates the widgets anew from
// the current state.
void ModelInventoryRow::build() {
  QLayout* layout = this->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // The trash button's own click leads here through startRemoval(), so the old widgets must
      // not be deleted while one of them is still emitting. Hiding them keeps them off the screen
      // until the event loop deletes them.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt() hands the item to the caller; deleting it does not delete the widget it held.
    delete item;
  }
  // Not every build creates these controls, so they are cleared to avoid pointing at widgets that
  // await deletion.
  downloadButton = removeButton = retryButton = nullptr;
  removalSpinner = nullptr;
  auto* stack = static_cast<QHBoxLayout*>(layout);

  // The status control.
  const bool downloadable = onDownload && row.status.state == RuntimeModelStatus::Case::notLoaded && !isDeleting;
  if (downloadable) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFixedSize(18, 18);
    button->setToolTip(QStringLiteral("Download model"));
    button->setAccessibleName(QStringLiteral("Download ") + row.name);
    auto* glyph = new ModelInventoryStatusIndicator(row.status, button);
    // Lets clicks on the glyph fall through to the button beneath it.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centres the 14-pixel glyph in the 18-pixel button: (18 - 14) / 2 = 2.
    glyph->move(2, 2);
    connect(button, &QToolButton::clicked, this, [this] {
      if (onDownload) onDownload();
    });
    downloadButton = button;
    stack->addWidget(button, 0, Qt::AlignVCenter);
  } else {
    // In a slot as wide as the download button, so every row's texts line up.
    auto* slot = new QWidget(this);
    slot->setFixedSize(18, 18);
    if (row.failure && !isDeleting) {
      auto* glyph = new QLabel(slot);
      glyph->setPixmap(failureGlyph());
      glyph->setAccessibleName(row.failure->statusLine());
      glyph->move(2, 2);
    } else {
      // During a removal the row's real status gives way to the loading spinner.
      auto* glyph = new ModelInventoryStatusIndicator(isDeleting ? RuntimeModelStatus::loading() : row.status, slot);
      glyph->move(2, 2);
    }
    stack->addWidget(slot, 0, Qt::AlignVCenter);
  }

  // Name and badge, status line, size.
  auto* texts = new QWidget(this);
  auto* lines = new QVBoxLayout(texts);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  auto* title = new QWidget(texts);
  auto* titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(6);
  nameLabel = textLine(row.name, settingsStyle::callout(),
                       isDeleting ? settingsStyle::secondary(palette()) : settingsStyle::primary(palette()), title);
  titleRow->addWidget(nameLabel);
  selectedBadge = nullptr;
  if (row.isSelected) {
    selectedBadge =
        textLine(QStringLiteral("Selected"), settingsStyle::font(10, QFont::DemiBold), settingsStyle::orange(), title);
    titleRow->addWidget(selectedBadge);
  }
  titleRow->addStretch(1);
  lines->addWidget(title);
  const bool showsFailure = row.failure && !isDeleting;
  statusLabel = textLine(statusLine(row, isDeleting), settingsStyle::caption(),
                         showsFailure ? settingsStyle::red() : settingsStyle::secondary(palette()), texts);
  lines->addWidget(statusLabel);
  sizeLabel = textLine(row.sizeDescription, settingsStyle::caption(), settingsStyle::tertiary(palette()), texts);
  lines->addWidget(sizeLabel);
  stack->addWidget(texts, 1);

  // A labelled retry, where a failure is shown.
  if (onRetry && !isDeleting) {
    auto* button = new QPushButton(QStringLiteral("Retry"), this);
    button->setAccessibleName(QStringLiteral("Retry ") + row.name);
    // The status line names just the stage; the tooltip adds the reason.
    button->setToolTip(row.failure ? row.failure->sentence(row.name) : QString());
    connect(button, &QPushButton::clicked, this, [this] {
      // The retry may rebuild the rows and retire this view; the copy outlives it.
      const Action retry = onRetry;
      retry();
    });
    retryButton = button;
    stack->addWidget(button, 0, Qt::AlignVCenter);
  }

  // The remove control.
  if (onDelete) {
    // The spinner takes the trash button's place, so a removal in progress cannot be started again
    // by a click.
    if (isDeleting) {
      removalSpinner = new ModelInventoryStatusIndicator(RuntimeModelStatus::loading(), this);
      stack->addWidget(removalSpinner, 0, Qt::AlignVCenter);
    } else {
      auto* button = new QToolButton(this);
      button->setAutoRaise(true);
      button->setIcon(trashIcon(settingsStyle::secondary(palette())));
      button->setIconSize(QSize(12, 12));
      button->setToolTip(QStringLiteral("Remove downloaded model to free disk space"));
      button->setAccessibleName(QStringLiteral("Remove ") + row.name);
      connect(button, &QToolButton::clicked, this, &ModelInventoryRow::startRemoval);
      removeButton = button;
      stack->addWidget(button, 0, Qt::AlignVCenter);
    }
  }
}

void ModelInventoryRow::startRemoval() {
  // This method is public, so it has to ignore calls when no removal is offered or one is already
  // running.
  if (!onDelete || isDeleting) return;
  isDeleting = true;
  build();
  QPointer<ModelInventoryRow> self(this);
  // The delay returns to the event loop first, which gives the "Removing..." state a chance to be
  // painted before the removal runs.
  scheduler->schedule(0.1, [self] {
    if (!self) return;
    // The removal may rebuild the rows and retire this view; the copy outlives it.
    const Action remove = self->onDelete;
    remove();
    // The removal itself may have destroyed this view, so the earlier check no longer counts.
    if (!self) return;
    // Counted from the return of the removal, whether or not it succeeded. The row data is const,
    // so a view that survives goes back to the state it was built with; a changed status arrives
    // as a new view.
    self->scheduler->schedule(0.5, [self] {
      if (!self) return;
      self->isDeleting = false;
      self->build();
    });
  });
}

}  // namespace wendril
