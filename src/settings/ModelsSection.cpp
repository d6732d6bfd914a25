/*
 * Builds the three cards of a settings page and keeps them in step with the app state and the
 * cleanup manager. A user's choice goes one way: a picker writes to AppState or
 * TextCleanupManager, their change signal comes back, and refresh() re-reads the state into the
 * controls. The two model-change handlers refresh first and then start a load, or ask for a file
 * when the custom kind has none. The inventory's callbacks go to the delete, download and retry
 * methods, which share the one red message line with the failures of the rows.
 */
#include "settings/ModelsSection.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "cleanup/TextCleanupManager.h"
#include "settings/ModelInventoryCard.h"
#include "settings/RuntimeModelRows.h"
#include "settings/SettingsCard.h"
#include "settings/SettingsField.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsView.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelDescriptor.h"

namespace wendril {

namespace {

using settingsStyle::captionLine;

// One line of text shortened in the middle when it does not fit.
class MiddleElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

  // QLabel's own hint would ask for the full text width, and the layout would then never make the
  // label narrow enough to elide. A width of 20 lets it shrink; the height stays the font's.
  QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Elided anew at every paint for the current width, while text() keeps the full string, so
    // widening the row brings the hidden part back.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, width());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }
};

// Prefers the desktop theme's icon and draws an orange triangle with a white exclamation mark
// where the theme has none.
QIcon warningIcon() {
  const QIcon themed = QIcon::fromTheme(QStringLiteral("dialog-warning"));
  if (!themed.isNull()) return themed;
  QPixmap pixmap(24, 24);
  // 24 device pixels at ratio 2 give a 12 × 12 drawing space, so the coordinates below run from 0
  // to 12: the tip at (6, 1) lands on pixel (12, 2). The ratio has to be set before the painter
  // opens on the pixmap.
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(settingsStyle::orange());
  painter.drawPolygon(QPolygonF({QPointF(6, 1), QPointF(11.5, 11), QPointF(0.5, 11)}));
  painter.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(6, 4.5), QPointF(6, 7.5));
  painter.drawPoint(QPointF(6, 9.4));
  return QIcon(pixmap);
}

// "**bold**" marks as rich text.
QString markedBold(const QString& text) {
  // Escaping comes first: done after the replacement, it would turn the inserted tags into visible
  // text. It leaves asterisks alone, so the marks are still found.
  QString html = text.toHtmlEscaped();
  bool open = true;
  qsizetype at = 0;
  // Marks alternate between opening and closing: "**A** or **B**" becomes "<b>A</b> or <b>B</b>".
  // The search resumes at the tag just written, which holds no asterisks, so the loop ends once
  // the marks run out. An odd mark would leave its <b> open.
  while ((at = html.indexOf(QStringLiteral("**"), at)) >= 0) {
    html.replace(at, 2, open ? QStringLiteral("<b>") : QStringLiteral("</b>"));
    open = !open;
  }
  return html;
}

// Returns at once and reports later through `done`, which the lambda therefore holds by copy.
// Accepting without a selected file counts as a cancel.
void defaultFileChooser(QWidget* parent, std::function<void(std::optional<QString>)> done) {
  auto* dialog = new QFileDialog(parent, QStringLiteral("Choose a GGUF model"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters({QStringLiteral("GGUF model (*.gguf)"), QStringLiteral("Any file (*)")});
  // The dialog is made anew for each request and deletes itself on closing; nobody else has to
  // keep or free it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty()) {
      done(files.first());
    } else {
      done(std::nullopt);
    }
  });
  dialog->open();
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The codes are what the picker stores and what refresh() looks up; "auto" and "en" are
// also compared by value in showsEnglishOnlyWarning().
const QList<std::pair<QString, QString>>& ModelsSection::languages() {
  static const QList<std::pair<QString, QString>> entries = {
      {QStringLiteral("Auto-detect"), QStringLiteral("auto")}, {QStringLiteral("English"), QStringLiteral("en")},
      {QStringLiteral("Spanish"), QStringLiteral("es")},       {QStringLiteral("French"), QStringLiteral("fr")},
      {QStringLiteral("German"), QStringLiteral("de")},        {QStringLiteral("Portuguese"), QStringLiteral("pt")},
      {QStringLiteral("Italian"), QStringLiteral("it")},       {QStringLiteral("Dutch"), QStringLiteral("nl")},
      {QStringLiteral("Chinese"), QStringLiteral("zh")},       {QStringLiteral("Japanese"), QStringLiteral("ja")},
      {QStringLiteral("Korean"), QStringLiteral("ko")},        {QStringLiteral("Russian"), QStringLiteral("ru")},
      {QStringLiteral("Arabic"), QStringLiteral("ar")},        {QStringLiteral("Hindi"), QStringLiteral("hi")},
  };
  return entries;
}

QString ModelsSection::speechPickerTitle(const SpeechModelDescriptor& row) {
  return row.pickerTitle + QStringLiteral(" (") + row.variantName + QStringLiteral(" \u2014 ") + row.sizeDescription +
         QLatin1Char(')');
}

// English-only models are told by the ".en" ending of their name. With "de" and such a model the
// result is true; with "auto" or "en" it is false whatever the model.
bool ModelsSection::showsEnglishOnlyWarning(const QString& preferredLanguage, const QString& speechModel) {
  return preferredLanguage != QLatin1String("auto") && preferredLanguage != QLatin1String("en") &&
         speechModel.endsWith(QLatin1String(".en"));
}

// The cards come first because refresh() dereferences the controls they create, and the final
// refresh() fills in values that the card builders leave blank. Both `view` and its app state are
// held by reference and must outlive the page.
ModelsSection::ModelsSection(SettingsView& view, QWidget* parent)
    : QWidget(parent), chooseCustomModelFile(defaultFileChooser), view(view) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(24);
  stack->addWidget(speechCard());
  stack->addWidget(cleanupCard());
  stack->addWidget(runtimeCard());

  AppState& state = view.appState;
  TextCleanupManager& cleanup = *state.textCleanupManager;
  connect(&state, &AppState::changed, this, &ModelsSection::refresh);
  connect(&state, &AppState::preferredLanguageChanged, this, &ModelsSection::refresh);
  connect(&state, &AppState::speechModelChanged, this, &ModelsSection::handleSpeechModelChange);
  connect(&cleanup, &TextCleanupManager::selectedCleanupModelKindChanged, this,
          &ModelsSection::handleCleanupModelKindChange);
  connect(&cleanup, &TextCleanupManager::customModelPathChanged, this, &ModelsSection::refresh);
  connect(&cleanup, &TextCleanupManager::lastFailureChanged, this, &ModelsSection::refresh);
  refresh();
}

QWidget* ModelsSection::speechCard() {
  auto* card = new SettingsCard(QStringLiteral("Speech model"), this);
  AppState& state = view.appState;
  speechPicker = new QComboBox();
  speechPicker->setAccessibleName(QStringLiteral("Speech Model"));
  speechPicker->setMaximumWidth(320);
  speechPicker->setMinimumWidth(240);
  for (const SpeechModelDescriptor& row : state.modelManager->availableModels()) {
    // The title is for reading and the model name travels as item data, which both the handler
    // below and refresh() use. The list is filled once, at construction.
    speechPicker->addItem(speechPickerTitle(row), row.name);
  }
  // `activated` fires for a user's choice but not for setCurrentIndex(), so refresh() can move the
  // picker without writing the setting back. The other two pickers rely on the same thing.
  connect(speechPicker, &QComboBox::activated, this,
          [this, &state](int index) { state.setSpeechModel(speechPicker->itemData(index).toString()); });
  card->addContent(new SettingsField(QStringLiteral("Active speech model"), speechPicker, card));
  card->addContent(captionLine(speechNote, settingsStyle::secondary(palette()), card));

  languagePicker = new QComboBox();
  languagePicker->setAccessibleName(QStringLiteral("Language"));
  languagePicker->setMaximumWidth(320);
  languagePicker->setMinimumWidth(240);
  for (const auto& [label, code] : languages()) languagePicker->addItem(label, code);
  connect(languagePicker, &QComboBox::activated, this,
          [this, &state](int index) { state.setPreferredLanguage(languagePicker->itemData(index).toString()); });
  card->addContent(new SettingsField(QStringLiteral("Language"), languagePicker, card));

  // Built in full here, then shown or hidden by refresh() as language and model change.
  englishOnlyWarning = new QWidget(card);
  auto* warningRow = new QHBoxLayout(englishOnlyWarning);
  warningRow->setContentsMargins(0, 0, 0, 0);
  warningRow->setSpacing(6);
  auto* icon = new QLabel(englishOnlyWarning);
  icon->setPixmap(warningIcon().pixmap(12, 12));
  warningRow->addWidget(icon, 0, Qt::AlignVCenter);
  auto* text = new QLabel(markedBold(englishOnlyWarningText), englishOnlyWarning);
  text->setObjectName(QStringLiteral("englishOnlyWarningText"));
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setFont(settingsStyle::caption());
  text->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
  warningRow->addWidget(text, 1);
  card->addContent(englishOnlyWarning);
  return card;
}

QWidget* ModelsSection::cleanupCard() {
  auto* card = new SettingsCard(QStringLiteral("Cleanup model"), this);
  TextCleanupManager& cleanup = *view.appState.textCleanupManager;
  auto* field = new QWidget(card);
  auto* fieldStack = new QVBoxLayout(field);
  fieldStack->setContentsMargins(0, 0, 0, 0);
  fieldStack->setSpacing(4);
  cleanupPicker = new QComboBox(field);
  cleanupPicker->setAccessibleName(QStringLiteral("Cleanup model"));
  cleanupPicker->setMaximumWidth(360);
  cleanupPicker->setMinimumWidth(280);
  for (const LocalCleanupModelKind kind : allLocalCleanupModelKinds()) {
    // The custom kind is held back so that it can stand last, below the separator.
    if (kind == LocalCleanupModelKind::custom) continue;
    cleanupPicker->addItem(cleanup.descriptor(kind).displayName, rawValue(kind));
  }
  cleanupPicker->insertSeparator(cleanupPicker->count());
  cleanupPicker->addItem(QStringLiteral("Custom\u2026"), rawValue(LocalCleanupModelKind::custom));
  connect(cleanupPicker, &QComboBox::activated, this, [this, &cleanup](int index) {
    // The item data is the kind's raw string. Data that names no kind, such as the separator's,
    // leaves the selection as it was.
    if (const auto kind = localCleanupModelKindFromRaw(cleanupPicker->itemData(index).toString())) {
      cleanup.setSelectedCleanupModelKind(*kind);
    }
  });
  fieldStack->addWidget(cleanupPicker, 0, Qt::AlignLeft);

  customFileRow = new QWidget(field);
  auto* fileRow = new QHBoxLayout(customFileRow);
  fileRow->setContentsMargins(0, 0, 0, 0);
  fileRow->setSpacing(8);
  // Holds a file name of any length, so it takes the stretch and elides, and the Browse button
  // keeps its size.
  customFileName = new MiddleElidedLabel(customFileRow);
  customFileName->setObjectName(QStringLiteral("customFileName"));
  customFileName->setFont(settingsStyle::caption());
  fileRow->addWidget(customFileName, 1);
  browseButton = new QPushButton(QStringLiteral("Browse\u2026"), customFileRow);
  browseButton->setAccessibleName(QStringLiteral("Browse\u2026"));
  connect(browseButton, &QPushButton::clicked, this, &ModelsSection::presentCustomModelPicker);
  fileRow->addWidget(browseButton);
  fieldStack->addWidget(customFileRow);
  card->addContent(new SettingsField(QStringLiteral("Active cleanup model"), field, card));
  card->addContent(captionLine(cleanupNote, settingsStyle::secondary(palette()), card));
  return card;
}

QWidget* ModelsSection::runtimeCard() {
  auto* card = new SettingsCard(QStringLiteral("Runtime models"), this);
  card->content()->setSpacing(16);
  // The callbacks are passed in the order delete, download, retry; all three take the same
  // argument, so a swap is easy to miss. They capture `this`, which is sound because the inventory
  // belongs to the card and the card to this page.
  inventory = new ModelInventoryCard([this](const RuntimeModelRow& row) { deleteRuntimeModel(row); },
                                     [this](const RuntimeModelRow& row) { downloadRuntimeModel(row); },
                                     [this](const RuntimeModelRow& row) { retryRuntimeModel(row); }, card);
  card->addContent(inventory);
  downloadSummary = captionLine(QString(), settingsStyle::secondary(palette()), card);
  downloadSummary->setObjectName(QStringLiteral("downloadSummary"));
  card->addContent(downloadSummary);
  inventoryMessage = captionLine(QString(), settingsStyle::red(), card);
  inventoryMessage->setObjectName(QStringLiteral("inventoryMessage"));
  inventoryMessage->hide();
  card->addContent(inventoryMessage);
  return card;
}

// Reads everything afresh instead of tracking what changed, so it can run on any signal and any
// number of times.
void ModelsSection::refresh() {
  AppState& state = view.appState;
  const TextCleanupManager& cleanup = *state.textCleanupManager;
  // findData() gives -1 for a value the picker doesn't list, and the picker then shows no
  // selection instead of a wrong one.
  speechPicker->setCurrentIndex(speechPicker->findData(state.speechModel()));
  languagePicker->setCurrentIndex(languagePicker->findData(state.preferredLanguage()));
  englishOnlyWarning->setVisible(showsEnglishOnlyWarning(state.preferredLanguage(), state.speechModel()));

  const LocalCleanupModelKind selected = cleanup.selectedCleanupModelKind();
  cleanupPicker->setCurrentIndex(cleanupPicker->findData(rawValue(selected)));
  customFileRow->setVisible(selected == LocalCleanupModelKind::custom);
  const QString path = cleanup.customModelPath();
  customFileName->setText(path.isEmpty() ? QStringLiteral("No file selected") : QFileInfo(path).fileName());
  customFileName->setStyleSheet(settingsStyle::colorRule(path.isEmpty() ? settingsStyle::tertiary(palette())
                                                                        : settingsStyle::secondary(palette())));
  // Tooltips read markup from anything that looks like it; a path is shown as written.
  customFileName->setToolTip(
      path.isEmpty() ? QString() : QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(path.toHtmlEscaped()));

  // One snapshot of the rows feeds the inventory, the download summary and the red line, so the
  // three agree with each other.
  const QList<RuntimeModelRow> rows = runtimeModelRows();
  inventory->setRows(rows);
  const std::optional<QString> summary = RuntimeModelRow::firstDownloadStatusText(rows);
  downloadSummary->setText(summary.value_or(QString()));
  downloadSummary->setVisible(summary.has_value());
  refreshInventoryMessage(rows);
}

void ModelsSection::refreshInventoryMessage(const QList<RuntimeModelRow>& rows) {
  // The page's one red line: what the last removal left undone, then every model that failed.
  QStringList lines;
  // This line is kept across refreshes until a later inventory action clears or replaces it; the
  // failure lines below are derived from the rows each time.
  if (actionMessage) lines.append(*actionMessage);
  for (const RuntimeModelRow& row : rows) {
    if (row.failure) lines.append(row.failure->sentence(row.name));
  }
  inventoryMessage->setText(lines.join(QLatin1Char('\n')));
  inventoryMessage->setVisible(!lines.isEmpty());
}

QList<RuntimeModelRow> ModelsSection::runtimeModelRows() const {
  const AppState& state = view.appState;
  // The namespace is spelled out because the plain name would find this member function, not the
  // free function that does the mapping.
  return wendril::runtimeModelRows(*state.modelManager, *state.textCleanupManager, state.speechModel());
}

// Works backwards from a row id by rebuilding the id of each built-in kind, prefix plus file name,
// and comparing. A speech row's id or an unknown one gives nothing, and callers must check for
// that.
std::optional<LocalCleanupModelKind> ModelsSection::cleanupKindOfRow(const QString& id) const {
  const TextCleanupManager& cleanup = *view.appState.textCleanupManager;
  for (const LocalCleanupModelKind kind : allLocalCleanupModelKinds()) {
    if (kind == LocalCleanupModelKind::custom) continue;
    if (RuntimeModelRow::cleanupIdPrefix + cleanup.descriptor(kind).fileName == id) return kind;
  }
  return std::nullopt;
}

// Shows the new choice before the load is asked for.
void ModelsSection::handleSpeechModelChange() {
  refresh();
  view.appState.loadSpeechModel(view.appState.speechModel());
}

void ModelsSection::handleCleanupModelKindChange() {
  refresh();
  const TextCleanupManager& cleanup = *view.appState.textCleanupManager;
  // Custom without a file has nothing to load yet, so the file is asked for and
  // customModelFileChosen() takes up the load. If the user cancels, custom stays selected and the
  // row reads "No file selected".
  if (cleanup.selectedCleanupModelKind() == LocalCleanupModelKind::custom && cleanup.customModelPath().isEmpty()) {
    presentCustomModelPicker();
    return;
  }
  loadSelectedCleanupModelIfEnabled();
}

void ModelsSection::loadSelectedCleanupModelIfEnabled() {
  // With cleanup off no model is loaded: turning it on loads the one selected then.
  if (view.appState.cleanupEnabled()) view.appState.applyCleanupBackendSettings();
}

void ModelsSection::presentCustomModelPicker() {
  // One chooser at a time: the kind change and the Browse button both lead here. The flag falls
  // only in customModelFileChosen(), so a replacement chooser must call `done` on cancel too, or
  // the picker won't open again.
  if (showCustomModelPicker) return;
  showCustomModelPicker = true;
  // The answer may arrive after the page has been destroyed; the QPointer is null by then and the
  // answer is dropped.
  chooseCustomModelFile(this, [self = QPointer<ModelsSection>(this)](std::optional<QString> path) {
    if (self) self->customModelFileChosen(path);
  });
}

void ModelsSection::customModelFileChosen(const std::optional<QString>& path) {
  // Cleared before the early return, so a cancelled choice can be tried again. A cancel leaves the
  // stored path untouched.
  showCustomModelPicker = false;
  if (!path || path->isEmpty()) return;
  // The path is stored before the load, which takes its settings from the manager.
  view.appState.textCleanupManager->setCustomModelPath(*path);
  loadSelectedCleanupModelIfEnabled();
}

void ModelsSection::downloadRuntimeModel(const RuntimeModelRow& row) {
  showInventoryMessage(std::nullopt);
  AppState& state = view.appState;
  if (!row.isCleanupRow()) {
    // Selecting the model may already start a load through handleSpeechModelChange(). The explicit
    // call covers a row that is the selected model already, without depending on a change signal.
    state.setSpeechModel(row.id);
    state.loadSpeechModel(row.id);
    return;
  }
  const std::optional<LocalCleanupModelKind> kind = cleanupKindOfRow(row.id);
  if (!kind) return;
  // Both conditions count: the selected model with cleanup off is merely fetched by the last line,
  // just like a model that isn't selected.
  if (*kind == state.textCleanupManager->selectedCleanupModelKind() && state.cleanupEnabled()) {
    state.applyCleanupBackendSettings();
    return;
  }
  // A failure shows on the row and in the red line, from the manager's record of it.
  state.textCleanupManager->downloadModelFile(*kind);
}

void ModelsSection::retryRuntimeModel(const RuntimeModelRow& row) {
  if (!row.failure) return;
  // Only cleanup rows have this shortcut. A speech row falls through to the download path even
  // when its load was what failed.
  if (row.isCleanupRow() && row.failure->stage == ModelFailure::Stage::load) {
    // The file is there: only the load is tried again.
    showInventoryMessage(std::nullopt);
    if (const std::optional<LocalCleanupModelKind> kind = cleanupKindOfRow(row.id)) {
      view.appState.textCleanupManager->ensureModelLoaded(*kind);
    }
    return;
  }
  // A speech model is loaded again, fetching what is missing; a cleanup file is fetched again.
  downloadRuntimeModel(row);
}

void ModelsSection::deleteRuntimeModel(const RuntimeModelRow& row) {
  // Clears the message of an earlier action first, so it doesn't linger if this removal succeeds
  // or returns early for an unknown id.
  showInventoryMessage(std::nullopt);
  AppState& state = view.appState;
  Result<void> removed;
  if (!row.isCleanupRow()) {
    const std::optional<SpeechModelDescriptor> entry = SpeechModelDescriptor::descriptor(row.id);
    if (!entry) return;
    removed = state.modelManager->deleteModel(*entry);
  } else {
    const std::optional<LocalCleanupModelKind> kind = cleanupKindOfRow(row.id);
    if (!kind) return;
    removed = state.textCleanupManager->deleteModel(*kind);
  }
  if (!removed.ok()) showInventoryMessage(removed.error().message);
}

// Passing nothing removes just the action's own line; failed models keep theirs, since the rows
// are read again here.
void ModelsSection::showInventoryMessage(const std::optional<QString>& message) {
  actionMessage = message;
  refreshInventoryMessage(runtimeModelRows());
}

}  // namespace wendril
