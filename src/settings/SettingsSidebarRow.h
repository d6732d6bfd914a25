#pragma once

#include <QAbstractButton>

#include "settings/SettingsSection.h"

namespace wendril {

// One sidebar entry: the section's icon in a rounded square and its title; the selected one
// is bold on a soft highlight.
class SettingsSidebarRow : public QAbstractButton {
 public:
  explicit SettingsSidebarRow(SettingsSection section, QWidget* parent = nullptr);

  void setSelected(bool selected);
  bool isSelected() const { return selected; }
  SettingsSection section() const { return rowSection; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintGlyph(QPainter& painter, const QRectF& box, const QColor& color) const;

  SettingsSection rowSection;
  bool selected = false;
};

}  // namespace wendril
