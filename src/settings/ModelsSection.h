#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "cleanup/LocalCleanupModelKind.h"
#include "settings/RuntimeModelRow.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace wendril {

class ModelInventoryCard;
class SettingsView;
struct SpeechModelDescriptor;

// The Models page: the speech model, the spoken language, the cleanup model (built-in or the
// user's own GGUF file), and the inventory of every model with its download and remove
// actions. It keeps no setting of its own: the pickers read and write the coordinator's and
// the cleanup engine's, and the inventory follows the model managers as they publish.
class ModelsSection : public QWidget {
 public:
  // Asks the user for one GGUF file and hands over its path, or nothing when cancelled.
  using FileChooser = std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> done)>;

  explicit ModelsSection(SettingsView& view, QWidget* parent = nullptr);

  static inline const QString speechNote =
      QStringLiteral("Wendril uses this model for speech recognition everywhere in the app.");
  static inline const QString cleanupNote =
      QStringLiteral("Recommended cleanup models are marked Very fast, Fast, and Full.");
  static inline const QString englishOnlyWarningText = QStringLiteral(
      "You've selected a non-English language but are using an English-only model. Switch to **Multilingual** or "
      "**Parakeet v3** above for best results.");

  // The language picker's entries: label and stored code.
  static const QList<std::pair<QString, QString>>& languages();
  // A speech picker entry: "Accuracy (small.en — ~466 MB)".
  static QString speechPickerTitle(const SpeechModelDescriptor& row);
  // The warning applies to a chosen language other than English with an English-only model.
  static bool showsEnglishOnlyWarning(const QString& preferredLanguage, const QString& speechModel);
  // The built-in cleanup kind an inventory row stands for.
  std::optional<LocalCleanupModelKind> cleanupKindOfRow(const QString& id) const;

  // The inventory rows as the managers stand now (the same mapping onboarding shows).
  QList<RuntimeModelRow> runtimeModelRows() const;
  // The inventory's download action: a speech model becomes the selected one and loads; a
  // cleanup model is only fetched, unless it is the selected one while cleanup is on, which
  // loads it as the model in use.
  void downloadRuntimeModel(const RuntimeModelRow& row);
  // The inventory's remove action; a removal that removes nothing says so under the card.
  void deleteRuntimeModel(const RuntimeModelRow& row);
  // The inventory's retry of a failed model: the download, or the load when the files are there.
  void retryRuntimeModel(const RuntimeModelRow& row);
  // Opens the file chooser for the user's own cleanup model.
  void presentCustomModelPicker();

  bool showCustomModelPicker = false;
  FileChooser chooseCustomModelFile;

  // The controls, for tests and renders.
  QComboBox* speechPicker = nullptr;
  QComboBox* languagePicker = nullptr;
  QWidget* englishOnlyWarning = nullptr;
  QComboBox* cleanupPicker = nullptr;
  QWidget* customFileRow = nullptr;
  QLabel* customFileName = nullptr;
  QPushButton* browseButton = nullptr;
  ModelInventoryCard* inventory = nullptr;
  QLabel* downloadSummary = nullptr;
  // The page's red line: a removal that did not do what was asked, and every failed model,
  // worded for people.
  QLabel* inventoryMessage = nullptr;

 private:
  QWidget* speechCard();
  QWidget* cleanupCard();
  QWidget* runtimeCard();
  void refresh();
  void handleSpeechModelChange();
  void handleCleanupModelKindChange();
  void customModelFileChosen(const std::optional<QString>& path);
  // Loads the selected cleanup model, only while cleanup is on.
  void loadSelectedCleanupModelIfEnabled();
  void showInventoryMessage(const std::optional<QString>& message);
  void refreshInventoryMessage(const QList<RuntimeModelRow>& rows);

  SettingsView& view;
  // What the last removal left undone.
  std::optional<QString> actionMessage;
};

}  // namespace wendril
