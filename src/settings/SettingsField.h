#pragma once

#include <QString>
#include <QWidget>

namespace wendril {

// A titled field: a small secondary title above its control.
class SettingsField : public QWidget {
 public:
  SettingsField(const QString& title, QWidget* content, QWidget* parent = nullptr);
};

}  // namespace wendril
