#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wendril {

// The pages of the settings window, in sidebar order. The raw values equal the case names.
enum class SettingsSection { general, cleanup, models, history, recognizedVoices };

QString rawValue(SettingsSection section);
// No section for a string that is not exactly one of the raw values.
std::optional<SettingsSection> settingsSectionFromRaw(const QString& raw);
// Every section, in declaration order.
const std::array<SettingsSection, 5>& allSettingsSections();

// The sidebar title, also the page header's title.
QString title(SettingsSection section);
// The line under the page header; empty for the pages that show the title only.
QString subtitle(SettingsSection section);
// The app's own artwork for the sidebar; empty when the app has none.
QString iconAssetName(SettingsSection section);
// The desktop icon theme's stand-in for the sidebar icon.
QString themeIconName(SettingsSection section);

}  // namespace wendril
