#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "settings/SettingsEnvironment.h"
#include "settings/SettingsSection.h"
#include "settings/SettingsView.h"

namespace wendril {

class SettingsView;

// The settings window: made on first show, only hidden when closed, so its page, fields and
// test dictation survive until the app quits. Main thread only.
class SettingsWindowController : public QObject {
  Q_OBJECT

 public:
  static inline const QString windowTitle = QStringLiteral("Wendril Settings");

  explicit SettingsWindowController(SettingsEnvironment environment, QObject* parent = nullptr);
  ~SettingsWindowController() override;

  // Brings the window forward, making it on first use at `section` (General when none). An
  // existing window keeps its page unless a section is given.
  void show(std::optional<SettingsSection> section = std::nullopt);

  // Empty until first shown.
  QWidget* window() const { return settingsWindow; }
  SettingsView* view() const { return settingsView; }

 signals:
  // A section asked for while the window exists.
  void showSettingsSection(SettingsSection section);

 private:
  SettingsEnvironment environment;
  QPointer<QWidget> settingsWindow;
  QPointer<SettingsView> settingsView;
};

}  // namespace wendril
