/*
 * Maps each settings page to its stored name, its display texts and its icon names. Everything is
 * a pure lookup on the enum, and allSettingsSections() sets the order that the reverse lookup and
 * the sidebar follow. A new section needs a case in each switch that should name it and an entry
 * in that array.
 */
#include "settings/SettingsSection.h"

namespace wendril {

QString rawValue(SettingsSection section) {
  switch (section) {
    case SettingsSection::general:
      return QStringLiteral("general");
    case SettingsSection::cleanup:
      return QStringLiteral("cleanup");
    case SettingsSection::models:
      return QStringLiteral("models");
    case SettingsSection::history:
      return QStringLiteral("history");
    case SettingsSection::recognizedVoices:
      return QStringLiteral("recognizedVoices");
  }
  // Reached just for a value outside the enum. With no default case above, compilers can warn when
  // a section is missing.
  return {};
}

// Compares with each rawValue() in turn, so both directions share one table. "history" matches the
// fourth section, while "History" and an empty string give nullopt.
std::optional<SettingsSection> settingsSectionFromRaw(const QString& raw) {
  for (const SettingsSection section : allSettingsSections()) {
    if (rawValue(section) == raw) return section;
  }
  return std::nullopt;
}

// The static array lives until the program ends, so the reference stays valid. Its size is part of
// the type and must grow with the enum.
const std::array<SettingsSection, 5>& allSettingsSections() {
  static const std::array<SettingsSection, 5> sections{SettingsSection::general, SettingsSection::cleanup,
                                                       SettingsSection::models, SettingsSection::history,
                                                       SettingsSection::recognizedVoices};
  return sections;
}

QString title(SettingsSection section) {
  switch (section) {
    case SettingsSection::general:
      return QStringLiteral("Settings");
    case SettingsSection::cleanup:
      return QStringLiteral("Cleanup");
    case SettingsSection::models:
      return QStringLiteral("Models");
    case SettingsSection::history:
      return QStringLiteral("History");
    case SettingsSection::recognizedVoices:
      return QStringLiteral("Recognized Voices");
  }
  return {};
}

// Sections without a line are listed by name, so leaving one out stays a visible choice;
// SettingsView hides the label for them.
QString subtitle(SettingsSection section) {
  switch (section) {
    case SettingsSection::cleanup:
      return QStringLiteral("Prompt cleanup, correction hints, OCR context, and learning behavior.");
    case SettingsSection::models:
      return QStringLiteral("Speech and cleanup model downloads and runtime status.");
    case SettingsSection::recognizedVoices:
      return QStringLiteral("Reusable speaker labels and 'this is me' voice prints.");
    case SettingsSection::general:
    case SettingsSection::history:
      break;
  }
  return {};
}

// A bare file name: the sidebar row turns "ghost-history" into ":/settings/ghost-history.png".
QString iconAssetName(SettingsSection section) {
  switch (section) {
    case SettingsSection::general:
      return QStringLiteral("ghost-settings");
    case SettingsSection::cleanup:
      return QStringLiteral("ghost-cleanup");
    case SettingsSection::models:
      return QStringLiteral("ghost-models");
    case SettingsSection::history:
      return QStringLiteral("ghost-history");
    case SettingsSection::recognizedVoices:
      return QStringLiteral("ghost-voices");
  }
  return {};
}

QString themeIconName(SettingsSection section) {
  switch (section) {
    case SettingsSection::general:
      return QStringLiteral("preferences-system");
    case SettingsSection::cleanup:
      return QStringLiteral("tools-check-spelling");
    case SettingsSection::models:
      return QStringLiteral("applications-science");
    case SettingsSection::history:
      return QStringLiteral("document-open-recent");
    case SettingsSection::recognizedVoices:
      return QStringLiteral("audio-input-microphone");
  }
  return {};
}

}  // namespace wendril
